#include "ViewServer.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "BlockFile.h"
#include "FileIo.h"
#include "ViewAccess.h"
#include "ViewBrowser.h"
#include "ViewCollection.h"
#include "ViewHttp.h"
#include "ViewModel.h"
#include "ViewRequest.h"
#include "ViewRoutes.h"
#include "ViewSocket.h"
#include "ViewSystem.h"

namespace {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;
constexpr auto FOLLOW_EVERY = std::chrono::milliseconds(250);

// glibc raises its mmap threshold to the size of each large block freed, up to 32 MiB, and
// keeps such blocks in per-thread arenas: with wide answers (a wide /api/data, the summary
// merges) the process kept hundreds of MiB it no longer used. A fixed threshold hands every
// large block back when it is freed, and few arenas bound what the many connection threads keep.
// For the whole process (capture --view too), set before the viewer's threads start.
void limitAllocatorPools() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 4);
#endif
}

// A FIFO or a device would block the open (a FIFO waits for a writer, deaf to SIGINT) or give
// bytes only once, and the view reads its file again and again.
bool regularFile(const std::string& path, std::FILE* err) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return true;  // the open that follows reports it
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {  // a folder: the open tells
        std::fprintf(err,
                     "blocktool: cannot view %s: not a regular file (the view reads its file "
                     "again for every answer: save a stream or device to a file first)\n",
                     path.c_str());
        return false;
    }
    return true;
}

}  // namespace

struct ViewServer::Impl {
    ViewOptions options;
    ViewExports exports;
    std::shared_ptr<ViewRecording> single;       // one file
    std::unique_ptr<ViewCollection> collection;  // several, or a folder
    std::unique_ptr<ViewRoutes> routes;
    std::string shown;  // the address the URL line names
    ViewHttp server;    // after what its handlers use, so that it goes first

    std::mutex stopLock;
    std::condition_variable stopped;
    bool stopping = false;
    std::atomic<bool> listenerClosed{false};  // the one stop() httplib takes was made

    // The bound port, or 0 with the message printed.
    int listen(std::FILE* err);
    bool firstPass(std::FILE* err);
};

int ViewServer::Impl::listen(std::FILE* err) {
    // Without SO_REUSEPORT (which the library sets): a second server on a port in use must fail,
    // not share it.
    server.set_socket_options(exclusiveAddress);
    // An idle connection holds only a sleeping thread of its own now, so a browser may keep its
    // connections for many requests, and longer than the page's 2 s between polls.
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(1000);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    errno = 0;
    int port = static_cast<int>(options.port);
    bool bound = false;
    if (port == 0) {
        port = server.bind_to_any_port(options.bind);
        bound = port > 0;
    } else {
        bound = server.bind_to_port(options.bind, port);
    }
    if (!bound) {
        const int error = lastSocketError();
        std::fprintf(err, "blocktool: cannot listen on %s:%u: %s\n",
                     ViewAccess::urlAddress(options.bind).c_str(), options.port,
                     error != 0 ? std::strerror(error) : "address not available");
        return 0;
    }
    server.widenBacklog();
    return port;
}

// Builds the model, with progress on a terminal.
bool ViewServer::Impl::firstPass(std::FILE* err) {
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
    if (!single->model.open(options.file, options.columns, progress)) {
        std::fprintf(err, "%sblocktool: cannot read %s: %s\n", terminal ? "\n" : "",
                     options.file.c_str(), std::strerror(errno));
        return false;
    }
    if (terminal) {
        std::fputc('\n', err);
    }
    return true;
}

ViewServer::ViewServer(ViewOptions options, ViewExports exports) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->exports = std::move(exports);
}

ViewServer::~ViewServer() = default;

