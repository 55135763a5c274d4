// Opens a serial port, optionally pulses DTR, sends what arrives on standard input and prints
// what arrives from the port, for a given time. Status goes to standard error, so standard
// output carries only the port's bytes.
//
//   serial_monitor [--seconds N] [--pulse-dtr MS] [--hex] PORT
//
// One loop waits for the port and standard input together (SerialPort::waitForInput with a
// second input) and takes the port's bytes as they come: a tty drops what is unread when it is
// hung up, so a reader that waited on anything else would lose them. Input goes out as it
// arrives (a line typed at a terminal when Enter is pressed), in small pieces from a thread of
// its own, so a far end that stops reading holds up neither the printing nor the end of the run.
// It ends at the time limit, on Ctrl-C or SIGTERM (also during the settle wait and the DTR
// pulse), or when the port is lost (status 1), and says what was sent, received, left unsent
// and left unread; a run that could not send all of its input ends with status 1 too.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "FileIo.h"
#include "SerialPort.h"
#include "StopSignals.h"
#include "Version.h"

namespace {

constexpr const char* kUsage =
    "usage: serial_monitor [--seconds N] [--pulse-dtr MS] [--hex] PORT\n"
    "  PORT            device name: /dev/ttyUSB0 on Linux, COM5 or COM10 on Windows\n"
    "  --seconds N     how long to run (default 10)\n"
    "  --pulse-dtr MS  raise DTR for MS milliseconds after opening\n"
    "  --hex           print received bytes as hex instead of raw\n"
    "  --version       print the version and exit\n";

// Small enough that a piece in flight ends soon on a live line; the run's end waits for it.
constexpr std::size_t kPiece = 64;
// The longest single wait: a stop request that lands just before a wait, or while the sending
// thread has the signal, is seen within it.
constexpr std::uint32_t kLongestWaitMs = 50;
constexpr auto kLastPieceGrace = std::chrono::milliseconds(200);
// Input is left unread while this much waits to go out, so a stalled port bounds the memory.
constexpr std::size_t kMaxBacklog = 1 << 16;
constexpr std::size_t kReceiveSize = 1 << 16;
constexpr auto kInputLookEvery = std::chrono::milliseconds(5);
constexpr std::size_t kInputChunk = 4096;

struct Options {
    const char* port = nullptr;
    std::uint32_t seconds = 10;
    bool pulse = false;
    std::uint32_t pulseMs = 0;
    bool hex = false;
};

int usageError(const char* what, const char* arg) {
    std::fprintf(stderr, "serial_monitor: %s%s%s\n%s", what, arg ? ": " : "", arg ? arg : "",
                 kUsage);
    return 2;
}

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
            options->pulse = options->pulse || arg == "--pulse-dtr";
        } else if (arg == "--hex") {
            options->hex = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (arg == "--version") {
            std::printf("serial_monitor %s\n", blockdump::VERSION);
            return -1;
        } else if (arg.size() > 1 && arg[0] == '-') {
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

// Writes queued input to the port in pieces on a thread of its own: a write blocks for as long
// as the far end does not take the bytes, and the run must still end on time.
class Sender {
  public:
    explicit Sender(SerialPort* port) : port_(port) {
#ifdef _WIN32
        thread_ = std::thread([this] { run(); });
#else
        // The thread starts with Ctrl-C and SIGTERM blocked, so they go to the waiting loop and
        // cut its wait short.
        sigset_t stops;
        sigset_t previous;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stops, &previous);
        thread_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
#endif
    }
    ~Sender() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void queue(const char* bytes, std::size_t count) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            pending_.append(bytes, count);
        }
        wake_.notify_one();
    }

    // Stops after the piece in flight, if it ends within the grace; true when it did.
    bool finish() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        std::unique_lock<std::mutex> lock(mutex_);
        const bool ended = done_.wait_for(lock, kLastPieceGrace, [this] { return finished_; });
        lock.unlock();
        if (ended) {
            thread_.join();
        }
        return ended;
    }

    bool failed() const {
        return failed_;
    }
    std::size_t backlog() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return pending_.size();
    }
    std::uint64_t sent() const {
        return sent_;
    }
    // Bytes taken from input that did not go out: queued, and the piece in flight, if any.
    std::uint64_t unsent() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return pending_.size() + inFlight_;
    }

  private:
    void run() {
        std::string piece;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_ || failed_) {
                break;
            }
            const std::size_t n = std::min(pending_.size(), kPiece);
            piece.assign(pending_, 0, n);
            pending_.erase(0, n);
            inFlight_ = n;
            lock.unlock();
            const bool ok = port_->send(piece.data(), static_cast<std::uint32_t>(n));
            lock.lock();
            if (!ok) {
                // The piece stays counted as unsent.
                failed_ = true;
                break;
            }
            inFlight_ = 0;
            sent_ += n;
        }
        finished_ = true;
        done_.notify_all();
    }

    SerialPort* port_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::string pending_;
    std::size_t inFlight_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// What was left of the input at the end: `bytes` that nothing read, exactly so when `exact`,
