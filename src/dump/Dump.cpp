#include "Dump.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "BlockText.h"
#include "LocalTimeCache.h"
#include "SampleBlock.h"

namespace {

// Collects output and hands it to the stream in large pieces; the first failed write is
// remembered and everything after it is dropped, so the run can stop at the next block.
class OutputBuffer {
  public:
    OutputBuffer() = default;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void reset(std::FILE* out) {
        out_ = out;
        error_ = 0;
        end_ = buffer_;
    }

    // Room for one more block's text, flushing first if needed.
    char* reserve() {
        if (static_cast<std::size_t>(end_ - buffer_) + MAX_BLOCK_TEXT > sizeof buffer_) {
            flush();
        }
        return end_;
    }
    void commit(char* end) { end_ = end; }

    void put(const char* text) { commit(reserve() + copy(end_, text)); }

    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

    // Writes what is held and flushes the stream; false if any write failed.
    bool finish() {
        flush();
        if (!failed() && std::fflush(out_) != 0) {
            error_ = errno != 0 ? errno : EIO;
        }
        return !failed();
    }

  private:
    static std::size_t copy(char* to, const char* text) {
        const std::size_t n = std::strlen(text);
        std::memcpy(to, text, n);
        return n;
    }

    void flush() {
        const auto n = static_cast<std::size_t>(end_ - buffer_);
        end_ = buffer_;
        if (n == 0 || failed()) {
            return;
        }
        errno = 0;
        if (std::fwrite(buffer_, 1, n, out_) != n) {
            error_ = errno != 0 ? errno : EIO;
        }
    }

    std::FILE* out_ = nullptr;
    int error_ = 0;
    char* end_ = buffer_;
    char buffer_[64 * 1024];
};

// 64 KiB: kept off the stack, set up before main.
OutputBuffer output;

int outputFailed(const OutputBuffer& output) {
    std::fprintf(stderr, "blockdump: cannot write output: %s\n", std::strerror(output.error()));
    return DUMP_FAILED;
}

}  // namespace

int runDump(std::FILE* out, const char* path) {
    output.reset(out);

    char banner[64];
    std::snprintf(banner, sizeof banner, "Hello World!\nblock size %d\n",
                  static_cast<int>(BLOCK_SIZE));
    output.put(banner);

    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        output.put("failed to open file\n");
        return output.finish() ? DUMP_FAILED : outputFailed(output);
    }

    // Large reads: the default stdio buffer of a few KiB costs a system call every few blocks.
    static char inputBuffer[128 * 1024];
    std::setvbuf(in, inputBuffer, _IOFBF, sizeof inputBuffer);

    std::uint8_t bytes[BLOCK_SIZE];
    char timeText[TIME_TEXT_SIZE];
    LocalTimeCache clock;
    std::int32_t blockNumber = 0;
    std::uint32_t previousStamp = 0;  // the first block's interval is its own stamp
    bool readFailed = false;

    while (!std::feof(in) && !output.failed()) {
        if (std::fread(bytes, BLOCK_SIZE, 1, in) != 1) {
            if (std::ferror(in)) {
                readFailed = true;
                break;
            }
            continue;  // a trailing piece shorter than a block
        }
        const SampleBlock block = decodeBlock(bytes);
        const std::size_t timeLength = clock.format(block.seconds, timeText);
        const std::uint32_t stamp = blockStamp(block);
        output.commit(formatBlockText(output.reserve(), blockNumber, block, timeText, timeLength,
                                      stamp - previousStamp));
        ++blockNumber;
        previousStamp = stamp;
    }
    std::fclose(in);

    if (readFailed) {
        output.put("failed to read file\n");
    }
    if (!output.finish()) {
        return outputFailed(output);
    }
    return readFailed ? DUMP_FAILED : DUMP_OK;
}
