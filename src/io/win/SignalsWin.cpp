#include <csignal>
#include <utility>

#include "StopSignals.h"

namespace io {

namespace {
std::atomic<bool> handlersInstalled{false};
}  // namespace

void onTerminatingSignals(void (*handler)(int)) {
    if (handlersInstalled.exchange(true)) {
        return;
    }
    for (int s : {SIGINT, SIGTERM}) {
        // A signal the program ignores stays ignored.
        if (std::signal(s, handler) == SIG_IGN) {
            std::signal(s, SIG_IGN);
        }
    }
}

// Windows runs a console's Ctrl-C handler on a thread of its own: no thread needs it blocked.
std::thread threadWithoutStopSignals(std::function<void()> run) {
    return std::thread(std::move(run));
}

}  // namespace io
