// Blocks chosen by number, 0-based and inclusive at both ends, as --first / --last give them.
#pragma once

#include <cstdint>
#include <optional>

struct BlockRange {
    std::uint64_t first = 0;
    std::optional<std::uint64_t> last;

    bool contains(std::uint64_t block) const { return block >= first && (!last || block <= *last); }
};
