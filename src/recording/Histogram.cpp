/*
 * Reduces one series to a count for each raw value and spreads those counts over equal bins.
 * ValueCounts fills the table block by block; histogram() then settles the outer edges, builds the
 * bin edges, maps raw values to bins and adds up the counts. The work after counting depends on
 * the number of bins and possible values, not on the number of samples. histogram() does not check
 * its arguments, so checkHistogramBins and checkValueRange must have accepted them first.
 */
#include "Histogram.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "SampleBlock.h"

namespace {

bool parseNumber(const char* begin, const char* end, double& out) {
    const auto r = std::from_chars(begin, end, out);
    // from_chars stops at the first character it cannot use, so r.ptr == end is what refuses "5x";
    // it also reads "inf" and "nan", which isfinite refuses.
    return begin != end && r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// Needs 32 bytes of room at `s`; the shortest form of a double takes at most 24.
char* putDouble(char* s, double v) {
    return std::to_chars(s, s + 32, v).ptr;
}

}  // namespace

std::optional<std::string> checkHistogramBins(std::uint64_t bins) {
    if (bins < 1 || bins > HISTOGRAM_BINS_MAX) {
        return "bins " + std::to_string(bins) + " is not from 1 to " +
               std::to_string(HISTOGRAM_BINS_MAX);
    }
    return std::nullopt;
}

std::optional<std::string> checkValueRange(const ValueRange& r) {
    if (!std::isfinite(r.lo) || !std::isfinite(r.hi)) {
        return std::string("the range's edges are not finite numbers");
    }
    if (r.lo > r.hi) {
        return std::string("the range's low edge is greater than its high edge");
    }
    // Two finite edges can still be too far apart: -1e308 and 1e308 differ by 2e308, which
    // overflows to infinity and would spoil every edge in binEdges.
    if (!std::isfinite(r.hi - r.lo)) {
        return std::string("the range is wider than a double holds");
    }
    return std::nullopt;
}

std::optional<std::string> parseValueRange(const std::string& text, ValueRange& out) {
    // The first ".." after the first character splits, so "-1..-0.5" and "1...5" read.
    const std::size_t dots = text.size() > 1 ? text.find("..", 1) : std::string::npos;
    ValueRange r;
    // The npos test must come first, as the pointers after it are built from `dots`. "1...5"
    // splits at 1 into "1" and ".5".
    if (dots == std::string::npos || !parseNumber(text.data(), text.data() + dots, r.lo) ||
        !parseNumber(text.data() + dots + 2, text.data() + text.size(), r.hi)) {
        return "expects LO..HI, two numbers, not '" + text + "'";
    }
    if (const auto reason = checkValueRange(r)) {
        return *reason + " in '" + text + "'";
    }
    // Written only once every check has passed, so a refused text leaves the caller's range alone.
    out = r;
    return std::nullopt;
}

void ValueCounts::addBlock(const std::uint8_t* bytes) {
    const std::size_t words = std::min<std::size_t>(decodeCount(bytes), DATA_WORDS);
    // With 3 columns, column 1 takes words 1, 4, 7 and so on. columns_ must be at least 1, or the
    // loop would not advance.
    for (std::size_t w = column_; w < words; w += columns_) {
        ++(*counts_)[decodeWord(bytes, w)];
    }
}

void ValueCounts::addBlocks(const std::uint8_t* blocks, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        addBlock(blocks + i * BLOCK_SIZE);
    }
}

std::vector<double> binEdges(double lo, double hi, unsigned bins) {
    std::vector<double> edges(std::size_t{bins} + 1);
    const double delta = hi - lo;
    const double step = delta / bins;
    for (unsigned i = 0; i <= bins; ++i) {
        // numpy divides first where the step underflows to 0.
        edges[i] = (step == 0 ? i / static_cast<double>(bins) * delta : i * step) + lo;
    }
    // Rounding in bins * step + lo can miss `hi` slightly, which could push the greatest value out
    // of the last bin.
    edges[bins] = hi;
    return edges;
}

ValueRange widened(ValueRange r) {
    if (r.lo == r.hi) {
        r.lo -= 0.5;
        r.hi += 0.5;
    }
    return r;
}

