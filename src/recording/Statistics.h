// The exact statistics of a series (n, min, max, mean, std and rms) from sums that merge in any
// order: a block's words as they are read, or a summary's buckets.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "SampleBlock.h"

// An unsigned 128-bit sum: a sum of squares of 16-bit values passes 2^64 after 2^32 of them.
struct Wide128 {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;

    void add(std::uint64_t v) {
        lo += v;
        hi += lo < v ? 1 : 0;
    }
    void add(const Wide128& v) {
        add(v.lo);
        hi += v.hi;
    }
    double toDouble() const;
    bool operator==(const Wide128&) const = default;
};

// Exact partial results of one series (or one word position): merged in any order, they give the
// same sums.
struct SeriesSums {
    std::uint64_t n = 0;
    std::uint16_t min = UINT16_MAX;  // min > max while n is 0
    std::uint16_t max = 0;
    std::uint64_t sum = 0;  // < 2^16 n: exact below 2^48 samples
    Wide128 sumSquares;

    void add(std::uint16_t v) {
        ++n;
        min = v < min ? v : min;
        max = v > max ? v : max;
        sum += v;
        sumSquares.add(std::uint64_t{v} * v);
    }
    void merge(const SeriesSums& other);
    bool operator==(const SeriesSums&) const = default;
};

// What stats reports of a series; mean, std (population) and rms only where n > 0, from the
// exact sums: the variance as (n sumSquares - sum^2) / n^2 with the numerator in integers.
struct SeriesStats {
    std::uint64_t n = 0;
    std::uint16_t min = 0;
    std::uint16_t max = 0;
    double mean = 0;
    double std = 0;
    double rms = 0;
};
SeriesStats seriesStats(const SeriesSums& sums);

// Collects the sums of every word position of the blocks it is given, then hands them out per
// series. Per word position, so that results made elsewhere (a summary's buckets) merge in.
class StatsAccumulator {
  public:
    StatsAccumulator();
    // A block's 512 bytes as read.
    void addBlock(const std::uint8_t* bytes);
    // Sums of word position `word` (< DATA_WORDS) gathered elsewhere.
    void addWordSums(unsigned word, const SeriesSums& sums);
    void merge(const StatsAccumulator& other);
    // The sums of each of `columns` series: word w to series w % columns.
    std::vector<SeriesSums> series(unsigned columns) const;
    std::uint64_t blocks() const { return blocks_; }

  private:
    void flush() const;

    std::uint64_t blocks_ = 0;
    // The lanes of the blocks since the last flush, kept narrow so that the loop over a block's
    // words is vector code; flushed into words_ before a lane's squares could pass 2^64.
    mutable std::uint64_t laneBlocks_ = 0;
    mutable std::array<std::uint64_t, DATA_WORDS + 1> wordsHistogram_{};  // blocks by words used
    mutable std::array<std::uint64_t, DATA_WORDS> laneSum_{};
    mutable std::array<std::uint64_t, DATA_WORDS> laneSquares_{};
    mutable std::array<std::uint16_t, DATA_WORDS> laneMin_{};
    mutable std::array<std::uint16_t, DATA_WORDS> laneMax_{};
    mutable std::array<SeriesSums, DATA_WORDS> words_{};
};
