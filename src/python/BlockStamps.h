// The blocks' stamps as the passes over every block read them.
#pragma once

#include <cstdint>

#include "RecordingBytes.h"

// A block's blockStamp64 from its bytes, inline for the passes over every block.
inline std::int64_t stampAt(const std::uint8_t* bytes) {
    const auto le32 = [](const std::uint8_t* p) {
        return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    };
    return std::int64_t{le32(bytes + 4)} * 1'000'000 + le32(bytes + 8);
}

// The lower median of a recording's block intervals, as info gives it; 0 for fewer than two
// blocks.
std::int64_t medianInterval(const RecordingBytes& bytes);
