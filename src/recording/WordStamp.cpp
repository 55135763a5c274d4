/*
 * Places a word by its row's share of the block's time spread.
 */
#include "WordStamp.h"

#include <algorithm>

#include "Analysis.h"

std::int64_t wordStamp(std::int64_t stamp, std::uint16_t count, std::optional<std::int64_t> next,
                       std::int64_t medianUs, std::size_t word, unsigned columns) {
    const std::size_t words = std::min<std::size_t>(count, DATA_WORDS);
    const auto rows = static_cast<std::int64_t>((words + columns - 1) / columns);
    if (rows == 0) {
        return stamp;
    }
    const std::int64_t spread =
        sampleSpread(next ? std::optional(*next - stamp) : std::nullopt, medianUs);
    // Multiplies before dividing to keep the fraction: row 1 of 4 over 1000 us gives 250, not 0.
    return stamp + static_cast<std::int64_t>(word / columns) * spread / rows;
}
