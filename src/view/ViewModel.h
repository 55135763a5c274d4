// What the viewer knows about its recording: the block count, the median interval, where the
// gaps, backward steps and overruns are, and a min/max summary per column count. It answers
// /api/data from these, reading the file itself only for narrow ranges and ragged ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "BlockFile.h"
#include "Summary.h"

// The bins of one /api/data answer, series-major.
struct DataBins {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    unsigned columns = 0;
    std::vector<std::int64_t> timeUs;
    std::vector<std::uint64_t> block;  // of the bin's first sample
    std::vector<std::uint32_t> word;   // that sample's first word in its block
    std::vector<std::uint16_t> lo;     // [series * bins + bin]
    std::vector<std::uint16_t> hi;     // lo > hi: no sample
    std::vector<bool> gap;
    std::vector<bool> overrun;
    std::size_t bins() const { return timeUs.size(); }
};

// Blocks [first, second] of one bin.
using BlockSpan = std::pair<std::uint64_t, std::uint64_t>;

inline constexpr unsigned MAX_DATA_WIDTH = 10000;
// Most blocks an answer reads from the file for bins finer than the summary's buckets.
inline constexpr std::uint64_t DIRECT_LIMIT = 1 << 16;

class ViewModel {
  public:
    // Opens FILE and makes the first pass with the summary for `columns`; false with errno set
    // when FILE cannot be opened or read. `progress` (may be empty) is told the bytes done.
    bool open(const std::string& path, unsigned columns,
              std::function<void(std::uint64_t done, std::uint64_t total)> progress = {});

    // Takes in what was appended since (follow mode). False, with shortenedTo() set, when the
    // file has fewer blocks than before: the view then starts again from what is there.
    bool update();

    std::uint64_t blocks() const;
    std::optional<std::uint64_t> shortenedTo() const;
    // The first `limit` blocks with overruns.
    std::vector<std::uint64_t> overruns(std::size_t limit) const;

    // Bins over blocks [first, last] (clipped to the recording) at most `width` of them.
    // False where the file could not be read.
    bool data(std::uint64_t first, std::uint64_t last, unsigned columns, unsigned width,
              DataBins& out);

    // The bytes the model keeps, for the memory budget.
    std::uint64_t bytes() const;

  private:
    struct State {
        std::uint64_t blocks = 0;
        std::uint64_t medianBlocks = 0;  // blocks when the median was found
        std::int64_t median = 0;
        std::int64_t lastStamp = 0;
        std::vector<std::uint64_t> breaks;  // blocks after a gap or a backward step
        std::vector<std::uint64_t> overruns;
        std::map<unsigned, std::shared_ptr<Summary>> summaries;
    };

    bool build(unsigned columns, State& out,
               const std::function<void(std::uint64_t, std::uint64_t)>& progress) const;
    std::shared_ptr<const Summary> summaryFor(unsigned columns);
    bool readRange(std::uint64_t a, std::uint64_t b, unsigned columns, SeriesRange& range) const;
    bool narrow(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
                unsigned width, DataBins& out) const;
    bool wide(const State& s, const Summary& summary, std::uint64_t first, std::uint64_t last,
              unsigned width, DataBins& out) const;
    // Every bin's values from one sequential read of blocks [first, last].
    bool readBins(std::uint64_t first, std::uint64_t last, unsigned columns,
                  const std::vector<BlockSpan>& bins, DataBins& out) const;
    // The values of blocks [a, b] from the summary's buckets wholly inside and the file for the
    // ragged ends, added to `range`.
    bool summaryBin(const Summary& summary, std::uint64_t a, std::uint64_t b,
                    SeriesRange& range) const;

    std::string path_;
    unsigned defaultColumns_ = 3;
    BlockFile file_;
    std::mutex buildLock_;  // one pass or update at a time
    mutable std::shared_mutex stateLock_;
    State state_;
    std::optional<std::uint64_t> shortenedTo_;
};
