// serial_monitor: opens a serial port, optionally pulses DTR, sends what arrives on standard
// input and prints what arrives from the port, for a given time. Status goes to standard error,
// so standard output carries only the port's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct MonitorOptions {
    std::string port;
    std::uint32_t seconds = 10;
    std::optional<std::uint32_t> pulseDtrMs;
    bool hex = false;  // received bytes as hex pairs
};

// Runs the monitor: standard output or input closed fails at once, before the port is touched.
// It ends at the time limit, on Ctrl-C or SIGTERM (also during the settle wait and the DTR
// pulse), or when the port is lost (status 1), and says what was sent, received, left unsent
// and left unread; a run that could not send all of its input ends with status 1 too. When the
// far end holds the last write up, the process ends here and the system closes the port.
int runMonitor(const MonitorOptions& options);

// The program: the command line, then runMonitor. Status 2 on a usage error.
int runSerialMonitor(int argc, const char* const* argv);
