// What one pass over a recording learns about its integrity: sizes, header ranges, overruns and
// the intervals between blocks, with the gaps and backward steps among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "SampleBlock.h"

// A block and the interval from the block before it.
struct BlockInterval {
    std::uint64_t block = 0;
    std::int64_t intervalUs = 0;
};

// How many of the blocks lists keep (their totals count all).
inline constexpr std::size_t LIST_LIMIT = 100;

// An interval is a gap when it is more than one and a half times the median; never when the
// median is not positive.
// Stamp differences stay below 2^53 in magnitude, so the products cannot overflow.
constexpr bool isGap(std::int64_t intervalUs, std::int64_t medianUs) {
    return medianUs > 0 && 2 * intervalUs > 3 * medianUs;
}

// How far a block's samples are spread in time (the rule plot and the viewer share): to the
// next block, unless the next interval is a gap or goes back (or there is none), where the
// median keeps the block from being smeared over it.
constexpr std::int64_t sampleSpread(std::optional<std::int64_t> nextInterval,
                                    std::int64_t medianUs) {
    if (nextInterval && *nextInterval >= 0 && !isGap(*nextInterval, medianUs)) {
        return *nextInterval;
    }
    return medianUs > 0 ? medianUs : 0;
}

// The intervals of a recording in block order, in at most four bytes each plus a bounded
// buffer: values that fit 32 bits are kept in chunks of int32; the larger ones (rare in a
// recording, every one in random data) in a buffer of WIDE_BUFFER values which, once full, is
// written to a temporary file (in the folder TMPDIR names, see io::openTemporary) and read back
// in order when visited. Where no temporary file can
// be made they stay in memory: the results are the same, only the memory bound is lost.
class IntervalStore {
  public:
    static constexpr std::size_t WIDE_BUFFER = 1 << 16;  // 512 KiB

    explicit IntervalStore(std::size_t wideBuffer = WIDE_BUFFER) : wideBuffer_(wideBuffer) {}

    void push(std::int64_t interval);
    std::uint64_t size() const { return size_; }

    // Visits every interval in order.
    template <typename F>
    void forEach(F&& visit) const {
        if (spilled_ == 0) {
            std::size_t at = 0;
            visitChunks(visit, [&] { return wide_[at++]; });
        } else {
            WideReader wide(*this);
            visitChunks(visit, [&] { return wide.next(); });
        }
    }

    // The k-th smallest (0-based) without reordering the store; k < size().
    std::int64_t select(std::uint64_t k) const;
    // The same over the values of several stores together; k below their summed sizes.
    static std::int64_t select(const std::vector<const IntervalStore*>& stores, std::uint64_t k);

    // The errno of a failed read of the temporary file (its values then read as 0); 0 if none.
    int error() const { return error_; }
    // Wide values written to the temporary file so far.
    std::uint64_t spilled() const { return spilled_; }

  private:
    static constexpr std::size_t CHUNK = 1 << 16;
    static constexpr std::int32_t WIDE = INT32_MIN;  // the value is among the wide ones

    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    // The wide values in order: first those in the temporary file, then those in memory.
    class WideReader {
      public:
        explicit WideReader(const IntervalStore& store);
        std::int64_t next() {
            if (fileLeft_ > 0 || at_ < end_) {
                if (at_ == end_) {
                    refill();
                }
                return buffer_[at_++];
            }
            return store_.wide_[memory_++];
        }

      private:
        void refill();

        const IntervalStore& store_;
        std::uint64_t fileLeft_;
        std::unique_ptr<std::int64_t[]> buffer_;
        std::size_t at_ = 0;
        std::size_t end_ = 0;
        std::size_t memory_ = 0;
    };

    template <typename F, typename Wide>
    void visitChunks(F& visit, Wide&& nextWide) const {
        std::uint64_t left = size_;
        for (const auto& chunk : chunks_) {
            const std::size_t n = left < CHUNK ? static_cast<std::size_t>(left) : CHUNK;
            for (std::size_t i = 0; i < n; ++i) {
                const std::int32_t v = chunk[i];
                visit(v == WIDE ? nextWide() : std::int64_t{v});
            }
            left -= n;
        }
    }

    void spill();

    std::vector<std::unique_ptr<std::int32_t[]>> chunks_;
    std::vector<std::int64_t> wide_;  // the wide values not in the file, in order
    std::size_t wideBuffer_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    bool noFile_ = false;  // a temporary file could not be made: wide_ grows instead
    std::uint64_t spilled_ = 0;
    std::uint64_t size_ = 0;
    std::int64_t min_ = 0;  // of the values pushed, where there are any
    std::int64_t max_ = 0;
    mutable int error_ = 0;
};

struct RecordingStats {
    std::uint64_t bytes = 0;
    std::uint64_t blocks = 0;
    std::uint64_t trailingBytes = 0;
    std::int64_t firstStamp = 0;  // stamp64 of block 0, valid when blocks > 0
    std::int64_t lastStamp = 0;
    std::uint16_t countMin = 0;
    std::uint16_t countMax = 0;

    std::uint64_t oversizedBlocks = 0;  // count > DATA_WORDS
    std::optional<std::uint64_t> firstOversized;

    std::uint64_t overrunBlocks = 0;
    std::uint64_t overrunTotal = 0;
    std::uint16_t overrunMax = 0;
    std::optional<std::uint64_t> firstOverrun;

    // Present from two blocks on.
    std::optional<std::int64_t> intervalMin;
    std::optional<std::int64_t> intervalMedian;  // the lower median
    std::optional<std::int64_t> intervalMax;

    std::uint64_t gapBlocks = 0;
    std::vector<BlockInterval> gaps;  // the first LIST_LIMIT
    std::uint64_t backwardBlocks = 0;
    std::vector<BlockInterval> backwards;

    std::int64_t spanUs() const { return blocks >= 2 ? lastStamp - firstStamp : 0; }
    // Whether --check reports the recording as not whole.
    bool hasProblems() const {
        return trailingBytes > 0 || oversizedBlocks > 0 || overrunBlocks > 0 || gapBlocks > 0 ||
               backwardBlocks > 0;
    }
};

// Takes the blocks of one recording in order, then gives its statistics.
class RecordingAnalysis {
  public:
    void add(const SampleBlock& block);
    // Computes the median and the gaps; the sizes come from the reader.
    RecordingStats finish(std::uint64_t bytes, std::uint64_t trailingBytes) const;
    // The same for a recording whose consecutive parts were analysed apart (on threads of their
    // own): parts[k] took the blocks from starts[k] on, every part at least one block.
    static RecordingStats finish(const std::vector<const RecordingAnalysis*>& parts,
                                 const std::vector<std::uint64_t>& starts, std::uint64_t bytes,
                                 std::uint64_t trailingBytes);

    const IntervalStore& intervals() const { return intervals_; }

  private:
    RecordingStats stats_;
    IntervalStore intervals_;
};
