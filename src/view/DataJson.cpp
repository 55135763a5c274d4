/*
 * Writes a set of bins as one JSON object: the scalars and per-bin arrays, then "min" and "max"
 * with one inner array per series, then the gap and overrun flags. Both entry points share the
 * append functions, which write into one string. With a put function that string is handed on and
 * emptied at each full piece; without one it grows to the whole answer. The streaming form walks
 * the series in groups and fetches the values it does not hold.
 */
#include "DataJson.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "Decimal.h"

namespace {

// The piece handed on at a time.
constexpr std::size_t PIECE = 64 * 1024;

// The bytes being made; handed on whenever a piece is full, when there is somewhere to hand them.
class Out {
  public:
    explicit Out(const DataPut* put) : put_(put) {
        if (put_) {
            s.reserve(PIECE + 64);
        }
    }
    std::string s;

    void check() {
        if (put_ && s.size() >= PIECE) {
            flush();
        }
    }
    bool flush() {
        if (put_ && !s.empty()) {
            // Once put has failed it is not called again, but the text is still dropped, so the
            // string stays small until the caller stops.
            ok_ = ok_ && (*put_)(s.data(), s.size());
            s.clear();
        }
        return ok_;
    }
    bool ok() const { return ok_; }

  private:
    const DataPut* put_;
    bool ok_ = true;
};

template <typename T>
void appendNumber(std::string& s, T v) {
    char digits[24];
    s.append(digits, decimal::putInteger(digits, v) - digits);
}

template <typename T>
void appendArray(Out& out, const char* name, const std::vector<T>& values) {
    std::string& s = out.s;
    s += ",\"";
    s += name;
    s += "\":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) {
            s += ',';
        }
        if constexpr (std::is_same_v<T, bool>) {
            s += values[i] ? "true" : "false";
        } else {
            appendNumber(s, values[i]);
        }
        out.check();
    }
    s += ']';
}

// Series `c`'s array of one section: `values` is d.lo or d.hi; null where a bin holds no sample
// of it (lo above hi).
void appendSeries(Out& out, const DataBins& d, unsigned c,
                  const std::vector<std::uint16_t>& values) {
    std::string& s = out.s;
    const std::size_t bins = d.bins();
    // The value arrays start at series seriesFrom, with `bins` values a series: with seriesFrom 4
    // and 100 bins, series 5 starts at 100.
    const std::size_t base = static_cast<std::size_t>(c - d.seriesFrom) * bins;
    // c counts from the answer's first series, not the group's, so the comma is right across group
    // borders too.
    s += c ? ",[" : "[";
    for (std::size_t i = 0; i < bins; ++i) {
        if (i) {
            s += ',';
        }
        const std::size_t at = base + i;
        if (d.lo[at] > d.hi[at]) {
            s += "null";
        } else {
            char digits[8];
            s.append(digits, decimal::putWord(digits, values[at]) - digits);
        }
        out.check();
    }
    s += ']';
}

void appendHead(Out& out, const DataBins& d, std::uint64_t blocks) {
    std::string& s = out.s;
    s += "{\"first\":";
    appendNumber(s, d.first);
    s += ",\"last\":";
    appendNumber(s, d.last);
    s += ",\"columns\":";
    appendNumber(s, d.columns);
    s += ",\"blocks\":";
    appendNumber(s, blocks);
    appendArray(out, "block", d.block);
    appendArray(out, "word", d.word);
    appendArray(out, "time_us", d.timeUs);
}

void appendTail(Out& out, const DataBins& d) {
    appendArray(out, "gap", d.gap);
    appendArray(out, "overrun", d.overrun);
    out.s += '}';
}

}  // namespace

std::string dataJson(const DataBins& d, std::uint64_t blocks) {
    Out out(nullptr);
    // Twelve bytes per series and bin cover a min and a max of up to five digits, each with its
    // comma.
    out.s.reserve(64 + d.bins() * (20 + 12 * d.columns));
    appendHead(out, d, blocks);
    for (const bool low : {true, false}) {
        out.s += low ? ",\"min\":[" : ",\"max\":[";
        for (unsigned c = 0; c < d.columns; ++c) {
            appendSeries(out, d, c, low ? d.lo : d.hi);
        }
        out.s += ']';
    }
    appendTail(out, d);
    // A member of a local is not moved implicitly; without the move the whole answer would be
    // copied.
    return std::move(out.s);
}

bool writeDataJson(DataBins& d, std::uint64_t blocks, unsigned group, const DataValues& values,
                   const DataPut& put) {
    // A group of 0 would never advance the loop over the series.
    group = std::max(1u, group);
    Out out(&put);
    appendHead(out, d, blocks);
    DataBins other;
    for (const bool low : {true, false}) {
        out.s += low ? ",\"min\":[" : ",\"max\":[";
        for (unsigned from = 0; from < d.columns && out.ok(); from += group) {
            const unsigned to = std::min(d.columns, from + group);
            const DataBins* g = &d;
            // With 10 columns and groups of 4, d serves [0, 4) for "min"; values then makes [4, 8)
            // and [8, 10), and all three groups again for "max". When one group covers every
            // column, d serves both sections and values is not called.
            if (d.seriesFrom != from || d.seriesTo != to) {
                // d's own values are not needed again: what they held goes back at once.
                std::vector<std::uint16_t>().swap(d.lo);
                std::vector<std::uint16_t>().swap(d.hi);
                // An empty range matches no group, so the "max" pass asks values for the first
                // group instead of reading the vectors just freed.
                d.seriesFrom = d.seriesTo = 0;
                if (!values(from, to, other) || other.block != d.block || other.word != d.word ||
                    other.seriesFrom != from || other.seriesTo != to) {
                    return false;
                }
                g = &other;
            }
            for (unsigned c = from; c < to; ++c) {
                appendSeries(out, *g, c, low ? g->lo : g->hi);
            }
        }
        out.s += ']';
    }
    appendTail(out, d);
    return out.flush();
}
