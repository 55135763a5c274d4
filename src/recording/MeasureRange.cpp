/*
 * Checks a requested block range and series number before a measurement, returning nothing when
 * they hold and a sentence for people when they do not.
 */
#include "MeasureRange.h"

#include <algorithm>

std::optional<std::string> clipRange(std::uint64_t blocks, std::uint64_t first,
                                     std::uint64_t& last) {
    // Comes first because blocks - 1 below would wrap round at 0.
    if (blocks == 0) {
        return std::string("the recording holds no blocks");
    }
    if (first >= blocks) {
        return "first " + std::to_string(first) + " is past the last block, " +
               std::to_string(blocks - 1);
    }
    if (first > last) {
        return "first " + std::to_string(first) + " is greater than last " + std::to_string(last);
    }
    // With 10 blocks, 4 to 99 becomes 4 to 9. A refused range leaves last as it was.
    last = std::min(last, blocks - 1);
    return std::nullopt;
}

std::optional<std::string> checkColumn(unsigned columns, std::uint64_t column) {
    if (column >= columns) {
        return "column " + std::to_string(column) + " is not one of the " +
               std::to_string(columns) + " series (0 to " + std::to_string(columns - 1) + ")";
    }
    return std::nullopt;
}
