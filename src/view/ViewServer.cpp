#include "ViewServer.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "Assets.h"
#include "FileIo.h"
#include "ViewModel.h"

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;
constexpr auto FOLLOW_EVERY = std::chrono::milliseconds(250);

// 128 bits from the system's random source as 32 lower-case hex digits; empty on failure.
std::string randomToken() {
    unsigned char bytes[16];
#ifdef _WIN32
    for (std::size_t i = 0; i < sizeof bytes; i += 4) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) {
            return {};
        }
        std::memcpy(bytes + i, &v, 4);
    }
#else
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            return {};
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
#endif
    static constexpr char HEX[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += HEX[b >> 4];
        token += HEX[b & 15];
    }
    return token;
}

// Compares in time that does not depend on where the texts differ.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// A parameter of plain decimal digits within [lo, hi]; the fallback when absent.
bool numberParam(const httplib::Request& req, const char* name, std::uint64_t fallback,
                 std::uint64_t lo, std::uint64_t hi, std::uint64_t& out, std::string& error) {
    if (!req.has_param(name)) {
        out = fallback;
        return true;
    }
    const std::string text = req.get_param_value(name);
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != text.npos) {
        error = std::string(name) + " expects a whole number, not '" + text.substr(0, 40) + "'";
        return false;
    }
    out = std::stoull(text);
    if (out < lo || out > hi) {
        error = std::string(name) + " must be in " + std::to_string(lo) + ".." + std::to_string(hi);
        return false;
    }
    return true;
}

void appendNumber(std::string& s, std::int64_t v) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    s.append(text, static_cast<std::size_t>(end - text));
}

std::string dataJson(const DataBins& d, std::uint64_t blocks) {
    const std::size_t bins = d.bins();
    std::string s;
    s.reserve(64 + bins * (20 + 12 * d.columns));
    s += "{\"first\":";
    appendNumber(s, static_cast<std::int64_t>(d.first));
    s += ",\"last\":";
    appendNumber(s, static_cast<std::int64_t>(d.last));
    s += ",\"columns\":";
    appendNumber(s, d.columns);
    s += ",\"blocks\":";
    appendNumber(s, static_cast<std::int64_t>(blocks));
    s += ",\"block\":[";
    for (std::size_t i = 0; i < bins; ++i) {
        if (i) {
            s += ',';
        }
        appendNumber(s, static_cast<std::int64_t>(d.block[i]));
    }
    s += ']';
    s += ",\"word\":[";
    for (std::size_t i = 0; i < bins; ++i) {
        if (i) {
            s += ',';
        }
        appendNumber(s, d.word[i]);
    }
    s += ']';
    s += ",\"time_us\":[";
    for (std::size_t i = 0; i < bins; ++i) {
        if (i) {
            s += ',';
        }
        appendNumber(s, d.timeUs[i]);
    }
    for (const auto& [name, values, isLo] :
         {std::tuple{"min", &d.lo, true}, std::tuple{"max", &d.hi, false}}) {
        s += "],\"";
        s += name;
        s += "\":[";
        for (unsigned c = 0; c < d.columns; ++c) {
            s += c ? ",[" : "[";
            for (std::size_t i = 0; i < bins; ++i) {
                if (i) {
                    s += ',';
                }
                const std::size_t at = c * bins + i;
                if (d.lo[at] > d.hi[at]) {
                    s += "null";
                } else {
                    appendNumber(s, (*values)[at]);
                }
            }
            s += ']';
        }
        (void)isLo;
    }
    for (const auto& [name, flags] : {std::pair{"gap", &d.gap}, std::pair{"overrun", &d.overrun}}) {
        s += "],\"";
        s += name;
        s += "\":[";
        for (std::size_t i = 0; i < bins; ++i) {
            if (i) {
                s += ',';
            }
            s += (*flags)[i] ? "true" : "false";
        }
    }
    s += "]}";
    return s;
}

void openBrowser(const std::string& url) {
#ifdef _WIN32
    std::system(("start \"\" \"" + url + "\"").c_str());
#else
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "xdg-open";
    std::string arg = url;
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, &actions, nullptr, argv, environ) == 0) {
        // Reaped by its own thread so that no zombie stays behind.
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
    }
    posix_spawn_file_actions_destroy(&actions);
#endif
}

int lastSocketError() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

}  // namespace

struct ViewServer::Impl {
    ViewOptions options;
    ViewExports exports;
    ViewModel model;
    httplib::Server server;
    std::string token;
    std::string cookieName;
    std::vector<std::string> hosts;
    int port = 0;

    std::mutex infoLock;
    std::int64_t infoSize = -1;
    std::string infoBytes;

    std::mutex stopLock;
    std::condition_variable stopped;
    bool stopping = false;

