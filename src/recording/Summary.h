// A summary of a recording's values in flat levels of buckets: per word position the least and
// greatest value of every bucket of 2^WORD_SHIFT blocks (any column count merges its series from
// them), for the command line's column count a finer level of its series where its buckets are
// smaller, and per word position exact sums over buckets of 2^SUM_SHIFT blocks. A range merges
// each of its buckets once; a bucket is 1000 bytes at the word level, so an answer over the
// whole of 10^7 blocks merges 10 MB in vector code.
#pragma once

#include <cstdint>
#include <vector>

#include "SampleBlock.h"
#include "Statistics.h"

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
    // A stored entry: DATA_WORDS lo values, then DATA_WORDS hi values, biased as the lanes.
    static constexpr std::size_t ENTRY = 2 * DATA_WORDS;

    WordLanes() { clear(); }
    void clear();
    void add(const SampleBlock& block);
    // From a block's 512 bytes as read (data words big-endian).
    void addBytes(const std::uint8_t* bytes);
    // The same, adding each word to sum[w] and its square to squares[w]; the block's words.
    std::size_t addBytes(const std::uint8_t* bytes, std::uint32_t* sum, std::uint64_t* squares);
    void merge(const WordLanes& other);
    void mergeEntry(const std::int16_t* entry);
    void store(std::int16_t* entry) const;
    // Word w to series w % columns.
    void mergeInto(unsigned columns, SeriesRange& range) const;
    void mergeInto(unsigned columns, std::uint16_t* lo, std::uint16_t* hi) const;
    // Word w's least and greatest value; false where it saw none.
    bool word(std::size_t w, std::uint16_t& lo, std::uint16_t& hi) const;

  private:
    alignas(32) std::int16_t lo_[DATA_WORDS];
    alignas(32) std::int16_t hi_[DATA_WORDS];
};

// Blocks read from the file added up per word position, for ranges the sum level does not hold.
class TotalsReader {
  public:
    // Adds to totals[0..DATA_WORDS), which outlive the reader.
    explicit TotalsReader(SeriesSums* totals) : totals_(totals) { reset(); }
    void add(const SampleBlock& block);
    // From a block's 512 bytes as read.
    void addBytes(const std::uint8_t* bytes);
    // Adds what was read since to the totals.
    void finish();

  private:
    void reset();

    SeriesSums* totals_;
    WordLanes lanes_;
    alignas(32) std::uint32_t sum_[DATA_WORDS];
    alignas(32) std::uint64_t squares_[DATA_WORDS];
    std::uint32_t wordsSeen_[DATA_WORDS + 1];
    std::uint32_t blocks_ = 0;
};

// Samples a block holds at `columns` words a sample time (the last one may be partial).
constexpr std::size_t rowsOf(const SampleBlock& block, unsigned columns) {
    const std::size_t words = block.count < DATA_WORDS ? block.count : DATA_WORDS;
    return (words + columns - 1) / columns;
}

class Summary {
  public:
    // 1000 bytes a word bucket and 3500 a sum bucket: 1.4 bytes a block, 0.27 % of the file.
    static constexpr unsigned WORD_SHIFT = 10;
    static constexpr unsigned SUM_SHIFT = 13;
    // Where a second writer may start: a multiple of every level's bucket.
    static constexpr std::uint64_t ALIGN = std::uint64_t{1} << SUM_SHIFT;

    // The bucket of the series level for `columns`: 2^shift blocks, at least 10 * columns, so
    // that its 4 bytes a series stay below 0.08 % of the recording. The bins of /api/data are
    // laid out on it for every column count.
    static unsigned bucketShiftFor(unsigned columns);

    // `columns`: the command line's, which gets a series level where it is finer than the words'.
    explicit Summary(unsigned columns);
    Summary(const Summary&) = delete;
    Summary& operator=(const Summary&) = delete;

    unsigned columns() const { return columns_; }
    std::uint64_t blocks() const { return blocks_; }
    bool hasSeriesLevel() const { return shift_ < WORD_SHIFT; }
    unsigned seriesShift() const { return shift_; }
    // The finest level whose buckets answer `columns`.
    unsigned fineShift(unsigned columns) const {
        return columns == columns_ && hasSeriesLevel() ? shift_ : WORD_SHIFT;
    }

    // Takes blocks in order from block `from` (a multiple of ALIGN, or the summary's end) on.
    // Writers of disjoint runs may work at once on a summary sized for them (resize()).
    class Writer {
      public:
        Writer(Summary& summary, std::uint64_t from);
        void add(const SampleBlock& block);
        // From the block's 512 bytes as read (data words big-endian).
        void addBytes(const std::uint8_t* bytes);
        // Stores the buckets begun so far, so that queries see every block taken.
        void flush();
        std::uint64_t at() const { return at_; }

      private:
        friend class Summary;
        void endBlock(std::size_t words);
        void storeWords(const WordLanes& lanes, std::uint64_t bucket);
        void storeSums(std::uint64_t bucket);

        Summary* summary_;
        std::uint64_t at_;
        WordLanes unit_;   // the current bucket of the finest level
        WordLanes words_;  // the current word bucket, where the series level is finer
        alignas(32) std::uint32_t sum_[DATA_WORDS];
        alignas(32) std::uint64_t squares_[DATA_WORDS];
        std::uint32_t wordsSeen_[DATA_WORDS + 1];  // blocks by their count of words
    };

    // Sizes every level for `blocks` blocks, so that writers neither grow nor move them.
    void resize(std::uint64_t blocks);
    // Appends the next block of the recording (after the blocks of `tail`, see adopt());
    // queries see it after flush().
    void add(const SampleBlock& block);
    void flush();
    // The writer that took the recording's last blocks, for the blocks that follow.
    void adopt(const Writer& tail);

    // Merges buckets [from, to] (inclusive) of the series level, word level, or sum level.
    void querySeries(std::uint64_t from, std::uint64_t to, SeriesRange& range) const;
    void queryWords(std::uint64_t from, std::uint64_t to, WordLanes& lanes) const;
    void querySums(std::uint64_t from, std::uint64_t to, SeriesSums* totals) const;

    // Bytes held, for the memory budget.
    std::uint64_t bytes() const;

  private:
    unsigned columns_;
    unsigned shift_;
    std::uint64_t blocks_ = 0;
    Writer tail_;
    // series_: per bucket columns lo values, then columns hi values.
    std::vector<std::uint16_t> series_;
    std::vector<std::int16_t> words_;  // WordLanes entries
    // Per sum bucket and word position: samples, sum and sum of squares (2^13 blocks of 65535
    // fit 32 bits, their squares 46).
    std::vector<std::uint16_t> sumCount_;
    std::vector<std::uint32_t> sum_;
    std::vector<std::uint64_t> sumSquares_;
};
