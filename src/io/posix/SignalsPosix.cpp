#include <csignal>
#include <utility>

#include <pthread.h>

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

std::thread threadWithoutStopSignals(std::function<void()> run) {
    // The thread starts with the signals blocked; this one gets its mask back.
    sigset_t stops;
    sigset_t previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &previous);
    std::thread thread(std::move(run));
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return thread;
}

}  // namespace io
