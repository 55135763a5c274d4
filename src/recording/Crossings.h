// The crossings of a level by one series: the scan that finds them block by block and the
// branch-free form that finds a block's crossings at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "SampleBlock.h"

// A crossing of `level`: upward, from at most it to above it, or downward, from at least it to
// below it.
struct Threshold {
    bool above = true;
    double level = 0;

    bool crosses(std::uint16_t before, std::uint16_t now) const {
        return above ? before <= level && now > level : before >= level && now < level;
    }
    // Whether samples within [lo, hi] all lie on one side, so that none crosses from another.
    bool oneSide(std::uint16_t lo, std::uint16_t hi) const {
        return above ? lo > level || hi <= level : hi < level || lo >= level;
    }
};

struct Crossing {
    std::uint64_t block = 0;
    std::uint32_t word = 0;  // the sample's word in its block
    std::uint16_t value = 0;
};

// Finds the crossings of one series in blocks handed over in order; the first sample it is given
// is not one.
class CrossingScan {
  public:
    CrossingScan(unsigned columns, unsigned column, Threshold threshold)
        : columns_(columns), column_(column), threshold_(threshold) {}
    // Calls found(Crossing) for each crossing of block `index`, in order, while found returns
    // true; false once it has returned false.
    template <typename Found>
    bool addBlock(std::uint64_t index, const std::uint8_t* bytes, Found&& found) {
        const std::size_t words = std::min<std::size_t>(decodeCount(bytes), DATA_WORDS);
        for (std::size_t w = column_; w < words; w += columns_) {
            const std::uint16_t v = decodeWord(bytes, w);
            if (any_ && threshold_.crosses(previous_, v) &&
                !found(Crossing{index, static_cast<std::uint32_t>(w), v})) {
                previous_ = v;
                return false;
            }
            previous_ = v;
            any_ = true;
        }
        return true;
    }

    // The sample before the next one, if any.
    std::optional<std::uint16_t> previous() const {
        return any_ ? std::optional(previous_) : std::nullopt;
    }
    // Blocks passed over end in a sample of this value (or one on the same side of the level).
    void setPrevious(std::uint16_t v) {
        previous_ = v;
        any_ = true;
    }

  private:
    unsigned columns_;
    unsigned column_;
    Threshold threshold_;
    bool any_ = false;
    std::uint16_t previous_ = 0;
};

// A crossing's level as a bound on whole 16-bit samples: upward, from at most `bound` to above
// it; downward, from at least `bound` to below it. `possible` is false for a level no sample
// can cross (outside the samples' range).
struct CrossingBound {
    bool above = true;
    bool possible = false;
    std::uint16_t bound = 0;
};
CrossingBound crossingBound(Threshold threshold);

// The crossings of one series in the block at `bytes`, as the series' sample indices within the
// block (word column + i * columns) written to `rows` (room for DATA_WORDS), in order; their
// number is returned (only counted where `rows` is null). `previous` is the sample before the
// block's first, -1 for none; it is then the block's last sample of the series, where it has one.
// The same crossings as CrossingScan finds, in one pass a block without a branch a sample.
std::size_t crossingRows(const std::uint8_t* bytes, unsigned columns, unsigned column,
                         const CrossingBound& level, std::int32_t& previous, std::uint8_t* rows);
