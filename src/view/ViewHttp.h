// The viewer's HTTP server: cpp-httplib parses and routes the requests, the connections are
// handled here. The library gives every connection one worker of a fixed pool for as long as it
// stays open, so a few idle or slow clients held everyone else up, and a stop waited for their
// timeouts. Here one thread waits on every connection at once (poll) until a request's head has
// arrived whole; only then does a worker take it, and between requests the connection goes back.
// Requests that carry the token have workers of their own, so that clients without it, however
// many, do not keep its holder waiting. A stop shuts every open connection, so that each worker
// ends at once.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ViewAccess.h"

class ViewHttp : public httplib::Server {
  public:
    // The longest a request (its line, headers and any body) may take to arrive from its first
    // byte: a client that sends a byte now and then is dropped after it.
    static constexpr auto REQUEST_TIME = std::chrono::seconds(10);
    // The most bytes a request may take, its line and headers (the viewer takes no bodies): the
    // library keeps every header line and grows its buffer for a line without end.
    static constexpr std::size_t REQUEST_BYTES = 64 * 1024;
    // Connections being set up that the kernel holds before the server takes them.
    static constexpr int LISTEN_BACKLOG = 511;

    ViewHttp();
    ~ViewHttp() override;

    // After bind_to_port or bind_to_any_port: the library listens with a backlog of 5, too few
    // for a page's burst of connections beside other clients. (Linux takes a second listen() as
    // a new backlog; elsewhere it may keep the first.)
    void widenBacklog();
    // Requests that `access` lets in by their token go to workers of their own. Only the order
    // of the work: what a request may read is the routes' check alone. Before listening.
    void preferTokenHolders(ViewAccess access);
    // Shuts every open connection and any taken from now on: their reads and writes fail at
    // once, so their threads end within moments. From any thread.
    void closeConnections();

    // On the thread of a request: true when its client takes more bytes within `ms`, false
    // when its socket's buffer stays full (a client that reads slowly or not at all).
    static bool clientKeepsUp(int ms);

    // The address of this machine that its traffic to other hosts leaves from (IPv6 or IPv4):
    // the kernel's choice for a datagram socket connected to a documentation address, so that
    // nothing is sent. Empty where there is no route.
    static std::string outgoingAddress(bool ipv6);

    struct Waiting;  // a connection whose next request head is still arriving

  private:
    struct Gate;

    bool process_and_close_socket(socket_t sock) override;
    // On a worker: the requests whose heads are in `w`, then `w` back to the gate or closed.
    void serve(std::unique_ptr<Waiting> w);
    // The gate's thread: polls every waiting connection.
    void gate();
    bool takeIncoming(std::vector<std::unique_ptr<Waiting>>& waiting, std::vector<pollfd>& fds);
    bool pollWaiting(std::vector<pollfd>& fds);
    void handOn(std::vector<std::unique_ptr<Waiting>>& waiting, std::vector<pollfd>& fds,
                const std::vector<char>& fate);
    // To the gate, or closed when the server closes.
    void handBack(std::unique_ptr<Waiting> w);
    void finish(Waiting& w);
    bool track(socket_t sock);
    void untrack(socket_t sock);

    std::mutex lock_;
    std::set<socket_t> open_;
    std::atomic<bool> closing_{false};
    std::unique_ptr<Gate> gate_;
};
