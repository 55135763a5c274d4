/*
 * Copies bytes from a serial port to a file or standard output until a signal, a byte or time
 * limit, a lost port or a failed write ends the loop. runCapture checks the options first, then
 * opens the port, then the output, so a refusal leaves an existing recording untouched. The signal
 * handler and the loop share one variable, stopSignal, which StopSignals clears before it installs
 * the handler. After the loop the output is synced, closed and summed up on `err`, whatever the
 * reason for stopping. Small wrappers hide the differences between the Windows and POSIX file
 * calls.
 */
#include "Capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "SampleBlock.h"
#include "SerialPort.h"
#include "Status.h"

namespace {

using Clock = std::chrono::steady_clock;

// Long enough to keep an idle capture cheap, short enough that the driver's receive buffer
// (4 KiB and more) cannot fill at 230400 baud (23 bytes a millisecond) between two looks.
constexpr auto kIdle = std::chrono::milliseconds(10);
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// Of a type a signal handler may write; zero means that no stop was asked for.
volatile std::sig_atomic_t stopSignal = 0;

// Stores only the number: the loop in runCapture does the stopping, and tells SIGINT from SIGTERM
// by it.
extern "C" void onStopSignal(int signal) {
    stopSignal = signal;
}

// SIGINT and SIGTERM end the capture, not the process, while it runs.
class StopSignals {
  public:
    StopSignals() {
        // A signal left from an earlier capture in the same process would otherwise end this one
        // at once.
        stopSignal = 0;
        previousInt_ = std::signal(SIGINT, onStopSignal);
        previousTerm_ = std::signal(SIGTERM, onStopSignal);
    }
    ~StopSignals() {
        // SIG_ERR is what signal() returned if installing failed, not a handler to put back, so
        // the default action takes its place.
        std::signal(SIGINT, previousInt_ == SIG_ERR ? SIG_DFL : previousInt_);
        std::signal(SIGTERM, previousTerm_ == SIG_ERR ? SIG_DFL : previousTerm_);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    void (*previousInt_)(int);
    void (*previousTerm_)(int);
};

#ifdef _WIN32
int openFile(const char* name, bool replace) {
    // Without `replace` the open itself fails with EEXIST when the file is there. _O_BINARY keeps
    // Windows from turning each newline byte of the data into two bytes.
    return _open(name, _O_WRONLY | _O_CREAT | _O_BINARY | (replace ? _O_TRUNC : _O_EXCL),
                 _S_IREAD | _S_IWRITE);
}
int writeSome(int fd, const char* bytes, std::size_t n) {
    return _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
int syncFile(int fd) {
    return _commit(fd);
}
int closeFile(int fd) {
    return _close(fd);
}
bool isTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}
#else
int openFile(const char* name, bool replace) {
    return open(name, O_WRONLY | O_CREAT | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL), 0666);
}
int writeSome(int fd, const char* bytes, std::size_t n) {
    // The cap of 2^30 bytes keeps the count returned within an int.
    return static_cast<int>(write(fd, bytes, std::min<std::size_t>(n, 1u << 30)));
}
int syncFile(int fd) {
    return fsync(fd);
}
int closeFile(int fd) {
    return close(fd);
}
bool isTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}
#endif

