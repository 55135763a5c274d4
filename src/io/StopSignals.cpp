/*
 * Turns SIGINT and SIGTERM into process-wide flags that the program polls. Constructing the object
 * clears them before the handler goes in, so a signal from an earlier run is not seen again.
 */
#include "StopSignals.h"

#include <csignal>

namespace io {

namespace {

volatile std::sig_atomic_t stopSignal = 0;
// Lock-free, so the handler may set it.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
    stopSignal = signal;
    stopRequested = true;
}

void (*previousInt)(int) = SIG_DFL;
void (*previousTerm)(int) = SIG_DFL;

}  // namespace

StopSignals::StopSignals() {
    stopSignal = 0;
    stopRequested = false;
    previousInt = std::signal(SIGINT, onStopSignal);
    previousTerm = std::signal(SIGTERM, onStopSignal);
}

StopSignals::~StopSignals() {
    // SIG_ERR means that installing failed and no earlier handler was saved.
    std::signal(SIGINT, previousInt == SIG_ERR ? SIG_DFL : previousInt);
    std::signal(SIGTERM, previousTerm == SIG_ERR ? SIG_DFL : previousTerm);
}

int StopSignals::signal() const {
    return stopSignal;
}

const std::atomic<bool>& StopSignals::requested() const {
    return stopRequested;
}

}  // namespace io
