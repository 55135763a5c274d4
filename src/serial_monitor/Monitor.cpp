#include "Monitor.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "FileIo.h"
#include "MonitorLoop.h"
#include "MonitorSummary.h"
#include "Sender.h"
#include "SerialPort.h"
#include "StopSignals.h"
#include "WatchedInput.h"

namespace {

// A closed standard output would leave nowhere for the port's bytes to go, a closed standard
// input nothing to send; the port is left untouched.
bool standardStreamsOpen() {
    for (const auto& [fd, verb, name] :
         {std::tuple{1, "write", "standard output"}, std::tuple{0, "read", "standard input"}}) {
        if (!io::descriptorOpen(fd)) {
            std::fprintf(stderr, "serial_monitor: cannot %s %s: %s\n", verb, name,
                         std::strerror(EBADF));
            return false;
        }
    }
    return true;
}

// Ends the sending and says what the run did; the status the program ends with.
int summarize(const MonitorRun& run, bool hex, io::WatchedInput& input, Sender& sender) {
    MonitorTotals totals;
    totals.ended = run.ended;
    totals.status = run.status;
    totals.received = run.received;
    if (hex && run.received > 0) {
        // The hex pairs end their line before the summary.
        if (std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
            totals.status = 1;
        }
    }
    const bool senderEnded = sender.finish();
    totals.sent = sender.sent();
    totals.unsent = sender.unsent();
    totals.unread = input.leftUnread();
    std::fputs(summaryLine(totals).c_str(), stderr);
    const int status = summaryStatus(totals);
    if (!senderEnded) {
        // The far end holds a write up: the sender cannot be destroyed under it, so the process
        // ends here and the system closes the port.
        std::fprintf(stderr, "serial_monitor: the far end is not reading; port closed at exit\n");
        std::fflush(stdout);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

int runMonitor(const MonitorOptions& options) {
    if (!standardStreamsOpen()) {
        return 1;
    }

    // Ctrl-C also ends the settle wait and the DTR pulse.
    const io::StopSignals signals;
    SerialPortOptions portOptions;
    portOptions.messages = stderr;
    portOptions.endMessageLines = true;
    portOptions.stop = &signals.requested();
    SerialPort port(options.port.c_str(), portOptions);
    if (!port.isAttached()) {
        std::fprintf(stderr, "serial_monitor: cannot open port %s: %s\n", options.port.c_str(),
                     port.failureReason().c_str());
        return 1;
    }
    if (!signals.requested()) {
        std::fprintf(stderr, "serial_monitor: %s attached, running %u s\n", options.port.c_str(),
                     static_cast<unsigned>(options.seconds));
    }
    if (options.pulseDtrMs && !signals.requested()) {
        const bool pulsed = port.pulseDtr(*options.pulseDtrMs);
        if (!signals.requested()) {
            std::fprintf(stderr, "serial_monitor: DTR pulse of %u ms %s\n",
                         static_cast<unsigned>(*options.pulseDtrMs), pulsed ? "made" : "failed");
        }
    }

    io::WatchedInput input(0);
    Sender sender([&port](const char* bytes, std::uint32_t n) { return port.send(bytes, n); });
    const auto deadline = ReceiveClock::now() + std::chrono::seconds(options.seconds);
    const MonitorRun run =
        monitor(port, signals, input, sender, deadline, options.hex, stdout, stderr);
    return summarize(run, options.hex, input, sender);
}
