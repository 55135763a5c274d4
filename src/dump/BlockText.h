// The text the dump prints for one block, written into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SampleBlock.h"

// Data lines printed for a count: ceil(count / 3), but never past the 250 words of the block.
constexpr std::size_t dataLineCount(std::uint16_t count) {
    const std::size_t lines = (std::size_t{count} + 2) / 3;
    constexpr std::size_t maxLines = (DATA_WORDS + 2) / 3;
    return lines < maxLines ? lines : maxLines;
}

// Longest text of one block: header line with the longest numbers and time text, 83 data lines
// of three four-digit words and one of the last word, and the interval line; plus slack for the
// word writer, which stores eight bytes at a time.
static_assert(DATA_WORDS % 3 == 1);
inline constexpr std::size_t MAX_BLOCK_TEXT =
    sizeof "block 18446744073709551615 seconds -2147483648 micros -2147483648 count 65535 overrun 65535 ()\n" -
    1 + (TIME_TEXT_SIZE - 1) + DATA_WORDS / 3 * sizeof "ffff ffff ffff" + sizeof "ffff" +
    sizeof "microseconds 4294967295\n" - 1 + 8;

// Writes the header line, the data lines and the interval line of `block` at `out`, which must
// have room for MAX_BLOCK_TEXT bytes, and returns the end of the text written (no terminator).
// `interval` is the stamp difference already taken modulo 2^32.
char* formatBlockText(char* out, std::uint64_t blockNumber, const SampleBlock& block,
                      const char* timeText, std::size_t timeLength, std::uint32_t interval);

// Where a run over a recording stands: the number of the next block, in 64 bits so that a file
// of more than 2^31 blocks counts on, and the stamp of the block before it (0 before the first,
// whose interval is its own stamp).
struct BlockCounter {
    std::uint64_t next = 0;
    std::uint32_t previousStamp = 0;
};

// formatBlockText for the next block of a run, which it then counts.
inline char* formatNextBlock(char* out, BlockCounter& counter, const SampleBlock& block,
                             const char* timeText, std::size_t timeLength) {
    const std::uint32_t stamp = blockStamp(block);
    char* end = formatBlockText(out, counter.next, block, timeText, timeLength,
                                stamp - counter.previousStamp);
    ++counter.next;
    counter.previousStamp = stamp;
    return end;
}
