// One 512-byte block of a logger recording, and the values derived from it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

inline constexpr std::size_t BLOCK_SIZE = 512;
inline constexpr std::size_t DATA_WORDS = 250;
inline constexpr std::size_t HEADER_SIZE = 12;
static_assert(HEADER_SIZE + 2 * DATA_WORDS == BLOCK_SIZE);

// Unix time of 2000-01-01 00:00:00 UTC, the origin of a block's `seconds`.
inline constexpr std::int64_t EPOCH_2000_OFFSET = 946'684'800;

// Size of the calendar-time text buffer, terminator included.
inline constexpr std::size_t TIME_TEXT_SIZE = 80;

// What formatBlockTime yields when the platform cannot give a local time for a block (its
// localtime refuses the time) or the text would not fit TIME_TEXT_SIZE (a zone name longer
// than 55 characters).
inline constexpr char TIME_UNAVAILABLE[] = "time unavailable";

struct SampleBlock {
    std::uint16_t count = 0;
    std::uint16_t overrun = 0;
    std::int32_t seconds = 0;
    std::int32_t micros = 0;
    std::array<std::uint16_t, DATA_WORDS> data{};
};

// Exchanges the two bytes of the low 16 bits of v; higher bits are dropped.
constexpr std::uint16_t swap16(std::uint32_t v) {
    return static_cast<std::uint16_t>(((v & 0xFFu) << 8) | ((v & 0xFF00u) >> 8));
}

// The one decoder of a block's 16-bit fields, for every pass that reads the bytes themselves:
// the big-endian data word at `word`, data word `w` of the block at `bytes`, and the block's
// `count` (little-endian). Inline, so that loops over the words of mapped bytes stay vector code.
inline std::uint16_t decodeWordAt(const std::uint8_t* word) {
    std::uint16_t x;
    std::memcpy(&x, word, sizeof x);
    if constexpr (std::endian::native == std::endian::little) {
        x = swap16(x);
    }
    return x;
}
inline std::uint16_t decodeWord(const std::uint8_t* bytes, std::size_t w) {
    return decodeWordAt(bytes + HEADER_SIZE + 2 * w);
}
inline std::uint16_t decodeCount(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// Header fields little-endian, data words big-endian, whatever the host's byte order.
SampleBlock decodeBlock(std::span<const std::uint8_t, BLOCK_SIZE> bytes);

// The header fields alone, for a pass that needs no data words; `data` is left as it was.
void decodeHeader(std::span<const std::uint8_t, BLOCK_SIZE> bytes, SampleBlock& block);

// The block's stamp in microseconds, modulo 2^32.
constexpr std::uint32_t blockStamp(const SampleBlock& block) {
    return static_cast<std::uint32_t>(block.seconds) * 1'000'000u +
           static_cast<std::uint32_t>(block.micros);
}

// The block's stamp in microseconds since 2000-01-01 UTC, exact: seconds and micros both signed,
// nothing wrapped. Differences of these are the true intervals between blocks.
constexpr std::int64_t blockStamp64(const SampleBlock& block) {
    return std::int64_t{block.seconds} * 1'000'000 + block.micros;
}

// Writes the local calendar time of `seconds` ("%a %Y-%m-%d %H:%M:%S %Z") into `text`, always
// terminated, and returns its length. One localtime call per use; see LocalTimeCache for runs.
std::size_t formatBlockTime(std::int32_t seconds, char (&text)[TIME_TEXT_SIZE]);

// The inverse of decodeBlock, for programs that write recordings.
void encodeBlock(const SampleBlock& block, std::span<std::uint8_t, BLOCK_SIZE> bytes);
