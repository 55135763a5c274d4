// The loop of a program that reads the link until it is told to stop: `blocktool capture` and
// serial_monitor. For the project's programs (it takes blockdump::io's stop signals); not one
// of the library's installed headers.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "SerialPort.h"
#include "StopSignals.h"

// How a receive loop ended: the words its summary gives, and whether the run failed.
struct ReceiveEnd {
    const char* reason = nullptr;  // null: the loop goes on
    bool failed = false;
};

using ReceiveClock = std::chrono::steady_clock;

// A wait until `then`: at least 1 ms, so that a loop does not spin, and at most `longestMs`, so
// that a stop request that lands just before a wait is seen within it.
inline std::uint32_t waitUntil(ReceiveClock::time_point now, ReceiveClock::time_point then,
                               std::uint32_t longestMs) {
    if (then <= now) {
        return 1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
    return static_cast<std::uint32_t>(std::clamp<long long>(left, 1, longestMs));
}

// Receives from `port` into `buffer` (`size` bytes) until SIGINT or SIGTERM ("interrupted",
// "terminated"), the port is lost ("port lost", failed) or `pass` ends the run. Each round:
//   pass.before(now): a limit or a failure of the caller's own ends the loop with its reason;
//   up to pass.room(size) bytes are received and given to pass.take(bytes, n), whose reason
//   ends the loop too; the loss shows only once every queued byte was taken;
//   pass.wait(port, now, received): the wait for the next round, if any.
template <class Pass>
ReceiveEnd receiveUntilEnd(SerialPort& port, const io::StopSignals& signals, char* buffer,
                           std::uint32_t size, Pass& pass) {
    for (;;) {
        if (signals.signal() != 0 || signals.requested()) {
            return {signals.signal() == SIGTERM ? "terminated" : "interrupted", false};
        }
        const auto now = ReceiveClock::now();
        if (const ReceiveEnd end = pass.before(now); end.reason != nullptr) {
            return end;
        }
        const int n = port.receive(buffer, pass.room(size));
        if (n > 0) {
            if (const ReceiveEnd end = pass.take(buffer, static_cast<std::size_t>(n));
                end.reason != nullptr) {
                return end;
            }
        } else if (!port.isAttached()) {
            return {"port lost", true};
        }
        pass.wait(port, now, n > 0);
    }
}
