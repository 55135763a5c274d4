// Recordings made from a fuzzer's input, for the targets that need more blocks than an input
// holds: a few bytes choose the shape (how many blocks, regular stamps and counts or the bytes as
// they are), the rest are the blocks' bytes, taken in turn. A short input so reaches ranges of
// thousands of blocks, the regular rates a spectrum needs and the summary's buckets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SampleBlock.h"

namespace fuzzrec {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

// The input read from its front; zeros once it is used up.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint64_t number(unsigned bytes) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            v |= std::uint64_t{byte()} << (8 * i);
        }
        return v;
    }
    const std::uint8_t* rest() const { return data_ + at_; }
    std::size_t restSize() const { return size_ - at_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Up to maxBlocks blocks (up to SHORT unless the shape's bit 7 asks for more), and a trailing
// piece where the shape asks for one. Reads six bytes of shape, then uses what is left of the
// input as the blocks' bytes.
inline constexpr std::size_t SHORT = 1100;  // past one summary word bucket and one find chunk
inline std::vector<std::uint8_t> makeRecording(Input& in, std::size_t maxBlocks) {
    const std::uint64_t chosen = in.number(2);
    const std::uint8_t mode = in.byte();
    const std::size_t blocks =
        chosen % (((mode & 128) ? maxBlocks : std::min(maxBlocks, SHORT)) + 1);
    const auto interval = static_cast<std::int64_t>(in.number(2)) + 1;
    const std::uint8_t count = in.byte();
    const std::size_t trailing = (mode & 8) ? (count % BLOCK_SIZE) : 0;
    const std::uint8_t* bytes = in.rest();
    const std::size_t n = in.restSize();
    std::vector<std::uint8_t> out(blocks * BLOCK_SIZE + trailing, 0);
    if (n > 0) {
        // The bytes in turn, each block starting 7 further on, so that repeats differ.
        std::vector<std::uint8_t> ring(n + BLOCK_SIZE);
        for (std::size_t i = 0; i < ring.size(); ++i) {
            ring[i] = bytes[i % n];
        }
        for (std::size_t at = 0, start = 0; at < out.size(); at += BLOCK_SIZE) {
            std::memcpy(out.data() + at, ring.data() + start,
                        std::min(BLOCK_SIZE, out.size() - at));
            start = (start + BLOCK_SIZE + 7) % n;
        }
    }
    std::int64_t stamp = std::int64_t{1} << 40;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t* block = out.data() + b * BLOCK_SIZE;
        if (mode & 1) {
            // Regular stamps; with bit 4 an occasional step from the block's own bytes.
            const bool odd = (mode & 16) && block[HEADER_SIZE] == 0xFF;
            stamp += odd ? -static_cast<std::int64_t>(block[HEADER_SIZE + 1]) * interval : interval;
            const auto seconds = static_cast<std::int32_t>(stamp / 1'000'000);
            const auto micros = static_cast<std::int32_t>(stamp % 1'000'000);
            std::memcpy(block + 4, &seconds, 4);  // little-endian hosts, as the fuzz build
            std::memcpy(block + 8, &micros, 4);
        }
        if (mode & 2) {
            // One count throughout (past DATA_WORDS too); with bit 5 an occasional other.
            const std::uint16_t c =
                (mode & 32) && block[HEADER_SIZE + 2] == 0xFF ? block[HEADER_SIZE + 3] : count;
            block[0] = static_cast<std::uint8_t>(c);
            block[1] = static_cast<std::uint8_t>((mode & 64) ? 1 : 0);
        } else if (mode & 4) {
            block[1] = 0;  // counts below 256, most of them within DATA_WORDS
        }
    }
    return out;
}

}  // namespace fuzzrec