// Writes all n bytes, however few one call accepts: if 4096 of 16384 go out, the next turn offers
// the remaining 12288. EINTR means a signal came before anything was written, so the same bytes
// are tried again and data already received survives a Ctrl-C. A return of zero counts as failure,
// or the loop might never end.
bool writeAll(int fd, const char* bytes, std::size_t n) {
    while (n > 0) {
        const int done = writeSome(fd, bytes, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// A stat that fails for another reason also reads as absent; the exclusive open in runCapture then
// has the last word.
bool exists(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0;
}

// The output: a file of its own, or standard output for "-".
struct Output {
    std::string name;
    // Stays -1 until runCapture has the output open.
    int fd = -1;
    bool standardOutput = false;
};

int reportFileFailure(std::FILE* err, const char* what, const std::string& name, int error) {
    std::fprintf(err, "blocktool: cannot %s %s: %s\n", what, name.c_str(), std::strerror(error));
    return STATUS_FAILED;
}

void printProgress(std::FILE* err, double seconds, std::uint64_t bytes) {
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    // The carriage return rewrites the same terminal line, and the spaces at the end cover what a
    // longer text left behind. With no newline, the flush is what makes it appear.
    std::fprintf(err, "\rcapturing: %.1f s, %llu bytes, %llu blocks, %.0f bytes/s   ", seconds,
                 static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(bytes / BLOCK_SIZE), rate);
    std::fflush(err);
}

}  // namespace

int runCapture(const CaptureOptions& options, std::FILE* err) {
    Output output;
    output.name = options.file;
    output.standardOutput = options.file == "-";
    // Refused before the port is touched, so an existing recording is never at risk.
    if (!output.standardOutput && !options.force && exists(output.name)) {
        std::fprintf(err, "blocktool: %s already exists; --force replaces it\n",
                     output.name.c_str());
        return STATUS_FAILED;
    }

    if (options.startViewer && output.standardOutput) {
        std::fprintf(err, "blocktool: --view needs a file to watch, not standard output\n");
        return STATUS_USAGE;
    }

    SerialPort port(options.port.c_str());
    // The link's set-up messages go to standard output, some without a newline.
    std::fflush(stdout);
    if (!port.isAttached()) {
        std::fprintf(err, "blocktool: cannot open port %s: it did not attach\n",
                     options.port.c_str());
        return STATUS_FAILED;
    }

    if (output.standardOutput) {
        std::fflush(stdout);
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        // Data goes straight to descriptor 1, past stdio's buffer. The descriptor belongs to the
        // process, so it is not closed at the end. The new name serves the messages only.
        output.fd = 1;
        output.name = "standard output";
    } else {
        // Opened only once the port is attached: a wrong port name then neither leaves an empty
        // file nor, with --force, truncates the old recording.
        output.fd = openFile(output.name.c_str(), options.force);
        if (output.fd < 0) {
            // The file appeared after the check at the top.
            if (errno == EEXIST) {
                std::fprintf(err, "blocktool: %s already exists; --force replaces it\n",
                             output.name.c_str());
                return STATUS_FAILED;
            }
            return reportFileFailure(err, "create", output.name, errno);
        }
    }

    // Until here Ctrl-C still ends the process as usual. Declared before `viewer`, so the viewer
    // is released while the signals are still caught.
    const StopSignals signals;
    // On threads of its own, sharing nothing with the loop below but the file's name.
    const std::shared_ptr<void> viewer =
        options.startViewer ? options.startViewer(output.name) : nullptr;
    if (options.pulseDtrMs && !port.pulseDtr(*options.pulseDtrMs)) {
        std::fprintf(err, "blocktool: the DTR pulse on %s failed; capturing all the same\n",
                     options.port.c_str());
    }

    const bool progress = isTerminal(err);
    const auto start = Clock::now();
    // Without a time limit the deadline is the clock's greatest value, which saves a separate test
    // in the loop.
    const auto deadline =
        options.seconds ? start + std::chrono::seconds(*options.seconds) : Clock::time_point::max();
    auto nextProgress = start + kProgressEvery;
    std::uint64_t total = 0;
    // Set before every break, so the summary always has a reason to print.
    const char* stopped = nullptr;
    int status = STATUS_OK;
    int writeError = 0;
    char buffer[16384];
    for (;;) {
        if (stopSignal != 0) {
            stopped = stopSignal == SIGINT ? "interrupted" : "terminated";
            break;
        }
        if (options.bytes && total >= *options.bytes) {
            stopped = "byte limit reached";
            break;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            stopped = "time limit reached";
            break;
        }
        // Never asks for more than the byte limit leaves: with a limit of 20000, the first full
        // read takes 16384 and the next may take 3616. The check above ensures that room is at
        // least 1.
        std::uint64_t room = sizeof buffer;
        if (options.bytes) {
            room = std::min(room, *options.bytes - total);
        }
        const int n = port.receive(buffer, static_cast<std::uint32_t>(room));
        if (n > 0) {
            if (!writeAll(output.fd, buffer, static_cast<std::size_t>(n))) {
                writeError = errno;
                stopped = "the file could not be written";
                status = STATUS_FAILED;
                break;
            }
            // Only bytes written in full are counted, so a block that failed part way is missing
            // from the total.
            total += static_cast<std::uint64_t>(n);
        } else if (!port.isAttached()) {
            stopped = "port lost";
            status = STATUS_FAILED;
            break;
        } else {
            // Sleeps only when nothing came; while data flows the loop reads again at once.
            std::this_thread::sleep_for(kIdle);
        }
        if (progress && now >= nextProgress) {
            printProgress(err, std::chrono::duration<double>(now - start).count(), total);
            nextProgress = now + kProgressEvery;
        }
    }

    if (writeError != 0) {
        reportFileFailure(err, "write", output.name, writeError);
    }
    // A pipe or terminal has nothing to sync.
    if (syncFile(output.fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EBADF) {
        // Any other error means the data may not have reached the disk, so the capture fails
        // although each write succeeded.
        status = reportFileFailure(err, "sync", output.name, errno);
    }
    if (!output.standardOutput && closeFile(output.fd) != 0) {
        status = reportFileFailure(err, "close", output.name, errno);
    }
    if (progress) {
        printProgress(err, std::chrono::duration<double>(Clock::now() - start).count(), total);
        std::fputc('\n', err);
    }
    std::fprintf(err,
                 "captured %llu bytes to %s: %llu complete blocks, %llu trailing bytes; "
                 "stopped: %s\n",
                 static_cast<unsigned long long>(total), output.name.c_str(),
                 static_cast<unsigned long long>(total / BLOCK_SIZE),
                 static_cast<unsigned long long>(total % BLOCK_SIZE), stopped);
    return status;
}
