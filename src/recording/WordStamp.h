// When a sample was taken, as the viewer, plot and find place it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The time of data word `word` of a block, in microseconds since 2000 as blockStamp64: the
// block's samples (rows of `columns` words) spread evenly over sampleSpread, as the viewer and
// plot place them. `nextStamp` is the stamp of the block after, if any.
std::int64_t wordStamp(std::int64_t stamp, std::uint16_t count, std::optional<std::int64_t> next,
                       std::int64_t medianUs, std::size_t word, unsigned columns);
