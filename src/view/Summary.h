// A multi-resolution min/max summary of a recording's series: level 0 holds, per bucket of
// 2^bucketShift blocks, the least and greatest value of every series; each level above halves
// the count. Any run of whole buckets is answered from O(log n) entries.
#pragma once

#include <cstdint>
#include <vector>

#include "SampleBlock.h"

// The least and greatest value of each series over some samples; lo > hi where none was seen.
struct SeriesRange {
    std::vector<std::uint16_t> lo;
    std::vector<std::uint16_t> hi;

    explicit SeriesRange(unsigned series = 0) : lo(series, UINT16_MAX), hi(series, 0) {}
    void clear();
    bool has(unsigned s) const { return lo[s] <= hi[s]; }
    // Adds the data words of one block, `columns` words a sample time: word w to series w %
    // columns.
    void addBlock(const SampleBlock& block, unsigned columns);
    // Adds the samples of rows [rowFrom, rowTo) of a block.
    void addRows(const SampleBlock& block, unsigned columns, std::size_t rowFrom,
                 std::size_t rowTo);
    void merge(const std::uint16_t* lo, const std::uint16_t* hi);
};

// The least and greatest value at each word position over some blocks, as int16 biased by
// 0x8000 so that the loops over them are vector code with plain signed min/max; series are
// gathered from them once for many blocks.
class WordLanes {
  public:
    WordLanes() { clear(); }
    void clear();
    void add(const SampleBlock& block);
    // From a block's 512 bytes as read (data words big-endian).
    void addBytes(const std::uint8_t* bytes);
    // Word w to series w % columns.
    void mergeInto(unsigned columns, SeriesRange& range) const;

  private:
    alignas(32) std::int16_t lo_[DATA_WORDS];
    alignas(32) std::int16_t hi_[DATA_WORDS];
};

// Samples a block holds at `columns` words a sample time (the last one may be partial).
constexpr std::size_t rowsOf(const SampleBlock& block, unsigned columns) {
    const std::size_t words = block.count < DATA_WORDS ? block.count : DATA_WORDS;
    return (words + columns - 1) / columns;
}

class Summary {
  public:
    // Buckets of 2^shift blocks, at least 10 * columns: 8 bytes a series (both levels' min and
    // max) for every 10 * columns blocks keeps the summary below 0.2 % of the recording.
    static unsigned bucketShiftFor(unsigned columns);

    explicit Summary(unsigned columns);

    unsigned columns() const { return columns_; }
    unsigned bucketShift() const { return shift_; }
    std::uint64_t blocks() const { return blocks_; }

    // Appends the next block of the recording; queries see it after flush().
    void add(const SampleBlock& block);
    // The same from the block's 512 bytes as read (data words big-endian).
    void addBytes(const std::uint8_t* bytes);
    // Room for a recording of `blocks` blocks, so that growing never holds two copies.
    void reserve(std::uint64_t blocks);
    // Appends the summary of the blocks that follow; this one must end at a bucket's end.
    void append(const Summary& next);
    // Stores the recording's last, incomplete bucket so far.
    void flush();

    // Merges buckets [from, to] (inclusive, whole buckets of level 0) into `range`.
    void query(std::uint64_t from, std::uint64_t to, SeriesRange& range) const;

    // Bytes held, for the memory budget.
    std::uint64_t bytes() const;

  private:
    void store(std::uint64_t bucket);
    void propagate(std::uint64_t bucket);

    void endBlock();

    unsigned columns_;
    unsigned shift_;
    std::uint64_t blocks_ = 0;
    WordLanes lanes_;  // the current bucket
    SeriesRange current_;
    // levels_[k]: lo/hi interleaved per entry: columns lo values, then columns hi values.
    std::vector<std::vector<std::uint16_t>> levels_;
};
