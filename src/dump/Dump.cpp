/*
 * Prints a banner and then the text of each block in a recording. The loop reads a block's bytes,
 * decodes them and has formatNextBlock write straight into space reserved in the output, while the
 * counter carries the block number and last stamp along. The output object and the input buffer
 * are static, so two runs must not overlap.
 */
#include "Dump.h"

#include <cstdint>
#include <cstring>

#include "BlockText.h"
#include "LocalTimeCache.h"
#include "SampleBlock.h"
#include "TextOutput.h"

namespace {

// 64 KiB: kept off the stack, set up before main.
TextOutput output;

int outputFailed(const TextOutput& output) {
    std::fprintf(stderr, "blockdump: cannot write output: %s\n", std::strerror(output.error()));
    return DUMP_FAILED;
}

}  // namespace

int runDump(std::FILE* out, const char* path) {
    output.reset(out, "output");

    char banner[64];
    std::snprintf(banner, sizeof banner, "Hello World!\nblock size %d\n",
                  static_cast<int>(BLOCK_SIZE));
    output.put(banner);

    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        // This message is part of the output, not of stderr; the status is DUMP_FAILED whether or
        // not it can be written.
        output.put("failed to open file\n");
        return output.finish() ? DUMP_FAILED : outputFailed(output);
    }

    // Large reads: the default stdio buffer of a few KiB costs a system call every few blocks.
    static char inputBuffer[128 * 1024];
    // setvbuf has to come before the first read, and its buffer has to last until fclose.
    std::setvbuf(in, inputBuffer, _IOFBF, sizeof inputBuffer);

    std::uint8_t bytes[BLOCK_SIZE];
    char timeText[TIME_TEXT_SIZE];
    LocalTimeCache clock;
    BlockCounter counter;
    bool readFailed = false;

    // feof turns true only after a read has met the end, so a file of whole blocks takes one more
    // fread, which returns 0 and reaches the continue.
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
        output.commit(
            formatNextBlock(output.reserve(MAX_BLOCK_TEXT), counter, block, timeText, timeLength));
    }
    std::fclose(in);

    // The message follows the blocks printed before the error.
    if (readFailed) {
        output.put("failed to read file\n");
    }
    if (!output.finish()) {
        return outputFailed(output);
    }
    return readFailed ? DUMP_FAILED : DUMP_OK;
}
