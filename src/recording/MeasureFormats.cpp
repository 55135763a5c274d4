/*
 * Builds the answers of the measurements by appending to strings, without a JSON writer, so commas
 * and brackets are placed by hand. Both stats forms turn each series' sums into figures with
 * seriesStats and name the series by its index; a series without samples keeps its entry but has
 * no figures. Real numbers in the JSON and the CSV go through jsonDouble, while the table uses
 * fixed columns.
 */
#include "MeasureFormats.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "Json.h"

std::string jsonDouble(double v) {
    // JSON has no form for NaN or the infinities.
    if (!std::isfinite(v)) {
        return "null";
    }
    // The shortest form of a double takes at most 24 characters, as -2.2250738585072014e-308 does,
    // so the result needs no check for lack of room. to_chars ignores the locale, so the point
    // stays a point, and it writes no terminating zero, hence the string made from the two
    // pointers.
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

std::string statsJson(const std::string& file, std::uint64_t first, std::uint64_t last,
                      unsigned columns, const std::vector<SeriesSums>& series) {
    std::string j = "{\"file\":" + jsonString(file) + ",\"first\":" + std::to_string(first) +
                    ",\"last\":" + std::to_string(last) +
                    ",\"columns\":" + std::to_string(columns) + ",\"series\":[";
    for (std::size_t c = 0; c < series.size(); ++c) {
        const SeriesStats s = seriesStats(series[c]);
        // The comma goes before each object but the first, so the early continue below needs no
        // care for it.
        j += c ? ",{" : "{";
        j += "\"name\":\"v" + std::to_string(c) + "\",\"n\":" + std::to_string(s.n);
        if (s.n == 0) {
            j += ",\"min\":null,\"max\":null,\"mean\":null,\"std\":null,\"rms\":null}";
            continue;
        }
        j += ",\"min\":" + std::to_string(s.min) + ",\"max\":" + std::to_string(s.max);
        j += ",\"mean\":" + jsonDouble(s.mean) + ",\"std\":" + jsonDouble(s.std) +
             ",\"rms\":" + jsonDouble(s.rms) + "}";
    }
    j += "]}\n";
    return j;
}

std::string statsText(const std::string& file, std::uint64_t first, std::uint64_t last,
                      unsigned columns, const std::vector<SeriesSums>& series) {
    char line[256];
    // The name is appended directly, not through the buffer, so a long path is not cut at 256
    // characters.
    std::string t = "file    " + file + "\n";
    std::snprintf(line, sizeof line, "blocks  %llu to %llu, %u series\n",
                  static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
                  columns);
    t += line;
    std::snprintf(line, sizeof line, "%-7s %12s %6s %6s %14s %14s %14s\n", "series", "n", "min",
                  "max", "mean", "std", "rms");
    t += line;
    for (std::size_t c = 0; c < series.size(); ++c) {
        const SeriesStats s = seriesStats(series[c]);
        char name[24];
        std::snprintf(name, sizeof name, "v%zu", c);
        if (s.n == 0) {
            std::snprintf(line, sizeof line, "%-7s %12s %6s %6s %14s %14s %14s\n", name, "0", "-",
                          "-", "-", "-", "-");
        } else {
            // The widths repeat those of the heading and of the row for an empty series; change
            // all three together or the columns no longer line up.
            std::snprintf(line, sizeof line, "%-7s %12llu %6u %6u %14.6f %14.6f %14.6f\n", name,
                          static_cast<unsigned long long>(s.n), s.min, s.max, s.mean, s.std, s.rms);
        }
        t += line;
    }
    return t;
}

std::string spectrumJson(const Spectrum& s) {
    std::string j =
        "{\"first\":" + std::to_string(s.first) + ",\"last\":" + std::to_string(s.last) +
        ",\"column\":" + std::to_string(s.column) + ",\"size\":" + std::to_string(s.size) +
        ",\"rate_hz\":" + jsonDouble(s.rateHz) + ",\"segments\":" + std::to_string(s.segments);
    // Each array starts with its own comma, so it must follow another member. The name is put in
    // unescaped and must be plain text.
    const auto array = [&](const char* name, const std::vector<double>& values) {
        j += ",\"";
        j += name;
        j += "\":[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) {
                j += ',';
            }
            j += jsonDouble(values[i]);
        }
        j += ']';
    };
    array("freq_hz", s.freqHz);
    array("magnitude", s.magnitude);
    j += "}\n";
    return j;
}

std::string spectrumCsv(const Spectrum& s) {
    std::string t = "freq_hz,magnitude\r\n";
    // Both vectors are indexed by k, so magnitude must be at least as long as freqHz.
    for (std::size_t k = 0; k < s.freqHz.size(); ++k) {
        t += jsonDouble(s.freqHz[k]) + "," + jsonDouble(s.magnitude[k]) + "\r\n";
    }
    return t;
}

// The time comes from the caller, since a crossing holds only its place and value; it is ignored
// when there is no crossing.
std::string crossingJson(const std::optional<Crossing>& c, std::int64_t unixUs) {
    if (!c) {
        return "null\n";
    }
    return "{\"block\":" + std::to_string(c->block) + ",\"word\":" + std::to_string(c->word) +
           ",\"time_us\":" + std::to_string(unixUs) + ",\"value\":" + std::to_string(c->value) +
           "}\n";
}
