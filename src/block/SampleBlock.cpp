/*
 * Converts between the 512 bytes of a block and a SampleBlock, and turns a block's seconds into
 * local calendar text. decodeBlock and encodeBlock must keep the same layout, a little-endian
 * header followed by big-endian data words. formatBlockTime goes through localTimeOf, and a
 * failure in either the conversion or the formatting ends in the same fixed text.
 */
#include "SampleBlock.h"

#include "LocalTime.h"

#include <cstring>
#include <ctime>
#include <limits>

namespace {

// Each byte is widened before its shift; otherwise it would promote to signed int, and a top byte
// of 0x80 or more would reach the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::size_t copyUnavailable(char (&text)[TIME_TEXT_SIZE]) {
    std::memcpy(text, TIME_UNAVAILABLE, sizeof TIME_UNAVAILABLE);
    return sizeof TIME_UNAVAILABLE - 1;
}

}  // namespace

void decodeHeader(std::span<const std::uint8_t, BLOCK_SIZE> bytes, SampleBlock& block) {
    const std::uint8_t* p = bytes.data();
    block.count = decodeCount(p);
    block.overrun = static_cast<std::uint16_t>(p[2] | p[3] << 8);
    // Two's-complement conversion is defined from C++20 on.
    block.seconds = static_cast<std::int32_t>(le32(p + 4));
    block.micros = static_cast<std::int32_t>(le32(p + 8));
}

SampleBlock decodeBlock(std::span<const std::uint8_t, BLOCK_SIZE> bytes) {
    const std::uint8_t* p = bytes.data();
    SampleBlock block;
    decodeHeader(bytes, block);
    for (std::size_t i = 0; i < DATA_WORDS; ++i) {
        block.data[i] = decodeWord(p, i);
    }
    return block;
}

bool localTimeOf(std::int64_t unixTime, std::tm& fields) {
    // Where time_t has 32 bits, the cast below would change a time past its range, such as 2^31,
    // into another date.
    if (unixTime > std::numeric_limits<std::time_t>::max() ||
        unixTime < std::numeric_limits<std::time_t>::min()) {
        return false;
    }
    const auto t = static_cast<std::time_t>(unixTime);
    const std::tm* local = std::localtime(&t);
    if (local == nullptr) {
        return false;
    }
    // localtime returns a pointer to shared storage that a later call may overwrite, hence the
    // copy.
    fields = *local;
    return true;
}

std::size_t formatBlockTime(std::int32_t seconds, char (&text)[TIME_TEXT_SIZE]) {
    std::tm fields;
    if (!localTimeOf(unixTimeOf(seconds), fields)) {
        return copyUnavailable(text);
    }
    const std::size_t n = std::strftime(text, TIME_TEXT_SIZE, BLOCK_TIME_FORMAT, &fields);
    // After a 0 from strftime the buffer's contents are unspecified, so the fixed text replaces
    // them.
    if (n == 0) {
        return copyUnavailable(text);
    }
    return n;
}

void encodeBlock(const SampleBlock& block, std::span<std::uint8_t, BLOCK_SIZE> bytes) {
    std::uint8_t* p = bytes.data();
    const auto le = [](std::uint8_t* at, std::uint32_t v, int width) {
        for (int i = 0; i < width; ++i) {
            at[i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    le(p, block.count, 2);
    le(p + 2, block.overrun, 2);
    le(p + 4, static_cast<std::uint32_t>(block.seconds), 4);
    le(p + 8, static_cast<std::uint32_t>(block.micros), 4);
    for (std::size_t i = 0; i < DATA_WORDS; ++i) {
        // High byte first: 0x0102 is stored as 01 02.
        p[HEADER_SIZE + 2 * i] = static_cast<std::uint8_t>(block.data[i] >> 8);
        p[HEADER_SIZE + 2 * i + 1] = static_cast<std::uint8_t>(block.data[i]);
    }
}
