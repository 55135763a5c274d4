#include "ViewHttp.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <thread>

#ifndef _WIN32
#include <netinet/tcp.h>
#include <poll.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A thread waits this long at most before it looks again whether the server closes, so that a
// stop is seen even where shutting a socket does not wake its poll.
constexpr auto SLICE = std::chrono::milliseconds(100);
// Connections served at once; more wait for a thread. Far above what a page and its user open,
// and below a process's usual 1024 descriptors.
constexpr std::size_t MAX_THREADS = 900;
// An idle thread ends after this.
constexpr auto IDLE_THREAD = std::chrono::seconds(5);
constexpr std::size_t READ_CHUNK = 16 * 1024;
constexpr std::size_t WRITE_CHUNK = 256 * 1024;

#ifdef _WIN32
using PollFd = WSAPOLLFD;
int pollOne(PollFd* p, int ms) {
    return WSAPoll(p, 1, ms);
}
constexpr int SEND_FLAGS = 0;
#else
using PollFd = pollfd;
int pollOne(PollFd* p, int ms) {
    return ::poll(p, 1, ms);
}
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif
#endif

// The request being answered on this thread, for clientKeepsUp().
thread_local socket_t currentSocket = INVALID_SOCKET;

// Waits until `sock` is ready for `events` (POLLIN or POLLOUT) or `until`; false at the time
// limit, on an error or when `closing` is set. A hung-up peer counts as ready: the read or
// write that follows tells.
bool waitFor(socket_t sock, short events, Clock::time_point until,
             const std::atomic<bool>& closing) {
    for (;;) {
        if (closing) {
            return false;
        }
        const auto now = Clock::now();
        if (now >= until) {
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::min<Clock::duration>(until - now, SLICE));
        PollFd p{};
        p.fd = sock;
        p.events = events;
        const int r = pollOne(&p, static_cast<int>(left.count()));
        if (r > 0) {
            return !closing;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
}

void ipAndPort(const sockaddr_storage& addr, socklen_t len, std::string& ip, int& port) {
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) == 0) {
        ip = host;
    }
    if (addr.ss_family == AF_INET) {
        port = ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    } else if (addr.ss_family == AF_INET6) {
        port = ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    }
}

// One connection's bytes: reads buffered (the library reads a request's head a byte at a time,
// and bytes of the next request stay for it), every wait bounded and cut short by a stop.
class Connection : public httplib::Stream {
  public:
    Connection(socket_t sock, std::chrono::microseconds readTimeout,
               std::chrono::microseconds writeTimeout, const std::atomic<bool>& closing)
        : sock_(sock), readTimeout_(readTimeout), writeTimeout_(writeTimeout), closing_(closing) {}

    // Waits up to `idle` for the next request; true when bytes of it are there.
    bool awaitRequest(std::chrono::microseconds idle) {
        if (used_ < held_ || waitFor(sock_, POLLIN, Clock::now() + idle, closing_)) {
            deadline_ = Clock::now() + ViewHttp::REQUEST_TIME;
            taken_ = 0;
            return true;
        }
        return false;
    }

    // The request went past REQUEST_BYTES: what follows is no request to answer.
    bool overran() const { return taken_ >= ViewHttp::REQUEST_BYTES; }

    bool is_readable() const override {
        return used_ < held_ || waitFor(sock_, POLLIN, readLimit(), closing_);
    }
    bool is_writable() const override {
        return waitFor(sock_, POLLOUT, Clock::now() + writeTimeout_, closing_);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (taken_ >= ViewHttp::REQUEST_BYTES) {
            return -1;
        }
        if (used_ == held_) {
            if (!waitFor(sock_, POLLIN, readLimit(), closing_)) {
                return -1;
            }
            const auto n = recv(sock_, buffer_, static_cast<int>(sizeof buffer_), 0);
            if (n <= 0) {
                return n < 0 ? -1 : 0;
            }
            used_ = 0;
            held_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min({size, held_ - used_, ViewHttp::REQUEST_BYTES - taken_});
        std::memcpy(ptr, buffer_ + used_, n);
        used_ += n;
        taken_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        const auto n = send(sock_, ptr, static_cast<int>(std::min(size, WRITE_CHUNK)), SEND_FLAGS);
        return n < 0 ? -1 : static_cast<ssize_t>(n);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            ipAndPort(addr, len, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            ipAndPort(addr, len, ip, port);
        }
    }
    socket_t socket() const override { return sock_; }

  private:
    Clock::time_point readLimit() const { return std::min(deadline_, Clock::now() + readTimeout_); }

    socket_t sock_;
    std::chrono::microseconds readTimeout_;
    std::chrono::microseconds writeTimeout_;
    const std::atomic<bool>& closing_;
    Clock::time_point deadline_ = Clock::now() + ViewHttp::REQUEST_TIME;
    char buffer_[READ_CHUNK];
    std::size_t used_ = 0;
    std::size_t held_ = 0;
    std::size_t taken_ = 0;  // of this request
};

// A thread for every task up to MAX_THREADS; threads that found no task for IDLE_THREAD end.
class GrowingPool : public httplib::TaskQueue {
  public:
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(lock_);
        jobs_.push_back(std::move(fn));
        reap();
        if (jobs_.size() > idle_ && threads_.size() < MAX_THREADS) {
            try {
                threads_.emplace_back();
                auto self = std::prev(threads_.end());
                self->thread = std::thread([this, self] { work(self); });
            } catch (const std::system_error&) {
                threads_.pop_back();  // no thread to be had: a running one takes the task later
            }
        }
        lock.unlock();
        ready_.notify_one();
    }