// else at least so (a pipe or terminal that may still bring more).
struct Unread {
    std::uint64_t bytes = 0;
    bool exact = true;
};

// Standard input as it arrives. The loop waits for it beside the port (source()), and reads it
// once the wait says it is ready; without room nothing is watched, so nothing is read.
class Input {
  public:
    enum class State { Open, Ended, Failed };

#ifdef _WIN32
    // A console or pipe read cannot be waited on beside the port, so it runs on a thread that
    // sets an event when it has something; the thread may still be blocked in a read when the
    // program ends, and the process takes it.
    Input() : ready_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
        if (ready_ == nullptr) {
            state_ = State::Failed;
            return;
        }
        std::thread([this] {
            const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            char chunk[kInputChunk];
            for (;;) {
                DWORD got = 0;
                // A console read returns at Enter, a pipe read with whatever is there.
                if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr)) {
                    const DWORD error = GetLastError();
                    end(error == ERROR_BROKEN_PIPE ? State::Ended : State::Failed);
                    return;
                }
                if (got == 0) {
                    end(State::Ended);
                    return;
                }
                const std::lock_guard<std::mutex> lock(mutex_);
                pending_.append(chunk, got);
                SetEvent(ready_);
            }
        }).detach();
    }

    // Watched until what the thread read before its end was taken too.
    SerialPort::OtherInput source(bool room) const {
        return room && !taken_ ? ready_ : SerialPort::NO_OTHER_INPUT;
    }

    bool failed() const {
        return state_ == State::Failed;
    }

    // Takes what the thread read, after a wait found the event set.
    void read(std::string* into) {
        const std::lock_guard<std::mutex> lock(mutex_);
        into->append(pending_);
        pending_.clear();
        if (state_ == State::Open) {
            ResetEvent(ready_);
        } else {
            taken_ = true;
        }
    }

    // What the thread took and the loop did not, and, while the thread reads on, more unknown.
    Unread leftUnread() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return {pending_.size(), state_ == State::Ended};
    }

  private:
    void end(State state) {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_ = state;
        SetEvent(ready_);
    }

    HANDLE ready_;
    std::mutex mutex_;
    std::string pending_;
    std::atomic<State> state_{State::Open};
    bool taken_ = false;  // the loop's alone
#else
    SerialPort::OtherInput source(bool room) const {
        return room && state_ == State::Open ? STDIN_FILENO : SerialPort::NO_OTHER_INPUT;
    }

    bool failed() const {
        return state_ == State::Failed;
    }

    // One read, after a wait found standard input ready.
    void read(std::string* into) {
        char chunk[kInputChunk];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n > 0) {
            into->append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            state_ = State::Ended;
        } else if (errno != EINTR && errno != EAGAIN) {
            state_ = State::Failed;
        }
    }

    // What is left of standard input. A regular file says it without a read; a pipe or a
    // terminal is read for as long as it has something, and is exact only when its end comes.
    Unread leftUnread() {
        if (state_ != State::Open) {
            return {};
        }
        struct stat st {};
        if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
            const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
            if (at >= 0) {
                return {at < st.st_size ? static_cast<std::uint64_t>(st.st_size - at) : 0, true};
            }
        }
        Unread unread{0, false};
        const auto until = std::chrono::steady_clock::now() + kDrainLimit;
        char chunk[1 << 16];
        while (std::chrono::steady_clock::now() < until) {
            // A writer that was held up by the full pipe gets a moment to go on.
            pollfd p{STDIN_FILENO, POLLIN, 0};
            const int ready = poll(&p, 1, kDrainGapMs);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return unread;
            }
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n > 0) {
                unread.bytes += static_cast<std::uint64_t>(n);
            } else if (n == 0) {
                unread.exact = true;
                return unread;
            } else if (errno != EINTR) {
                return unread;
            }
        }
        return unread;
    }

  private:
    static constexpr int kDrainGapMs = 10;
    static constexpr auto kDrainLimit = std::chrono::milliseconds(100);
    State state_ = State::Open;
#endif
};

std::uint32_t millisecondsUntil(std::chrono::steady_clock::time_point now,
                                std::chrono::steady_clock::time_point then) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
    return static_cast<std::uint32_t>(std::clamp<long long>(left, 1, kLongestWaitMs));
}

bool printReceived(const char* bytes, std::size_t count, bool hex) {
    if (!hex) {
        return std::fwrite(bytes, 1, count, stdout) == count && std::fflush(stdout) == 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (std::printf("%02x ", static_cast<unsigned char>(bytes[i])) < 0) {
            return false;
        }
    }
    return std::fflush(stdout) == 0;
}

// How the loop ended.
struct Run {
    const char* ended = "time limit reached";
    int status = 0;
    std::uint64_t received = 0;
};

