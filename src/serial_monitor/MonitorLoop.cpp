/*
 * Gives the generic receive loop the monitor's decisions through a MonitorPass. Bytes from the
 * port go through take() to the output, and bytes from the input go through wait() to the Sender,
 * whose own thread writes them to the port. The pass counts received bytes directly in the
 * MonitorRun that monitor() returns, and the loop's ReceiveEnd supplies the reason and status once
 * it is over.
 */
#include "MonitorLoop.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "Sender.h"
#include "SerialPort.h"
#include "StopSignals.h"
#include "WatchedInput.h"

namespace {

bool printReceived(std::FILE* out, const char* bytes, std::size_t count, bool hex) {
    // Flushing after each chunk shows the bytes as they come and brings a write error to light
    // here, not at exit.
    if (!hex) {
        return std::fwrite(bytes, 1, count, out) == count && std::fflush(out) == 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Without the cast a negative char would be widened with its sign, and 0xff would print as
        // "ffffffff".
        if (std::fprintf(out, "%02x ", static_cast<unsigned char>(bytes[i])) < 0) {
            return false;
        }
    }
    return std::fflush(out) == 0;
}

// The monitor's side of the receive loop: the time limit, the sender, the input and the output.
class MonitorPass {
  public:
    MonitorPass(io::WatchedInput& input, Sender& sender, ReceiveClock::time_point deadline,
                bool hex, std::FILE* out, std::FILE* err, MonitorRun& run)
        : input_(input),
          sender_(sender),
          deadline_(deadline),
          hex_(hex),
          out_(out),
          err_(err),
          run_(run) {}

    // The time limit is tested first, so it names the end even if the sender has failed by then;
    // the bytes that failed to go out still count as unsent and make the final status 1.
    ReceiveEnd before(ReceiveClock::time_point now) const {
        if (now >= deadline_) {
            return {"time limit reached", false};
        }
        if (sender_.failed()) {
            return {"writing to the port failed", true};
        }
        if (input_.failed()) {
            return {"reading standard input failed", true};
        }
        return {};
    }
    // The whole buffer may be filled each time, since take() prints everything at once and holds
    // nothing back.
    std::uint32_t room(std::uint32_t size) const { return size; }
    ReceiveEnd take(const char* bytes, std::size_t n) {
        if (!printReceived(out_, bytes, n, hex_)) {
            std::fprintf(err_, "serial_monitor: writing to standard output failed: %s\n",
                         std::strerror(errno));
            return {"standard output failed", true};
        }
        // Counted only after the whole chunk was written, so a chunk whose output failed is not in
        // the total.
        run_.received += n;
        return {};
    }
    // While bytes keep coming this returns at once until the next look is due, then looks with a
    // wait of 0; on a quiet port it waits, within the deadline and the longest single wait.
    void wait(SerialPort& port, ReceiveClock::time_point now, bool received) {
        if (received && now < nextInputLook_) {
            return;
        }
        nextInputLook_ = now + MONITOR_INPUT_LOOK_EVERY;
        const std::uint32_t ms = received ? 0 : waitUntil(now, deadline_, MONITOR_LONGEST_WAIT_MS);
        // The backlog is checked before the read, so one read can still carry it past the limit;
        // after that, input waits until the sender catches up.
        const bool room = sender_.backlog() < MONITOR_MAX_BACKLOG;
        if (port.waitForInput(ms, input_.waitable(room)).other) {
            input_.read(&arrived_);
            if (!arrived_.empty()) {
                sender_.queue(arrived_.data(), arrived_.size());
                arrived_.clear();
            }
        }
    }

  private:
    io::WatchedInput& input_;
    Sender& sender_;
    ReceiveClock::time_point deadline_;
    bool hex_;
    std::FILE* out_;
    std::FILE* err_;
    MonitorRun& run_;
    // Starting at the present makes the first look due at once.
    ReceiveClock::time_point nextInputLook_ = ReceiveClock::now();
    std::string arrived_;
};

}  // namespace

MonitorRun monitor(SerialPort& port, const io::StopSignals& signals, io::WatchedInput& input,
                   Sender& sender, ReceiveClock::time_point deadline, bool hex, std::FILE* out,
                   std::FILE* err) {
    MonitorRun run;
    MonitorPass pass(input, sender, deadline, hex, out, err, run);
    // On the heap, as 64 KiB is a large piece of stack.
    const auto incoming = std::make_unique<char[]>(MONITOR_RECEIVE_SIZE);
    const ReceiveEnd end = receiveUntilEnd(port, signals, incoming.get(),
                                           static_cast<std::uint32_t>(MONITOR_RECEIVE_SIZE), pass);
    run.ended = end.reason;
    run.status = end.failed ? 1 : 0;
    return run;
}
