// A block's time as text for tables: ISO 8601 in UTC or local time, or Unix seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SampleBlock.h"

enum class TimeMode { Utc, Local, Unix };

// "utc", "local" or "unix"; nothing for any other name.
std::optional<TimeMode> parseTimeMode(std::string_view name);

// Unix time in microseconds of a block stamp (microseconds since 2000-01-01 UTC).
constexpr std::int64_t unixMicros(std::int64_t stamp64) {
    return stamp64 + EPOCH_2000_OFFSET * 1'000'000;
}

// Longest text formatTime writes, without terminator.
inline constexpr std::size_t MAX_TIME_TEXT = 40;

// Writes the time of `stamp64` at `out` (room for MAX_TIME_TEXT bytes), no terminator, and
// returns its length:
//   Utc    2027-01-01T00:00:00.250000Z   (calendar fields by floor division)
//   Unix   1798761600.250000             (signed, six decimals)
//   Local  2027-01-01T01:00:00.250000+01:00, or nothing where the platform refuses the time.
//          An offset that is not a whole number of minutes prints as +HH:MM:SS.
std::size_t formatTime(TimeMode mode, std::int64_t stamp64, char* out);

// The Utc form of formatTime as a string, for reports.
std::string utcText(std::int64_t stamp64);
