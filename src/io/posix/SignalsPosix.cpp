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
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) {
            continue;  // ignored, or the program's own handler
        }
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
}

}  // namespace io