    bool authorised(const httplib::Request& req) const {
        if (req.has_param("token") && sameSecret(req.get_param_value("token"), token)) {
            return true;
        }
        const std::string cookies = req.get_header_value("Cookie");
        const std::string key = cookieName + "=";
        for (std::size_t at = 0; at < cookies.size();) {
            std::size_t end = cookies.find(';', at);
            if (end == std::string::npos) {
                end = cookies.size();
            }
            std::size_t b = at;
            while (b < end && cookies[b] == ' ') {
                ++b;
            }
            if (cookies.compare(b, key.size(), key) == 0 &&
                sameSecret(cookies.substr(b + key.size(), end - b - key.size()), token)) {
                return true;
            }
            at = end + 1;
        }
        return false;
    }

    void routes();
    std::optional<std::string> info();
};

std::optional<std::string> ViewServer::Impl::info() {
    // One pass for each size the file has had, not one for each request.
    const std::lock_guard<std::mutex> lock(infoLock);
    BlockFile probe;
    const std::int64_t size = probe.open(options.file) ? probe.size() : -1;
    if (size >= 0 && size == infoSize) {
        return infoBytes;
    }
    std::optional<std::string> bytes = io::captureOutput(exports.info);
    if (bytes) {
        infoSize = size;
        infoBytes = *bytes;
    }
    return bytes;
}

void ViewServer::Impl::routes() {
    auto fail = [](httplib::Response& res, int status, const std::string& reason) {
        res.status = status;
        res.set_content(reason + "\n", "text/plain; charset=utf-8");
    };

    server.set_pre_routing_handler(
        [this, fail](const httplib::Request& req, httplib::Response& res) {
            // Over a loopback link compression only costs time (brotli: seconds for a wide answer),
            // and the library offers no switch: the request's wish for it is dropped. The request
            // object is the library's own, not a constant.
            const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
            res.set_header("Cache-Control", "no-store");
            res.set_header("X-Content-Type-Options", "nosniff");
            const std::string host = req.get_header_value("Host");
            if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
                fail(res, 403, "forbidden: unknown Host");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (!authorised(req)) {
                fail(res, 403, "forbidden: no valid token");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.method != "GET" && req.method != "HEAD") {
                fail(res, 405, "method not allowed");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });

    server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        for (const Asset* a = VIEW_ASSETS; !a->path.empty(); ++a) {
            if (a->path == "/index.html") {
                res.set_content(std::string(a->bytes),
                                (std::string(a->type) + "; charset=utf-8").c_str());
            }
        }
        if (req.has_param("token")) {
            res.set_header("Set-Cookie",
                           cookieName + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        }
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
                       "frame-ancestors 'none'");
        res.set_header("Referrer-Policy", "no-referrer");
    });
    for (const Asset* a = VIEW_ASSETS; !a->path.empty(); ++a) {
        if (a->path == "/index.html") {
            continue;
        }
        const Asset asset = *a;
        server.Get(std::string(asset.path),
                   [asset](const httplib::Request&, httplib::Response& res) {
                       res.set_content(std::string(asset.bytes),
                                       (std::string(asset.type) + "; charset=utf-8").c_str());
                   });
    }

    server.Get("/api/info", [this, fail](const httplib::Request&, httplib::Response& res) {
        const std::optional<std::string> bytes = info();
        if (!bytes) {
            fail(res, 500, "cannot read " + options.file);
            return;
        }
        res.set_content(*bytes, "application/json");
    });

    // What the page needs beyond info: the mode, a shrunk file, the overruns to list.
    server.Get("/api/marks", [this](const httplib::Request&, httplib::Response& res) {
        std::string body = "{\"follow\":";
        body += options.follow ? "true" : "false";
        body += ",\"columns\":" + std::to_string(options.columns);
        body += ",\"blocks\":" + std::to_string(model.blocks());
        const auto shortened = model.shortenedTo();
        body += ",\"shortened_to\":" + (shortened ? std::to_string(*shortened) : "null");
        body += ",\"overruns\":[";
        const std::vector<std::uint64_t> overruns = model.overruns(100);
        for (std::size_t i = 0; i < overruns.size(); ++i) {
            if (i) {
                body += ',';
            }
            body += std::to_string(overruns[i]);
        }
        body += "]}";
        res.set_content(body, "application/json");
    });

    // Parameters shared by the range endpoints.
    struct Range {
        std::uint64_t first, last, columns;
    };
    auto range = [this](const httplib::Request& req, Range& r, std::string& error) {
        const std::uint64_t blocks = model.blocks();
        const std::uint64_t lastBlock = blocks > 0 ? blocks - 1 : 0;
        if (!numberParam(req, "first", 0, 0, UINT64_MAX / BLOCK_SIZE, r.first, error) ||
            !numberParam(req, "last", lastBlock, 0, UINT64_MAX / BLOCK_SIZE, r.last, error) ||
            !numberParam(req, "columns", options.columns, 1, DATA_WORDS, r.columns, error)) {
            return false;
        }
        if (r.first > r.last) {
            error = "first " + std::to_string(r.first) + " is greater than last " +
                    std::to_string(r.last);
            return false;
        }
        return true;
    };

    server.Get("/api/data", [this, fail, range](const httplib::Request& req,
                                                httplib::Response& res) {
        Range r{};
        std::uint64_t width = 0;
        std::string error;
        if (!range(req, r, error) ||
            !numberParam(req, "width", 1200, 1, MAX_DATA_WIDTH, width, error)) {
            fail(res, 400, error);
            return;
        }
        DataBins bins;
        const auto started = std::chrono::steady_clock::now();
        if (!model.data(r.first, r.last, static_cast<unsigned>(r.columns),
                        static_cast<unsigned>(width), bins)) {
            fail(res, 500, "cannot read " + options.file);
            return;
        }
        std::string body = dataJson(bins, model.blocks());
        const auto took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        char timing[48];
        std::snprintf(timing, sizeof timing, "data;dur=%.3f", took);
        res.set_header("Server-Timing", timing);
        res.set_content(std::move(body), "application/json");
    });

    server.Get("/api/csv",
               [this, fail, range](const httplib::Request& req, httplib::Response& res) {
                   Range r{};
                   std::string error;
                   if (!range(req, r, error)) {
                       fail(res, 400, error);
                       return;
                   }
                   const auto bytes = io::captureOutput([&](std::FILE* out) {
                       return exports.csv(r.first, r.last, static_cast<unsigned>(r.columns), out);
                   });
                   if (!bytes) {
                       fail(res, 500, "cannot read " + options.file);
                       return;
                   }
                   res.set_content(*bytes, "text/csv; charset=utf-8");
               });

    server.Get("/api/plot.svg", [this, fail, range](const httplib::Request& req,
                                                    httplib::Response& res) {
        Range r{};
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        std::string error;
        if (!range(req, r, error) || !numberParam(req, "width", 1200, 200, 10000, width, error) ||
            !numberParam(req, "height", 600, 200, 10000, height, error)) {
            fail(res, 400, error);
            return;
        }
        const auto bytes = io::captureOutput([&](std::FILE* out) {
            return exports.plot(r.first, r.last, static_cast<unsigned>(r.columns),
                                static_cast<unsigned>(width), static_cast<unsigned>(height), out);
        });
        if (!bytes) {
            fail(res, 500, "cannot read " + options.file);
            return;
        }
        res.set_content(*bytes, "image/svg+xml");
    });

    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            res.set_content(res.status == 404 ? "not found\n" : "error\n",
                            "text/plain; charset=utf-8");
        }
    });
}

