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

// A console's Ctrl-C comes on a thread of its own here: no thread takes a signal's place.
std::thread threadWithoutStopSignals(std::function<void()> run) {
    return std::thread(std::move(run));
}

}  // namespace io