    void shutdown() override {
        std::list<Worker> all;
        {
            const std::lock_guard<std::mutex> lock(lock_);
            stopping_ = true;
        }
        ready_.notify_all();
        std::unique_lock<std::mutex> lock(lock_);
        while (!threads_.empty()) {
            all.splice(all.end(), threads_);
            lock.unlock();
            for (Worker& w : all) {
                if (w.thread.joinable()) {
                    w.thread.join();
                }
            }
            all.clear();
            lock.lock();
        }
    }

  private:
    struct Worker {
        std::thread thread;
        bool finished = false;
    };

    void work(std::list<Worker>::iterator self) {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            ++idle_;
            ready_.wait_for(lock, IDLE_THREAD, [this] { return !jobs_.empty() || stopping_; });
            --idle_;
            if (jobs_.empty()) {
                // Idle for long enough, or stopping: joined by the next enqueue or by shutdown.
                self->finished = true;
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    // Joins the threads that have ended; under lock_.
    void reap() {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->finished) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::list<std::function<void()>> jobs_;
    std::list<Worker> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

void shutAndClose(socket_t sock) {
#ifdef _WIN32
    shutdown(sock, SD_BOTH);
    closesocket(sock);
#else
    shutdown(sock, SHUT_RDWR);
    close(sock);
#endif
}

}  // namespace

ViewHttp::ViewHttp() {
    new_task_queue = [] { return new GrowingPool; };
}

void ViewHttp::widenBacklog() {
    if (svr_sock_ != INVALID_SOCKET) {
        ::listen(svr_sock_, LISTEN_BACKLOG);
    }
}

void ViewHttp::closeConnections() {
    const std::lock_guard<std::mutex> lock(lock_);
    closing_ = true;
    for (const socket_t sock : open_) {
#ifdef _WIN32
        shutdown(sock, SD_BOTH);
#else
        shutdown(sock, SHUT_RDWR);
#endif
    }
}

bool ViewHttp::clientKeepsUp(int ms) {
    if (currentSocket == INVALID_SOCKET) {
        return true;
    }
    PollFd p{};
    p.fd = currentSocket;
    p.events = POLLOUT;
    return pollOne(&p, ms) > 0;
}

bool ViewHttp::track(socket_t sock) {
    const std::lock_guard<std::mutex> lock(lock_);
    if (closing_) {
        return false;
    }
    open_.insert(sock);
    return true;
}

void ViewHttp::untrack(socket_t sock) {
    const std::lock_guard<std::mutex> lock(lock_);
    open_.erase(sock);
}

bool ViewHttp::process_and_close_socket(socket_t sock) {
    if (!track(sock)) {
        shutAndClose(sock);
        return false;
    }
    // Without Nagle's wait: an answer's last segment goes out at once, not after the client's
    // delayed acknowledgement of the one before (40 ms on Linux).
    int yes = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    using std::chrono::microseconds;
    using std::chrono::seconds;
    Connection strm(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                    seconds(write_timeout_sec_) + microseconds(write_timeout_usec_), closing_);
    currentSocket = sock;
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_; left > 0 && !closing_; --left) {
        if (!strm.awaitRequest(seconds(keep_alive_timeout_sec_))) {
            break;
        }
        bool closed = false;
        ok = process_request(strm, left == 1, closed, nullptr);
        if (!ok || closed || strm.overran()) {
            break;
        }
    }
    currentSocket = INVALID_SOCKET;
    untrack(sock);
    shutAndClose(sock);
    return ok;
}
