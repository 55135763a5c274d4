// The signals that stop a program's run: one place for the capture, the viewer, the monitor and
// the output file that a signal must not leave half written.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace io {

// While one lives, SIGINT and SIGTERM end the program's run, not the process: the handler only
// notes the signal, and the program looks at it between its steps. The handlers that were there
// before come back when it goes. One at a time.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that came (SIGINT or SIGTERM), 0 while none did.
    int signal() const;
    // True once a signal came; lock-free, so the serial link's waits may look at it too
    // (SerialPortOptions::stop).
    const std::atomic<bool>& requested() const;
};

// Points the signals that end a program by default (SIGINT, SIGTERM, and SIGHUP where there is
// one) at `handler`, once: for a clean-up that must run before such an end. A signal the program
// ignores stays ignored; on POSIX systems a program's own handler stays too.
void onTerminatingSignals(void (*handler)(int));

// A thread running `run` that SIGINT and SIGTERM never interrupt, so that they go to the
// program's waiting thread and cut its wait short.
std::thread threadWithoutStopSignals(std::function<void()> run);

}  // namespace io
