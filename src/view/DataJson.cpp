#include "DataJson.h"

#include <type_traits>
#include <vector>

#include "Decimal.h"

namespace {

template <typename T>
void appendNumber(std::string& s, T v) {
    char digits[24];
    s.append(digits, decimal::putInteger(digits, v) - digits);
}

template <typename T>
void appendArray(std::string& s, const char* name, const std::vector<T>& values) {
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
    }
    s += ']';
}

// One array a series; null where a bin holds no sample of it (lo above hi).
void appendSeries(std::string& s, const char* name, const DataBins& d,
                  const std::vector<std::uint16_t>& values) {
    const std::size_t bins = d.bins();
    s += ",\"";
    s += name;
    s += "\":[";
    for (unsigned c = 0; c < d.columns; ++c) {
        s += c ? ",[" : "[";
        for (std::size_t i = 0; i < bins; ++i) {
            if (i) {
                s += ',';
            }
            const std::size_t at = c * bins + i;
            if (d.lo[at] > d.hi[at]) {
                s += "null";
            } else {
                char digits[8];
                s.append(digits, decimal::putWord(digits, values[at]) - digits);
            }
        }
        s += ']';
    }
    s += ']';
}

}  // namespace

std::string dataJson(const DataBins& d, std::uint64_t blocks) {
    std::string s;
    s.reserve(64 + d.bins() * (20 + 12 * d.columns));
    s += "{\"first\":";
    appendNumber(s, d.first);
    s += ",\"last\":";
    appendNumber(s, d.last);
    s += ",\"columns\":";
    appendNumber(s, d.columns);
    s += ",\"blocks\":";
    appendNumber(s, blocks);
    appendArray(s, "block", d.block);
    appendArray(s, "word", d.word);
    appendArray(s, "time_us", d.timeUs);
    appendSeries(s, "min", d, d.lo);
    appendSeries(s, "max", d, d.hi);
    appendArray(s, "gap", d.gap);
    appendArray(s, "overrun", d.overrun);
    s += '}';
    return s;
}