// Prints the port's bytes and sends standard input's until the time limit, a stop, a loss or a
// failure.
Run monitor(SerialPort& port, const Options& options, const io::StopSignals& signals, Input& input,
            Sender& sender) {
    Run run;
    std::string arrived;
    const auto incoming = std::make_unique<char[]>(kReceiveSize);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.seconds);
    auto nextInputLook = std::chrono::steady_clock::now();
    for (;;) {
        if (signals.signal() != 0) {
            run.ended = signals.signal() == SIGINT ? "interrupted" : "terminated";
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        if (sender.failed()) {
            run.ended = "writing to the port failed";
            run.status = 1;
            break;
        }
        if (input.failed()) {
            run.ended = "reading standard input failed";
            run.status = 1;
            break;
        }
        const int n = port.receive(incoming.get(), static_cast<std::uint32_t>(kReceiveSize));
        if (n > 0) {
            if (!printReceived(incoming.get(), static_cast<std::size_t>(n), options.hex)) {
                std::fprintf(stderr, "serial_monitor: writing to standard output failed: %s\n",
                             std::strerror(errno));
                run.ended = "standard output failed";
                run.status = 1;
                break;
            }
            run.received += static_cast<std::uint64_t>(n);
        } else if (!port.isAttached()) {
            // Every queued byte was read before the loss shows.
            run.ended = "port lost";
            run.status = 1;
            break;
        }
        // While the port streams, input is looked at now and then, without waiting: each look
        // is a call that slows the reading.
        if (n > 0 && now < nextInputLook) {
            continue;
        }
        nextInputLook = now + kInputLookEvery;
        const std::uint32_t wait = n > 0 ? 0 : millisecondsUntil(now, deadline);
        const bool room = sender.backlog() < kMaxBacklog;
        if (port.waitForInput(wait, input.source(room)).other) {
            input.read(&arrived);
            if (!arrived.empty()) {
                sender.queue(arrived.data(), arrived.size());
                arrived.clear();
            }
        }
    }
    return run;
}

// Ends the sending and says what the run did; the status the program ends with.
int summarize(Run run, const Options& options, Input& input, Sender& sender) {
    int status = run.status;
    if (options.hex && run.received > 0) {
        // The hex pairs end their line before the summary.
        if (std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0) {
            status = 1;
        }
    }
    const bool senderEnded = sender.finish();
    const std::uint64_t unsent = sender.unsent();
    const Unread unread = input.leftUnread();
    std::fprintf(stderr, "serial_monitor: %s; sent %llu bytes, received %llu bytes", run.ended,
                 static_cast<unsigned long long>(sender.sent()),
                 static_cast<unsigned long long>(run.received));
    if (unsent > 0) {
        std::fprintf(stderr, ", %llu bytes not sent", static_cast<unsigned long long>(unsent));
    }
    if (unread.bytes > 0) {
        std::fprintf(stderr, ", %s%llu bytes of input left unread", unread.exact ? "" : "at least ",
                     static_cast<unsigned long long>(unread.bytes));
    }
    std::fputc('\n', stderr);
    if (unsent > 0 || unread.bytes > 0) {
        status = 1;
    }
    if (!senderEnded) {
        // The far end holds a write up: the object cannot be destroyed under it, so the process
        // ends here and the system closes the port.
        std::fprintf(stderr, "serial_monitor: the far end is not reading; port closed at exit\n");
        std::fflush(stdout);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = parse(argc, argv, &options); status != 0) {
        return status < 0 ? 0 : status;
    }

    // A closed standard output would leave nowhere for the port's bytes to go.
    if (!io::descriptorOpen(1)) {
        std::fprintf(stderr, "serial_monitor: cannot write standard output: %s\n",
                     std::strerror(EBADF));
        return 1;
    }
    // Nor would a closed standard input leave anything to send; the port is left untouched.
    if (!io::descriptorOpen(0)) {
        std::fprintf(stderr, "serial_monitor: cannot read standard input: %s\n",
                     std::strerror(EBADF));
        return 1;
    }

    // Ctrl-C also ends the settle wait and the DTR pulse.
    const io::StopSignals signals;
    SerialPortOptions portOptions;
    portOptions.messages = stderr;
    portOptions.endMessageLines = true;
    portOptions.stop = &signals.requested();
    SerialPort port(options.port, portOptions);
    if (!port.isAttached()) {
        std::fprintf(stderr, "serial_monitor: cannot open port %s: %s\n", options.port,
                     port.failureReason().c_str());
        return 1;
    }
    if (!signals.requested()) {
        std::fprintf(stderr, "serial_monitor: %s attached, running %u s\n", options.port,
                     static_cast<unsigned>(options.seconds));
    }
    if (options.pulse && !signals.requested()) {
        const bool pulsed = port.pulseDtr(options.pulseMs);
        if (!signals.requested()) {
            std::fprintf(stderr, "serial_monitor: DTR pulse of %u ms %s\n",
                         static_cast<unsigned>(options.pulseMs), pulsed ? "made" : "failed");
        }
    }

    Input input;
    Sender sender(&port);
    const Run run = monitor(port, options, signals, input, sender);
    return summarize(run, options, input, sender);
}
