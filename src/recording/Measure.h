// Measurements over a range of blocks, the one implementation behind `blocktool stats`,
// `spectrum` and `find`, the viewer's /api/stats, /api/spectrum and /api/find and the Python
// package: per series (the words as `csv` splits them, word w to series w % columns) the exact
// statistics, the spectrum by Welch's method and the threshold crossings. Each takes blocks as
// their 512 bytes in file order, so any reader can feed it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Analysis.h"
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

// Where a measurement's range lies in a recording of `blocks` blocks: `last` clipped to the last
// block. The reason, for people, when there is no such range (no blocks, first past the end,
// first after last).
std::optional<std::string> clipRange(std::uint64_t blocks, std::uint64_t first,
                                     std::uint64_t& last);
// Whether `column` is one of `columns` series; the reason otherwise.
std::optional<std::string> checkColumn(unsigned columns, std::uint64_t column);

// The answer of stats: one JSON object (newline included), the same from every interface:
// {"file":..,"first":..,"last":..,"columns":..,"series":[{"name":"v0","n":..,"min":..,...},..]}.
std::string statsJson(const std::string& file, std::uint64_t first, std::uint64_t last,
                      unsigned columns, const std::vector<SeriesSums>& series);
// The same as a table for people.
std::string statsText(const std::string& file, std::uint64_t first, std::uint64_t last,
                      unsigned columns, const std::vector<SeriesSums>& series);
// A double as JSON: the shortest text that reads back as the same value.
std::string jsonDouble(double v);

// --- Spectrum -------------------------------------------------------------------------------

inline constexpr unsigned SPECTRUM_SIZE_MIN = 16;
inline constexpr unsigned SPECTRUM_SIZE_MAX = 65536;
inline constexpr unsigned SPECTRUM_SIZE_DEFAULT = 1024;
// Whether this build computes spectra (KissFFT was there when it was built).
bool spectrumAvailable();
// The reason a size is refused; nothing for a power of two in [16, 65536].
std::optional<std::string> checkSpectrumSize(std::uint64_t size);

struct Spectrum {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    unsigned column = 0;
    unsigned size = 0;
    double rateHz = 0;
    std::uint64_t segments = 0;
    std::vector<double> freqHz;     // size / 2 + 1 of them
    std::vector<double> magnitude;  // the same count
    std::string reason;             // non-empty: no spectrum, and why
};

// Welch's method over one series of blocks [first, last]: segments of `size` samples starting
// every size / 2, each with its mean removed and a Hann window applied,
// magnitude[k] = sqrt(mean over segments of |FFT(w x)[k]|^2) / sum(w). The sample rate is the
// series' samples per block over the range's median block interval (the lower median of its own
// intervals); a range where it is not constant (a block whose word count, counts over 250 taken
// as 250, differs from the first's, a backward step, a gap, an interval off that median by more
// than 1 %) or with fewer than `size` samples gets a reason instead. A range of one block takes
// the interval to the next block, judged by the same rules against the recording's median.
class SpectrumAccumulator {
  public:
    // `size` as checkSpectrumSize allows, `column` < `columns`.
    SpectrumAccumulator(unsigned columns, unsigned column, unsigned size);
    ~SpectrumAccumulator();
    SpectrumAccumulator(const SpectrumAccumulator&) = delete;
    SpectrumAccumulator& operator=(const SpectrumAccumulator&) = delete;

    // The blocks of the range in order, block `index` as its 512 bytes.
    void addBlock(std::uint64_t index, const std::uint8_t* bytes);
    // The result; `stampAfter` is the stamp of the block after the range, if any, and
    // `recordingMedianUs` the recording's median interval as info gives it: both for a range of
    // one block, which has no interval of its own.
    Spectrum finish(std::optional<std::int64_t> stampAfter, std::int64_t recordingMedianUs);

  private:
    void segment();
    struct Fft;
    struct FftReturn {
        void operator()(Fft* fft) const;
    };
    // The pool's idle plan of `size`, if any; under its lock.
    static std::unique_ptr<Fft>& idleFft(unsigned size);

    unsigned columns_;
    unsigned column_;
    unsigned size_;
    std::uint64_t blocks_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
    std::size_t firstWords_ = 0;
    std::int64_t lastStamp_ = 0;
    std::string countReason_;
    IntervalStore intervals_;
    std::uint64_t samples_ = 0;
    std::uint64_t segments_ = 0;
    // The last `size` samples, the next one going to ring_[head_]: a segment is the whole ring
    // from head_ on, so the samples are never moved.
    std::vector<double> ring_;
    std::size_t head_ = 0;
    std::vector<double> power_;
    std::unique_ptr<Fft, FftReturn> fft_;  // the plan, its buffers and window, from a pool of them
};

// The answer of /api/spectrum (newline included), and of the Python package.
std::string spectrumJson(const Spectrum& s);
// `blocktool spectrum`'s CSV: "freq_hz,magnitude" and a row a frequency.
std::string spectrumCsv(const Spectrum& s);

// --- Threshold crossings --------------------------------------------------------------------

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

// The time of data word `word` of a block, in microseconds since 2000 as blockStamp64: the
// block's samples (rows of `columns` words) spread evenly over sampleSpread, as the viewer and
// plot place them. `nextStamp` is the stamp of the block after, if any.
std::int64_t wordStamp(std::int64_t stamp, std::uint16_t count, std::optional<std::int64_t> next,
                       std::int64_t medianUs, std::size_t word, unsigned columns);

// Hands blocks [from, to) to `visit` in runs of whole blocks, as BlockFile::scan does; false on a
// read error.
using BlockScan = std::function<bool(
    std::uint64_t from, std::uint64_t to,
    const std::function<void(const std::uint8_t* blocks, std::size_t n)>& visit)>;

// The least and greatest value of the series over blocks [from, to) where known without
// reading them (a summary's buckets), lo > hi where they hold no sample; nothing where unknown.
using SeriesBounds = std::function<std::optional<std::pair<std::uint16_t, std::uint16_t>>(
    std::uint64_t from, std::uint64_t to)>;

// The crossing nearest after (`forward`) or before the sample at (fromBlock, fromWord) in a
// recording of `blocks` blocks: nothing when there is none. False on a read error. Where
// `bounds` tells that a run of blocks lies on one side of the level, it is passed over unread.
bool findNearest(const BlockScan& scan, std::uint64_t blocks, unsigned columns, unsigned column,
                 Threshold threshold, std::uint64_t fromBlock, std::uint64_t fromWord, bool forward,
                 std::optional<Crossing>& out, const SeriesBounds& bounds = {});

// The crossing as /api/find answers it: {"block":..,"word":..,"time_us":..,"value":..} (unix
// microseconds), or null.
std::string crossingJson(const std::optional<Crossing>& c, std::int64_t unixUs);