ValueRange histogramRange(const ValueTable& counts, const std::optional<ValueRange>& range) {
    ValueRange r{0, 1};
    if (range) {
        r = *range;
    } else {
        const auto first = std::find_if(counts.begin(), counts.end(), [](auto c) { return c; });
        if (first != counts.end()) {
            const auto last =
                std::find_if(counts.rbegin(), counts.rend(), [](auto c) { return c; });
            r.lo = static_cast<double>(first - counts.begin());
            // A reverse iterator counts from the end: value 0 sits at rend() - 1, which gives
            // index 0.
            r.hi = static_cast<double>(counts.rend() - last - 1);
        }
    }
    return widened(r);
}

std::vector<std::uint32_t> valueBins(const std::vector<double>& edges, std::uint16_t from,
                                     std::uint16_t to) {
    const std::size_t bins = edges.size() - 1;
    std::vector<std::uint32_t> out(std::size_t{to} - from + 1, static_cast<std::uint32_t>(bins));
    // Values and edges both ascend: one walk over the two.
    std::size_t bin = 0;
    // The counter is wider than the values: with `to` at 65535, a 16-bit one would wrap to 0 and
    // never end the loop.
    for (std::uint32_t v = from; v <= to; ++v) {
        const double x = v;
        if (x < edges.front() || x > edges.back()) {
            continue;
        }
        // Steps over bins that hold no whole value. Stopping at the last bin puts x == hi into it:
        // with edges 0, 2.5 and 5, the value 5 lands in bin 1.
        while (bin + 1 < bins && x >= edges[bin + 1]) {
            ++bin;
        }
        out[v - from] = static_cast<std::uint32_t>(bin);
    }
    return out;
}

Histogram histogram(const ValueTable& counts, unsigned bins,
                    const std::optional<ValueRange>& range) {
    const ValueRange r = histogramRange(counts, range);
    const std::vector<double> edges = binEdges(r.lo, r.hi, bins);
    Histogram h;
    h.lo.assign(edges.begin(), edges.end() - 1);
    h.hi.assign(edges.begin() + 1, edges.end());
    h.count.assign(bins, 0);
    // Only the raw values the edges can hold.
    if (r.hi < 0 || r.lo > 65535) {
        return h;
    }
    // Clamped before the cast, since a double outside 16 bits has no defined conversion. A range
    // between two whole numbers is fine: 5.2 to 5.8 gives from 6 and to 5, so valueBins returns an
    // empty vector and the loop below does not run.
    const auto from = static_cast<std::uint16_t>(std::max(0.0, std::ceil(r.lo)));
    const auto to = static_cast<std::uint16_t>(std::min(65535.0, std::floor(r.hi)));
    const std::vector<std::uint32_t> of = valueBins(edges, from, to);
    for (std::uint32_t v = from; v <= to; ++v) {
        if (counts[v] && of[v - from] < bins) {
            h.count[of[v - from]] += counts[v];
        }
    }
    return h;
}

std::string histogramCsv(const Histogram& h) {
    std::string out = "lo,hi,count\r\n";
    out.reserve(out.size() + h.count.size() * 64);
    // Enough for the longest row: two edges of 24 characters, a count of 20 digits, two commas and
    // the row end make 72.
    char row[96];
    for (std::size_t i = 0; i < h.count.size(); ++i) {
        char* s = putDouble(row, h.lo[i]);
        *s++ = ',';
        s = putDouble(s, h.hi[i]);
        *s++ = ',';
        s = std::to_chars(s, row + sizeof row, h.count[i]).ptr;
        *s++ = '\r';
        *s++ = '\n';
        out.append(row, s);
    }
    return out;
}

namespace {

// Serves both the double edges and the 64-bit counts. `name` is written unescaped, and the values
// must be finite, because JSON has no inf or nan.
template <typename T>
void putArray(std::string& out, const char* name, const std::vector<T>& values) {
    out += '"';
    out += name;
    out += "\":[";
    char text[32];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) {
            out += ',';
        }
        out.append(text, std::to_chars(text, text + sizeof text, values[i]).ptr);
    }
    out += ']';
}

}  // namespace

std::string histogramJson(const Histogram& h) {
    std::string out = "{";
    out.reserve(h.count.size() * 64 + 32);
    putArray(out, "lo", h.lo);
    out += ',';
    putArray(out, "hi", h.hi);
    out += ',';
    putArray(out, "count", h.count);
    out += "}\n";
    return out;
}