ViewServer::ViewServer(ViewOptions options, ViewExports exports) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->exports = std::move(exports);
}

ViewServer::~ViewServer() = default;

int ViewServer::start(std::FILE* out, std::FILE* err) {
    Impl& m = *impl_;
    {
        BlockFile probe;
        if (!probe.open(m.options.file)) {
            std::fprintf(err, "blocktool: cannot open %s: %s\n", m.options.file.c_str(),
                         std::strerror(errno));
            return STATUS_FAILED;
        }
    }
    m.token = randomToken();
    if (m.token.empty()) {
        std::fprintf(err, "blocktool: cannot read the system's random source\n");
        return STATUS_FAILED;
    }
    // Without SO_REUSEPORT: a second server on a port in use must fail, not share it.
    m.server.set_socket_options([](socket_t sock) {
        int yes = 1;
#ifdef _WIN32
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof yes);
#else
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    m.server.set_keep_alive_timeout(1);
    m.server.set_read_timeout(5, 0);
    m.server.set_write_timeout(5, 0);
    const bool v6 = m.options.bind.find(':') != std::string::npos;
    const std::string addr = v6 ? "[" + m.options.bind + "]" : m.options.bind;
    errno = 0;
    bool bound = false;
    if (m.options.port == 0) {
        m.port = m.server.bind_to_any_port(m.options.bind);
        bound = m.port > 0;
    } else {
        m.port = static_cast<int>(m.options.port);
        bound = m.server.bind_to_port(m.options.bind, m.port);
    }
    if (!bound) {
        const int error = lastSocketError();
        std::fprintf(err, "blocktool: cannot listen on %s:%u: %s\n", addr.c_str(), m.options.port,
                     error != 0 ? std::strerror(error) : "address not available");
        return STATUS_FAILED;
    }
    const std::string p = std::to_string(m.port);
    m.hosts = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p, addr + ":" + p};
    m.cookieName = "blocktool_view_" + p;
    const std::string url = "http://" + addr + ":" + p + "/?token=" + m.token;
    std::fprintf(out, "view: %s\n", url.c_str());
    std::fflush(out);
    if (m.options.open) {
        openBrowser(url);
    }

    const bool terminal = io::isTerminal(err);
    std::function<void(std::uint64_t, std::uint64_t)> progress;
    if (terminal) {
        progress = [err](std::uint64_t done, std::uint64_t total) {
            if (total > 0) {
                std::fprintf(err, "\rview: reading %.0f %%",
                             100.0 * static_cast<double>(done) / static_cast<double>(total));
            }
        };
    }
    if (!m.model.open(m.options.file, m.options.columns, progress)) {
        std::fprintf(err, "%sblocktool: cannot read %s: %s\n", terminal ? "\n" : "",
                     m.options.file.c_str(), std::strerror(errno));
        return STATUS_FAILED;
    }
    if (terminal) {
        std::fputc('\n', err);
    }
    m.routes();
    return -1;
}