// The token, the socket and the URL line (and the browser, when wanted): what every view
// does before it looks at its files. False, with the reason on `err`, when one cannot be had.
bool ViewServer::announce(std::FILE* out, std::FILE* err, std::string& token, int& port) {
    Impl& m = *impl_;
    token = randomToken();
    if (token.empty()) {
        std::fprintf(err, "blocktool: cannot read the system's random source\n");
        return false;
    }
    raiseOpenFileLimit();
    port = m.listen(err);
    if (port == 0) {
        return false;
    }
    const std::string& bind = m.options.bind;
    m.shown = bind;
    if (ViewAccess::wildcard(bind)) {
        // Every address of the machine: the URL names the one other hosts reach it by.
        const bool v6 = bind.find(':') != std::string::npos;
        m.shown = ViewHttp::outgoingAddress(v6);
        if (m.shown.empty()) {
            m.shown = v6 ? "::1" : "127.0.0.1";  // no route: only this machine can reach it
        }
    }
    if (!ViewAccess::loopback(bind)) {
        std::fprintf(err,
                     "blocktool: warning: listening on %s: other machines can reach the view, "
                     "over plain HTTP (not encrypted): whoever sees the URL or its traffic can "
                     "read the recording\n",
                     ViewAccess::urlAddress(bind).c_str());
        std::fflush(err);
    }
    const std::string url = "http://" + ViewAccess::urlAddress(m.shown) + ":" +
                            std::to_string(port) + "/?token=" + token;
    std::fprintf(out, "view: %s\n", url.c_str());
    std::fflush(out);
    if (m.options.open) {
        openBrowser(url, err);
    }
    return true;
}

int ViewServer::start(std::FILE* out, std::FILE* err) {
    Impl& m = *impl_;
    if (ViewCollection::wanted(m.options.files)) {
        return startCollection(out, err);
    }
    if (m.options.files.size() == 1) {
        m.options.file = m.options.files.front();
    }
    if (!regularFile(m.options.file, err)) {
        return STATUS_FAILED;
    }
    limitAllocatorPools();
    {
        BlockFile probe;
        if (!probe.open(m.options.file)) {
            return io::reportFailure("blocktool", "open", m.options.file, errno, err);
        }
    }
    std::string token;
    int port = 0;
    if (!announce(out, err, token, port)) {
        return STATUS_FAILED;
    }
    m.single = std::make_shared<ViewRecording>(m.options, m.exports);
    if (!m.firstPass(err)) {
        return STATUS_FAILED;
    }
    m.routes = std::make_unique<ViewRoutes>(
        [single = m.single](const httplib::Request&, httplib::Response&) { return single; });
    const ViewAccess access(std::move(token), m.options.bind, port, m.shown);
    m.server.preferTokenHolders(access);
    m.routes->install(m.server, access);
    return -1;
}

// The URL at once, then the first look at every file: sizes and first and last blocks only. The
// counts follow from passes of their own, a recording's model when it is first asked for.
int ViewServer::startCollection(std::FILE* out, std::FILE* err) {
    Impl& m = *impl_;
    limitAllocatorPools();
    std::string token;
    int port = 0;
    if (!announce(out, err, token, port)) {
        return STATUS_FAILED;
    }
    m.collection = std::make_unique<ViewCollection>(m.options, m.exports);
    if (!m.collection->scan(err)) {
        return STATUS_FAILED;
    }
    ViewCollection& c = *m.collection;
    m.routes = std::make_unique<ViewRoutes>(
        [&c](const httplib::Request& req,
             httplib::Response& res) -> std::shared_ptr<ViewRecording> {
            std::optional<std::uint64_t> rec;
            std::string error;
            if (!recParam(req, rec, error)) {
                fail(res, 400, error);
                return nullptr;
            }
            return c.pick(rec, res);
        },
        [&c](httplib::Response& res) { c.recordings(res); });
    const ViewAccess access(std::move(token), m.options.bind, port, m.shown);
    m.server.preferTokenHolders(access);
    m.routes->install(m.server, access);
    c.startPasses();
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
                if (m.collection) {
                    m.collection->follow();
                } else if (m.single) {
                    m.single->model.update();
                }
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
    impl_->server.closeConnections();
    // httplib's stop() closes the listening socket and must come once, while it listens: a
    // second call as its loop winds down finds no socket and trips its assertion. One before
    // listening is a no-op, and callers repeat it until the serving has ended.
    if (impl_->server.is_running() && !impl_->listenerClosed.exchange(true)) {
        impl_->server.stop();
    }
}
