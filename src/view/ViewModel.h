// What the viewer knows about its recording: the block count, the median interval, where the
// gaps, backward steps, overruns and blocks with words are, and the summary of its values. It
// answers /api/data from these, reading the file itself only for narrow ranges and ragged ends,
// and follows the file as it grows, shrinks, is replaced or removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "Analysis.h"
#include "BlockFile.h"
#include "Summary.h"

// The bins of one /api/data answer, series-major.
struct DataBins {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t blocks = 0;  // the recording's when the bins were made
    unsigned columns = 0;
    std::vector<std::int64_t> timeUs;
    std::vector<std::uint64_t> block;  // of the bin's first sample
    std::vector<std::uint32_t> word;   // that sample's first word in its block
    std::vector<std::uint16_t> lo;     // [(series - seriesFrom) * bins + bin]
    std::vector<std::uint16_t> hi;     // lo > hi: no sample
    unsigned seriesFrom = 0;           // lo and hi hold series [seriesFrom, seriesTo)
    unsigned seriesTo = 0;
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
    // Opens FILE and makes the first pass; false with errno set when FILE cannot be opened or
    // read. `columns` gets the finest summary. `progress` (may be empty) is told the bytes done.
    bool open(const std::string& path, unsigned columns,
              std::function<void(std::uint64_t done, std::uint64_t total)> progress = {});

    // Takes in what was appended since. False, with shortenedTo() set, when the file has fewer
    // blocks than before or FILE now names another file: the view then starts again from what
    // is there. A FILE that is gone is reported by removed(), the last state kept.
    bool update();
    // As update(), but first only asks whether anything changed: cheap enough for every request.
    void refresh();

    std::uint64_t blocks() const;
    std::optional<std::uint64_t> shortenedTo() const;
    bool removed() const { return removed_; }
    // The first `limit` blocks with overruns.
    std::vector<std::uint64_t> overruns(std::size_t limit) const;

    // Bins over blocks [first, last] (both clipped to the recording) at most `width` of them.
    // False where the file could not be read.
    bool data(std::uint64_t first, std::uint64_t last, unsigned columns, unsigned width,
              DataBins& out);
    // The same with the values of series [from, to) alone, so that a wide answer can be made a
    // few series at a time; the bins are those of the whole answer.
    bool data(std::uint64_t first, std::uint64_t last, unsigned columns, unsigned width,
              unsigned from, unsigned to, DataBins& out);

    // Per word position (DATA_WORDS of them) the samples, least and greatest value, sum and sum
    // of squares over blocks [first, last] (clipped to the recording), exactly: whole buckets
    // from the summary, the ragged ends from the file. `range` gets the blocks answered for.
    bool wordTotals(std::uint64_t first, std::uint64_t last, std::vector<SeriesSums>& out,
                    BlockSpan* range = nullptr);

    // The model's file, block count and median interval at one moment, for the measurements
    // that read blocks themselves: samples are placed in time by that median, as /api/data does.
    struct Snapshot {
        std::shared_ptr<const BlockFile> file;  // null before open()
        std::uint64_t blocks = 0;
        std::int64_t median = 0;
    };
    Snapshot snapshot() const;

    // The least and greatest value of series `column` (of `columns`) over blocks [from, to) of
    // `file`, lo > hi where there is none, from the summary's word buckets that hold those
    // blocks: exact where from and to are multiples of 2^WORD_SHIFT or to is the recording's
    // end, a wider bound elsewhere. Nothing where `file` is no longer the model's (the model
    // started again from another file) or `to` is past its blocks.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> seriesBounds(const BlockFile& file,
                                                                        unsigned columns,
                                                                        unsigned column,
                                                                        std::uint64_t from,
                                                                        std::uint64_t to) const;

    // The bytes the model keeps, for the memory budget.
    std::uint64_t bytes() const;

    // What the last pass over the file learnt for `blocktool info`: the report of the first
    // `stats.bytes` bytes of the file `identity` names. Nothing before a pass, or where its
    // intervals could not be read back; blocks taken in since leave it as it was.
    struct Report {
        FileIdentity identity;
        RecordingStats stats;
    };
    std::optional<Report> report() const;

  private:
    struct State {
        std::shared_ptr<const BlockFile> file;
        FileIdentity identity;
        std::uint64_t blocks = 0;
        std::uint64_t medianBlocks = 0;  // blocks when the median was found
        std::int64_t median = 0;
        std::int64_t lastStamp = 0;
        std::vector<std::uint64_t> breaks;  // blocks after a gap or a backward step
        std::vector<std::uint64_t> overruns;
        std::vector<std::uint64_t> sampleOverruns;  // those with words
        std::vector<std::uint64_t> hasWords;        // a bit a block: count > 0
        std::shared_ptr<Summary> summary;
        std::optional<RecordingStats> report;  // of the pass, at its size
    };

    bool build(std::shared_ptr<const BlockFile> file, State& out,
               const std::function<void(std::uint64_t, std::uint64_t)>& progress) const;
    // Starts again from the file FILE names now.
    bool rebuild();
    void append(const BlockFile& file, std::uint64_t known, std::uint64_t now);
    bool answer(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
                unsigned width, DataBins& out) const;
    bool totals(const State& s, std::uint64_t first, std::uint64_t last, SeriesSums* out) const;
    bool readRange(const State& s, std::uint64_t a, std::uint64_t b, unsigned columns,
                   SeriesRange& range) const;
    bool narrow(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
                unsigned width, DataBins& out) const;
    bool wide(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
              unsigned width, DataBins& out) const;
    // Every bin's values of series [from, to) from one sequential read of blocks [first, last].
    bool readBins(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
                  unsigned from, unsigned to, const std::vector<BlockSpan>& bins,
                  std::vector<std::uint16_t>& lo, std::vector<std::uint16_t>& hi) const;
    // The values of blocks [a, b] from the summary's buckets wholly inside and the file for the
    // ragged ends, added to `range`.
    bool binRange(const State& s, std::uint64_t a, std::uint64_t b, unsigned columns,
                  SeriesRange& range) const;
    bool seriesRange(const State& s, std::uint64_t a, std::uint64_t b, unsigned columns,
                     SeriesRange& range) const;

    std::string path_;
    unsigned defaultColumns_ = 3;
    std::mutex buildLock_;  // one pass or update at a time
    mutable std::shared_mutex stateLock_;
    State state_;
    std::optional<std::uint64_t> shortenedTo_;
    std::atomic<bool> removed_{false};
};
