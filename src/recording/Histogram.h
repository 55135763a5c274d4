// The histogram of one series over a range of blocks, the one implementation behind
// `blocktool histogram`, the viewer's /api/histogram and Recording.histogram: every sample's raw
// 16-bit value counted exactly in a table of 65,536, the table then mapped to the bins. The bins
// are numpy's `histogram`'s: edges as its linspace makes them, bin i holding
// edge[i] <= x < edge[i + 1] and the last also x == edge[bins].
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::uint64_t HISTOGRAM_BINS_MAX = 1'000'000;
inline constexpr unsigned HISTOGRAM_BINS_DEFAULT = 10;  // numpy's

// The reason a number of bins is refused; nothing for 1 to HISTOGRAM_BINS_MAX.
std::optional<std::string> checkHistogramBins(std::uint64_t bins);

// The outer edges of the bins, as --range LO..HI gives them.
struct ValueRange {
    double lo = 0;
    double hi = 0;
};
// The reason a range is refused: an edge that is not finite, LO above HI, or HI - LO past the
// largest double.
std::optional<std::string> checkValueRange(const ValueRange& range);
// "LO..HI" of two decimal numbers as checkValueRange allows (e.g. "-5..1e3"); the reason
// otherwise.
std::optional<std::string> parseValueRange(const std::string& text, ValueRange& out);

// A count for each raw value, 512 KiB: kept on the heap, off a thread's stack.
using ValueTable = std::array<std::uint64_t, 65536>;

// How many samples of each raw value one series (word w to series w % columns) holds.
class ValueCounts {
  public:
    ValueCounts(unsigned columns, unsigned column)
        : columns_(columns), column_(column), counts_(std::make_unique<ValueTable>()) {}
    // A block's 512 bytes as read.
    void addBlock(const std::uint8_t* bytes);
    // Blocks one after another, `n` of them.
    void addBlocks(const std::uint8_t* blocks, std::size_t n);
    const ValueTable& counts() const { return *counts_; }

  private:
    unsigned columns_;
    unsigned column_;
    std::unique_ptr<ValueTable> counts_;  // zeroed by make_unique
};

// The edges of `bins` equal bins over [lo, hi] as numpy's linspace(lo, hi, bins + 1) makes them:
// edge i = lo + i * ((hi - lo) / bins), the last exactly hi.
std::vector<double> binEdges(double lo, double hi, unsigned bins);

// Equal edges widened by 0.5 each way, as numpy's histogram widens them.
ValueRange widened(ValueRange range);
// The outer edges numpy's histogram takes: `range` where given, else the least and greatest
// value counted (0 and 1 where there is none), widened.
ValueRange histogramRange(const ValueTable& counts, const std::optional<ValueRange>& range);

// The bin of each raw value from `from` to `to` under `edges` (ascending): index v - from, the
// number of bins (edges.size() - 1) for a value outside them.
std::vector<std::uint32_t> valueBins(const std::vector<double>& edges, std::uint16_t from,
                                     std::uint16_t to);

struct Histogram {
    std::vector<double> lo;  // the bins' edges, lo[i + 1] == hi[i]
    std::vector<double> hi;
    std::vector<std::uint64_t> count;
};
// `bins` as checkHistogramBins allows.
Histogram histogram(const ValueTable& counts, unsigned bins,
                    const std::optional<ValueRange>& range);

// `blocktool histogram`'s CSV: "lo,hi,count" and a row a bin, the edges as the shortest text
// that reads back as the same double.
std::string histogramCsv(const Histogram& h);
// {"lo":[...],"hi":[...],"count":[...]} (newline included), the answer of /api/histogram.
std::string histogramJson(const Histogram& h);
