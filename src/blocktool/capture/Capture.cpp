#include "Capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "FileIo.h"
#include "ReceiveLoop.h"
#include "SampleBlock.h"
#include "SerialPort.h"
#include "Status.h"
#include "StopSignals.h"

namespace {

using Clock = ReceiveClock;

// The longest single wait for bytes: a stop request that lands just before a wait is seen
// within it, well inside the 0.2 s a user waits for.
constexpr std::uint32_t kLongestWaitMs = 100;
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
constexpr std::uint32_t kBufferSize = 1 << 16;

// Writes all n bytes; `*written` counts those the file took, a failed write's part included.
bool writeAll(int fd, const char* bytes, std::size_t n, std::uint64_t* written) {
    while (n > 0) {
        const int done = io::writeSome(fd, bytes, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            if (done == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        *written += static_cast<std::uint64_t>(done);
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// The output: a file of its own, or standard output for "-".
struct Output {
    std::string name;
    int fd = -1;
    bool standardOutput = false;
    bool created = false;   // made by this run, so removed again if the port fails
    bool replaces = false;  // an existing file, emptied only once the port attached
};

int refuseExisting(std::FILE* err, const std::string& name) {
    std::fprintf(err, "blocktool: %s already exists; --force replaces it\n", name.c_str());
    return STATUS_FAILED;
}

// Makes the output ready before the port is touched, so a path that cannot be written fails at
// once and an existing recording is refused or kept as it is until the port attached.
int prepareOutput(const CaptureOptions& options, std::FILE* err, Output* output) {
    output->name = options.file;
    output->standardOutput = options.file == "-";
    if (output->standardOutput) {
        output->name = "standard output";
        if (!io::descriptorOpen(1)) {
            return io::reportFailure("blocktool", "write", output->name, EBADF, err);
        }
        io::setBinary(stdout);
        output->fd = 1;
        return STATUS_OK;
    }
    if (!options.force && io::exists(output->name)) {
        return refuseExisting(err, output->name);
    }
    output->fd = io::createNewFile(output->name);
    if (output->fd >= 0) {
        output->created = true;
        return STATUS_OK;
    }
    if (errno != EEXIST) {
        return io::reportFailure("blocktool", "create", output->name, errno, err);
    }
    if (!options.force) {
        return refuseExisting(err, output->name);
    }
    output->fd = io::openForWriting(output->name);
    if (output->fd < 0) {
        return io::reportFailure("blocktool", "open", output->name, errno, err);
    }
    output->replaces = true;
    return STATUS_OK;
}

// The port did not attach: a file made for it goes again, an existing one stays as it was.
void abandonOutput(const Output& output) {
    if (output.standardOutput) {
        return;
    }
    io::closeFile(output.fd);
    if (output.created) {
        io::removeFile(output.name);
    }
}

void printProgress(std::FILE* err, double seconds, std::uint64_t bytes) {
    const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    std::fprintf(err, "\rcapturing: %.1f s, %llu bytes, %llu blocks, %.0f bytes/s   ", seconds,
                 static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(bytes / BLOCK_SIZE), rate);
    std::fflush(err);
}

// The port attached: bytes go to the file until a limit, a stop, a loss or a failed write.
struct Transfer {
    std::uint64_t total = 0;
    const char* stopped = nullptr;
    int status = STATUS_OK;
    int writeError = 0;
};

// capture's side of the receive loop: the byte limit, the progress line and the file.
class CapturePass {
  public:
    CapturePass(const CaptureOptions& options, const Output& output, std::FILE* err,
                Clock::time_point start, Transfer& t)
        : options_(options),
          output_(output),
          err_(err),
          start_(start),
          progress_(io::isTerminal(err)),
          deadline_(options.seconds ? start + std::chrono::seconds(*options.seconds)
                                    : Clock::time_point::max()),
          nextProgress_(start + kProgressEvery),
          t_(t) {}

    ReceiveEnd before(Clock::time_point now) {
        if (options_.bytes && t_.total >= *options_.bytes) {
            return {"byte limit reached", false};
        }
        if (now >= deadline_) {
            return {"time limit reached", false};
        }
        if (progress_ && now >= nextProgress_) {
            printProgress(err_, std::chrono::duration<double>(now - start_).count(), t_.total);
            nextProgress_ = now + kProgressEvery;
        }
        return {};
    }
    std::uint32_t room(std::uint32_t size) const {
        return options_.bytes ? static_cast<std::uint32_t>(
                                    std::min<std::uint64_t>(size, *options_.bytes - t_.total))
                              : size;
    }
    ReceiveEnd take(const char* bytes, std::size_t n) {
        if (!writeAll(output_.fd, bytes, n, &t_.total)) {
            t_.writeError = errno;
            return {"the file could not be written", true};
        }
        return {};
    }
    void wait(SerialPort& port, Clock::time_point now, bool received) const {
        if (!received) {
            const auto wake = progress_ ? std::min(deadline_, nextProgress_) : deadline_;
            port.waitForInput(waitUntil(now, wake, kLongestWaitMs));
        }
    }

  private:
    const CaptureOptions& options_;
    const Output& output_;
    std::FILE* err_;
    Clock::time_point start_;
    bool progress_;
    Clock::time_point deadline_;
    Clock::time_point nextProgress_;
    Transfer& t_;
};

Transfer transfer(const CaptureOptions& options, SerialPort& port, const Output& output,
                  const io::StopSignals& signals, std::FILE* err, Clock::time_point start) {
    Transfer t;
    CapturePass pass(options, output, err, start, t);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    const ReceiveEnd end = receiveUntilEnd(port, signals, buffer.get(), kBufferSize, pass);
    t.stopped = end.reason;
    t.status = end.failed ? STATUS_FAILED : STATUS_OK;
    return t;
}

// Ends the output and says what was captured; the status the run ends with.
int finish(const Output& output, const Transfer& t, std::FILE* err, Clock::time_point start) {
    int status = t.status;
    if (t.writeError != 0) {
        io::reportFailure("blocktool", "write", output.name, t.writeError, err);
    }
    // A pipe or terminal has nothing to sync.
    if (io::syncFile(output.fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EBADF) {
        status = io::reportFailure("blocktool", "sync", output.name, errno, err);
    }
    if (!output.standardOutput && io::closeFile(output.fd) != 0) {
        status = io::reportFailure("blocktool", "close", output.name, errno, err);
    }
    if (io::isTerminal(err)) {
        printProgress(err, std::chrono::duration<double>(Clock::now() - start).count(), t.total);
        std::fputc('\n', err);
    }
    std::fprintf(err,
                 "captured %llu bytes to %s: %llu complete blocks, %llu trailing bytes; "
                 "stopped: %s\n",
                 static_cast<unsigned long long>(t.total), output.name.c_str(),
                 static_cast<unsigned long long>(t.total / BLOCK_SIZE),
                 static_cast<unsigned long long>(t.total % BLOCK_SIZE), t.stopped);
    return status;
}

}  // namespace

int runCapture(const CaptureOptions& options, std::FILE* err) {
    Output output;
    if (options.startViewer && options.file == "-") {
        std::fprintf(err, "blocktool: --view needs a file to watch, not standard output\n");
        return STATUS_USAGE;
    }
    if (const int status = prepareOutput(options, err, &output); status != STATUS_OK) {
        return status;
    }

    // From here on a stop request also ends the settle wait and the DTR pulse.
    const io::StopSignals signals;
    SerialPortOptions portOptions;
    portOptions.messages = err;
    portOptions.endMessageLines = true;
    portOptions.stop = &signals.requested();
    SerialPort port(options.port.c_str(), portOptions);
    if (!port.isAttached()) {
        abandonOutput(output);
        std::fprintf(err, "blocktool: cannot open port %s: %s\n", options.port.c_str(),
                     port.failureReason().c_str());
        return STATUS_FAILED;
    }
    if (output.replaces && io::truncateToEmpty(output.fd) != 0) {
        const int error = errno;
        io::closeFile(output.fd);
        return io::reportFailure("blocktool", "write", output.name, error, err);
    }

    // On threads of its own, sharing nothing with the loop below but the file's name.
    const std::shared_ptr<void> viewer =
        options.startViewer ? options.startViewer(output.name) : nullptr;
    if (options.pulseDtrMs && !port.pulseDtr(*options.pulseDtrMs) && !signals.requested()) {
        std::fprintf(err, "blocktool: the DTR pulse on %s failed; capturing all the same\n",
                     options.port.c_str());
    }

    const auto start = Clock::now();
    const Transfer t = transfer(options, port, output, signals, err, start);
    return finish(output, t, err, start);
}
