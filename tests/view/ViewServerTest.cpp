// The viewer's server in this process, for what a client cannot see from outside: the options of
// the sockets it answers on, and a stop while clients hold connections open.
#include "ViewServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "SampleBlock.h"
#include "ScratchFolder.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string writeRecording(std::size_t blocks) {
    static const ScratchFolder folder("blockdump-view-server");
    const std::string path = folder.file("rec.bin");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::uint8_t bytes[BLOCK_SIZE];
    for (std::size_t i = 0; i < blocks; ++i) {
        SampleBlock b;
        b.seconds = 852'076'800 + static_cast<std::int32_t>(i);
        b.count = 249;
        for (std::size_t w = 0; w < b.data.size(); ++w) {
            b.data[w] = static_cast<std::uint16_t>(3000 + (w * 7 + i) % 100);
        }
        encodeBlock(b, std::span<std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE));
        std::fwrite(bytes, 1, BLOCK_SIZE, f);
    }
    std::fclose(f);
    return path;
}

// A server on a recording, serving on its own thread; its port and token from the URL line.
struct Running {
    std::unique_ptr<ViewServer> server;
    std::future<int> serving;
    int port = 0;
    std::string token;

    Running() {
        ViewOptions o;
        o.file = writeRecording(200);
        o.open = false;
        ViewExports e;
        e.info = [](std::FILE* out) { return std::fputs("{}", out) < 0; };
        e.csv = [](std::uint64_t, std::uint64_t, unsigned, std::FILE* out) {
            // Large enough that a client that reads none of it fills its socket's buffers.
            const std::string row(1000, 'x');
            for (int i = 0; i < 100000; ++i) {
                if (std::fputs(row.c_str(), out) < 0) {
                    return 1;
                }
            }
            return 0;
        };
        e.plot = [](std::uint64_t, std::uint64_t, unsigned, unsigned, unsigned, std::FILE*) {
            return 0;
        };
        server = std::make_unique<ViewServer>(o, e);
        std::FILE* out = std::tmpfile();
        EXPECT_EQ(server->start(out, stderr), -1);
        std::rewind(out);
        char line[256] = {};
        EXPECT_NE(std::fgets(line, sizeof line, out), nullptr);
        std::fclose(out);
        const std::string url(line);
        port = std::stoi(url.substr(url.rfind(':') + 1));
        token = url.substr(url.find("token=") + 6, 32);
        serving = std::async(std::launch::async, [this] { return server->serve(); });
        // serve() may not listen yet: a connection made before waits in the backlog.
    }

    int connect() const {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return s;
    }

    std::string request(const std::string& path) const {
        return "GET " + path + "?token=" + token +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    }
};

void sendAll(int s, const std::string& text) {
    ASSERT_EQ(::send(s, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Stops the server; true if serve() returned within `limit`. If not, the server is left to the
// end of the process, as its threads still use it.
bool stopsWithin(Running& r, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        r.server->stop();
        if (r.serving.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
            return r.serving.get() == 0;
        }
    }
    r.server.release();
    new std::future<int>(std::move(r.serving));  // its destructor would wait
    return false;
}

TEST(ViewServer, AnswersGoOutWithoutNaglesWait) {
    Running r;
    const int client = r.connect();
    sendAll(client, r.request("/api/limits"));
    char answer[4096];
    ASSERT_GT(::recv(client, answer, sizeof answer, 0), 0);
    // The server's end of this connection is a socket of this process too.
    int found = 0;
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t n = sizeof local;
        socklen_t m = sizeof peer;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != r.port ||
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &m) != 0) {
            continue;
        }
        int on = 0;
        socklen_t length = sizeof on;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
        EXPECT_NE(on, 0) << "socket " << fd;
        ++found;
    }
    EXPECT_EQ(found, 1);
    ::close(client);
    EXPECT_TRUE(stopsWithin(r, std::chrono::seconds(10)));
}

TEST(ViewServer, AStopEndsIdleSlowAndStalledConnections) {
    Running r;
    std::vector<int> sockets;
    for (int i = 0; i < 20; ++i) {
        sockets.push_back(r.connect());  // idle
    }
    // Clients that send a request a byte now and then, never finishing it.
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(r.connect());
        sendAll(slow.back(), "GET /api/info HTTP/1.1\r\n");
    }
    // Clients that asked for a large answer and read none of it.
    for (int i = 0; i < 3; ++i) {
        const int s = r.connect();
        int small = 4096;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sendAll(s, r.request("/api/csv"));
        sockets.push_back(s);
    }
    std::atomic<bool> sending{true};
    std::thread trickle([&] {
        while (sending) {
            for (const int s : slow) {
                ::send(s, "X", 1, MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The connections' own timeouts are seconds; a stop does not wait for them.
    EXPECT_TRUE(stopsWithin(r, std::chrono::seconds(3)));
    sending = false;
    trickle.join();
    for (const int s : sockets) {
        ::close(s);
    }
    for (const int s : slow) {
        ::close(s);
    }
}

}  // namespace
#else
TEST(ViewServer, PosixSocketsOnly) {
    GTEST_SKIP() << "the server's sockets are looked at with POSIX calls";
}
#endif
