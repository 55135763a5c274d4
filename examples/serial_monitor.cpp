// Opens a serial port, optionally pulses DTR, sends what arrives on standard input and prints
// what arrives from the port, for a given time. Status goes to standard error, so standard
// output carries only the port's bytes.
//
//   serial_monitor [--seconds N] [--pulse-dtr MS] [--hex] PORT

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "SerialPort.h"

namespace {

// Relays bytes between the standard streams and a serial port until a deadline. parse fills
// Options, main opens the port and makes any requested DTR pulse, and only then starts
// InputReader. From there a single loop takes pending input, sends it, and prints what the port
// received. The reader thread and the loop share just a buffer behind a mutex and an atomic
// failure flag.
constexpr const char* kUsage =
    "usage: serial_monitor [--seconds N] [--pulse-dtr MS] [--hex] PORT\n"
    "  PORT            device name: /dev/ttyUSB0 on Linux, COM5 or \\\\.\\COM10 on Windows\n"
    "  --seconds N     how long to run (default 10)\n"
    "  --pulse-dtr MS  raise DTR for MS milliseconds after opening\n"
    "  --hex           print received bytes as hex instead of raw\n";

// pulse is separate from pulseMs so that "--pulse-dtr 0" still counts as a request for a pulse.
struct Options {
    const char* port = nullptr;
    std::uint32_t seconds = 10;
    bool pulse = false;
    std::uint32_t pulseMs = 0;
    bool hex = false;
};

// Returns the exit status, so parse can report and return in one statement. A null arg drops the
// colon and the argument from the message.
int usageError(const char* what, const char* arg) {
    std::fprintf(stderr, "serial_monitor: %s%s%s\n%s", what, arg ? ": " : "", arg ? arg : "",
                 kUsage);
    return 2;
}

// The whole text must be one unsigned decimal number. "12x" fails because parsing stops at the x,
// "-1" because no sign is accepted, and 4294967296 because it is out of range. *value may already
// have been written when this returns false, as with "12x".
bool parseCount(const char* text, std::uint32_t* value) {
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, *value);
    return ec == std::errc() && ptr == end && ptr != text;
}

// 0 when parsed, otherwise the exit status for the error already reported.
int parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--seconds" || arg == "--pulse-dtr") {
            if (i + 1 == argc) {
                return usageError("missing value after", argv[i]);
            }
            std::uint32_t* target = arg == "--seconds" ? &options->seconds : &options->pulseMs;
            if (!parseCount(argv[++i], target)) {
                return usageError("not a count of 0 to 4294967295", argv[i]);
            }
            // arg still views the option's name here, although i has moved on to its value.
            options->pulse = options->pulse || arg == "--pulse-dtr";
        } else if (arg == "--hex") {
            options->hex = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // A negative status means stop without an error; main turns it into exit status 0.
            return -1;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The size test lets a lone "-" through as a port name.
            return usageError("unknown option", argv[i]);
        } else if (options->port != nullptr) {
            return usageError("more than one port given", argv[i]);
        } else {
            options->port = argv[i];
        }
    }
    if (options->port == nullptr) {
        return usageError("no port given", nullptr);
    }
    return 0;
}

// Standard input is read on its own thread, since a blocking read of it cannot be polled
// portably. The thread may still be blocked in a read when main returns, so what it shares
// stays alive as long as it does.
class InputReader {
  public:
    InputReader() : shared_(std::make_shared<Shared>()) {
        std::thread([shared = shared_] { run(*shared); }).detach();
    }

    // Appends to the caller's string and empties the buffer under one lock, so each byte is handed
    // over once and in order.
    void take(std::string* into) {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        into->append(shared_->pending);
        shared_->pending.clear();
    }
    // Needs no lock, since the flag is atomic.
    bool failed() const { return shared_->failed; }

  private:
    struct Shared {
        std::mutex mutex;
        std::string pending;
        std::atomic<bool> failed{false};
    };

    static void run(Shared& shared) {
        char chunk[256];
        for (;;) {
            const std::size_t n = std::fread(chunk, 1, sizeof chunk, stdin);
            if (n > 0) {
                const std::lock_guard<std::mutex> lock(shared.mutex);
                shared.pending.append(chunk, n);
            }
            // A short count means end of input or an error, and ferror tells which. The bytes of
            // that last chunk were stored first: 300 bytes of input arrive as 256 and then 44.
            if (n < sizeof chunk) {
                shared.failed = std::ferror(stdin) != 0;
                return;
            }
        }
    }

    std::shared_ptr<Shared> shared_;
};

// Flushes on every call, so received bytes show up at once even when standard output is a pipe.
bool printReceived(const char* bytes, std::size_t count, bool hex) {
    if (!hex) {
        return std::fwrite(bytes, 1, count, stdout) == count && std::fflush(stdout) == 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Without the cast, a byte of 0xff would print as ffffffff where char is signed.
        if (std::printf("%02x ", static_cast<unsigned char>(bytes[i])) < 0) {
            return false;
        }
    }
    return std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parse(argc, argv, &options); status != 0) {
        return status < 0 ? 0 : status;
    }

    SerialPort port(options.port);
    // Set-up messages go to standard output without a newline; end the line before ours.
    std::fflush(stdout);
    if (!port.isAttached()) {
        std::fprintf(stderr, "\nserial_monitor: %s is not attached\n", options.port);
        return 1;
    }
    std::fprintf(stderr, "serial_monitor: %s attached, running %u s\n", options.port,
                 static_cast<unsigned>(options.seconds));
    if (options.pulse) {
        const bool pulsed = port.pulseDtr(options.pulseMs);
        std::fprintf(stderr, "serial_monitor: DTR pulse of %u ms %s\n",
                     static_cast<unsigned>(options.pulseMs), pulsed ? "made" : "failed");
    }

    // Created only once the port is attached, so a failed open consumes no standard input.
    InputReader input;
    std::string outgoing;
    char incoming[512];
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    // Counted from here, so the time spent opening the port and pulsing DTR does not shorten the
    // run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        input.take(&outgoing);
        if (!outgoing.empty()) {
            if (!port.send(outgoing.data(), static_cast<std::uint32_t>(outgoing.size()))) {
                std::fprintf(stderr, "serial_monitor: writing %zu bytes to %s failed\n",
                             outgoing.size(), options.port);
                return 1;
            }
            sent += outgoing.size();
            // Cleared only after a successful send, because take appends: bytes left here would go
            // out again on the next pass.
            outgoing.clear();
        }
        const int n = port.receive(incoming, sizeof incoming);
        if (n > 0) {
            if (!printReceived(incoming, static_cast<std::size_t>(n), options.hex)) {
                std::fprintf(stderr, "serial_monitor: writing to standard output failed: %s\n",
                             std::strerror(errno));
                return 1;
            }
            received += static_cast<std::uint64_t>(n);
        } else {
            // Sleeps only when nothing was received, so a burst is drained at up to 512 bytes a
            // pass without pauses. A negative result is handled like an empty queue, and the loop
            // runs on to the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Checked after the loop, so a read error on standard input does not cut short what the port
    // is still delivering. The end of input does not stop the loop either.
    if (input.failed()) {
        std::fprintf(stderr, "serial_monitor: reading standard input failed\n");
        return 1;
    }
    std::fprintf(stderr, "serial_monitor: sent %llu bytes, received %llu bytes\n",
                 static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received));
    return 0;
}