int ViewServer::serve() {
    Impl& m = *impl_;
    std::thread follower;
    if (m.options.follow) {
        follower = std::thread([&m] {
            std::unique_lock<std::mutex> lock(m.stopLock);
            while (!m.stopped.wait_for(lock, FOLLOW_EVERY, [&m] { return m.stopping; })) {
                lock.unlock();
                m.model.update();
                lock.lock();
            }
        });
    }
    const bool ok = m.server.listen_after_bind();
    {
        const std::lock_guard<std::mutex> lock(m.stopLock);
        m.stopping = true;
    }
    m.stopped.notify_all();
    if (follower.joinable()) {
        follower.join();
    }
    return ok || m.stopping ? STATUS_OK : STATUS_FAILED;
}

void ViewServer::stop() {
    {
        const std::lock_guard<std::mutex> lock(impl_->stopLock);
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
    impl_->server.stop();
}

namespace {

volatile std::sig_atomic_t viewSignal = 0;

extern "C" void onViewSignal(int signal) {
    viewSignal = signal;
}

}  // namespace

int runView(const ViewOptions& options, const ViewExports& exports, std::FILE* out,
            std::FILE* err) {
    viewSignal = 0;
    void (*previousInt)(int) = std::signal(SIGINT, onViewSignal);
    void (*previousTerm)(int) = std::signal(SIGTERM, onViewSignal);
    ViewServer server(options, exports);
    int status = server.start(out, err);
    if (status < 0 && viewSignal == 0) {
        std::atomic<bool> done{false};
        std::thread serving([&] {
            status = server.serve();
            done = true;
        });
        while (viewSignal == 0 && !done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        server.stop();
        // A browser's idle connection may hold a worker for its keep-alive second; the server
        // owns no file to finish, so the process may end without waiting for it.
        for (int i = 0; i < 25 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!done) {
            std::fflush(out);
            std::fflush(err);
            std::_Exit(STATUS_OK);
        }
        serving.join();
    }
    std::signal(SIGINT, previousInt == SIG_ERR ? SIG_DFL : previousInt);
    std::signal(SIGTERM, previousTerm == SIG_ERR ? SIG_DFL : previousTerm);
    return status < 0 ? STATUS_OK : status;
}

struct BackgroundViewer::Impl {
    ViewServer server;
    std::thread thread;
    std::atomic<bool> ending{false};
    std::atomic<bool> done{false};
    Impl(ViewOptions o, ViewExports e) : server(std::move(o), std::move(e)) {}
};

BackgroundViewer::BackgroundViewer(ViewOptions options, ViewExports exports, std::FILE* out,
                                   std::FILE* err)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(exports))) {
    // The first pass and the serving both run on the viewer's thread; the capture goes on at once.
    impl_->thread = std::thread([this, out, err] {
        if (impl_->server.start(out, err) < 0 && !impl_->ending) {
            impl_->server.serve();
        }
        impl_->done = true;
    });
}

BackgroundViewer::~BackgroundViewer() {
    impl_->ending = true;
    // A stop that comes before the server listens is missed, so it is repeated. A request in
    // flight (a client that stopped reading a large answer) may hold a worker for seconds: the
    // capture does not wait for it. The viewer is then left to end with the process, its state
    // kept reachable so that it is not freed under its threads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (!impl_->done && std::chrono::steady_clock::now() < deadline) {
        impl_->server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (impl_->done) {
        impl_->thread.join();
        return;
    }
    impl_->thread.detach();
    // Never destroyed, not even at exit, where its threads may still run.
    static auto* leftOver = new std::vector<std::unique_ptr<Impl>>;
    leftOver->push_back(std::move(impl_));
}
