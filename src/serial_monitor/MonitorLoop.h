// serial_monitor's loop: prints the port's bytes as they come and hands standard input's to the
// sender, until the time limit, a stop, a loss or a failure. It waits for the port and the input
// together (SerialPort::waitForInput with a second input): a tty drops what is unread when it
// is hung up, so a reader that waited on anything else would lose them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ReceiveLoop.h"

class SerialPort;
class Sender;
namespace io {
class StopSignals;
class WatchedInput;
}  // namespace io

// The longest single wait: a stop request that lands just before a wait, or while the sending
// thread has the signal, is seen within it.
inline constexpr std::uint32_t MONITOR_LONGEST_WAIT_MS = 50;
// Input is left unread while this much waits to go out, so a stalled port bounds the memory.
inline constexpr std::size_t MONITOR_MAX_BACKLOG = 1 << 16;
inline constexpr std::size_t MONITOR_RECEIVE_SIZE = 1 << 16;
// While the port streams, input is looked at this often, without waiting: each look is a call
// that slows the reading.
inline constexpr auto MONITOR_INPUT_LOOK_EVERY = std::chrono::milliseconds(5);

// How the loop ended.
struct MonitorRun {
    const char* ended = "time limit reached";
    int status = 0;
    std::uint64_t received = 0;
};

// The port's bytes go to `out`, raw or as hex pairs ("00 ff "); a failed write there ends the
// run with "standard output failed" (the reason said on `err`).
MonitorRun monitor(SerialPort& port, const io::StopSignals& signals, io::WatchedInput& input,
                   Sender& sender, ReceiveClock::time_point deadline, bool hex, std::FILE* out,
                   std::FILE* err);
