#include "View.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "StopSignals.h"
#include "ViewServer.h"

namespace {

constexpr int STATUS_OK = 0;

}  // namespace

int runView(const ViewOptions& options, const ViewExports& exports, std::FILE* out,
            std::FILE* err) {
    // Given back before the server goes, as the process's own handlers then apply.
    std::optional<io::StopSignals> signals(std::in_place);
    ViewServer server(options, exports);
    int status = server.start(out, err);
    if (status < 0 && signals->signal() == 0) {
        std::atomic<bool> done{false};
        std::thread serving([&] {
            status = server.serve();
            done = true;
        });
        while (signals->signal() == 0 && !done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        server.stop();
        // The stop shuts every connection; only an answer still being worked out may hold a
        // thread longer. The server owns no file to finish, so the process may end without it.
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
    signals.reset();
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
    // A stop that comes before the server listens is missed, so it is repeated. The stop shuts
    // every connection, so their threads end at once; only an answer still being worked out
    // (a wide first pass for a new column count) may hold one for longer: the capture does not
    // wait for it. The viewer is then left to end with the process, its state kept reachable so
    // that it is not freed under its threads.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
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
