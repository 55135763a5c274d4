#include <csignal>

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

}  // namespace io
