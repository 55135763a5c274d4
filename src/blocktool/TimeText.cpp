/*
 * Turns block stamps into text as UTC, local or Unix time, and converts between calendar dates and
 * day counts from 1970. formatTime() splits a stamp into whole seconds and microseconds, and
 * putCalendar() gets the date through civilFromDays(). Local time also goes the other way, through
 * daysFromCivil(), to find the offset from UTC. Divisions that may meet negative values round
 * down, so times before 1970 need no special case in the calendar.
 */
#include "TimeText.h"

#include <cstdio>
#include <ctime>

#include "LocalTime.h"

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero: floorDiv(-1, 86400) is
// -1, not 0.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Fills from the right and pads with zeros, so 7 in width 2 gives "07". Digits beyond the width
// are dropped.
char* putDigits(char* p, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + width;
}

// YYYY-MM-DDTHH:MM:SS.ffffff of a count of seconds since 1970 read as calendar fields.
char* putCalendar(char* p, std::int64_t seconds, std::int64_t micros) {
    // One second before the epoch gives day -1 and second 86399, which reads 1969-12-31T23:59:59.
    const std::int64_t days = floorDiv(seconds, 86'400);
    const std::int64_t secondOfDay = seconds - days * 86'400;
    std::int64_t year;
    unsigned month;
    unsigned day;
    civilFromDays(days, year, month, day);
    if (year < 0) {
        *p++ = '-';
        year = -year;
    }
    p = putDigits(p, static_cast<std::uint64_t>(year), year > 9999 ? 5 : 4);
    *p++ = '-';
    p = putDigits(p, month, 2);
    *p++ = '-';
    p = putDigits(p, day, 2);
    *p++ = 'T';
    p = putDigits(p, static_cast<std::uint64_t>(secondOfDay / 3600), 2);
    *p++ = ':';
    p = putDigits(p, static_cast<std::uint64_t>(secondOfDay / 60 % 60), 2);
    *p++ = ':';
    p = putDigits(p, static_cast<std::uint64_t>(secondOfDay % 60), 2);
    *p++ = '.';
    return putDigits(p, static_cast<std::uint64_t>(micros), 6);
}

}  // namespace

// Names must match exactly, including case; anything else gives nullopt.
std::optional<TimeMode> parseTimeMode(std::string_view name) {
    if (name == "utc") {
        return TimeMode::Utc;
    }
    if (name == "local") {
        return TimeMode::Local;
    }
    if (name == "unix") {
        return TimeMode::Unix;
    }
    return std::nullopt;
}

// Howard Hinnant's civil-calendar algorithms, valid over the whole int64 day range used here.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so the leap day falls at the end of a year. For 1970-01-01
    // this gives year 1969, era 4, yoe 369 and doy 306, hence doe 135080 and a result of 0.
    year -= month <= 2;
    const std::int64_t era = floorDiv(year, 400);
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

void civilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    days += 719'468;
    // Rounding down keeps doe within 0 to 146096 for days before the era's start too.
    const std::int64_t era = floorDiv(days, 146'097);
    const auto doe = static_cast<unsigned>(days - era * 146'097);
    // The corrections take out the leap days before dividing, so the last day of a leap year is
    // not counted into the next.
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

// Writes no terminating NUL; the caller must use the returned length.
std::size_t formatTime(TimeMode mode, std::int64_t stamp64, char* out) {
    const std::int64_t unix = unixMicros(stamp64);
    const std::int64_t seconds = floorDiv(unix, 1'000'000);
    // Lies within 0 to 999999 even for negative times: -500000 microseconds become second -1 and
    // 500000.
    const std::int64_t micros = unix - seconds * 1'000'000;
    char* p = out;
    switch (mode) {
        case TimeMode::Utc:
            p = putCalendar(p, seconds, micros);
            *p++ = 'Z';
            break;
        case TimeMode::Unix: {
            // Sign and magnitude, so that half a second before the epoch reads -0.500000.
            const std::uint64_t magnitude =
                unix < 0 ? 0 - static_cast<std::uint64_t>(unix) : static_cast<std::uint64_t>(unix);
            if (unix < 0) {
                *p++ = '-';
            }
            // snprintf() adds a NUL, so the digits go through a local buffer and only they are
            // copied.
            char digits[24];
            const int n = std::snprintf(digits, sizeof digits, "%llu",
                                        static_cast<unsigned long long>(magnitude / 1'000'000));
            for (int i = 0; i < n; ++i) {
                *p++ = digits[i];
            }
            *p++ = '.';
            p = putDigits(p, magnitude % 1'000'000, 6);
            break;
        }
        case TimeMode::Local: {
            std::tm fields;
            // If the local time can't be found, nothing is written and the length is 0.
            if (!localTimeOf(seconds, fields)) {
                break;
            }
            // The offset is what the local fields differ from the UTC instant by; this needs no
            // tm_gmtoff, which not every platform has.
            const std::int64_t localSeconds =
                daysFromCivil(std::int64_t{fields.tm_year} + 1900,
                              static_cast<unsigned>(fields.tm_mon + 1),
                              static_cast<unsigned>(fields.tm_mday)) *
                    86'400 +
                fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
            const std::int64_t offset = localSeconds - seconds;
            p = putCalendar(p, localSeconds, micros);
            // The sign is split off first so that hours and minutes are both positive: -12600
            // seconds give -03:30.
            const std::int64_t magnitude = offset < 0 ? -offset : offset;
            *p++ = offset < 0 ? '-' : '+';
            p = putDigits(p, static_cast<std::uint64_t>(magnitude / 3600), 2);
            *p++ = ':';
            p = putDigits(p, static_cast<std::uint64_t>(magnitude / 60 % 60), 2);
            // Some offsets are not whole minutes; 1172 seconds give +00:19:32.
            if (magnitude % 60 != 0) {
                *p++ = ':';
                p = putDigits(p, static_cast<std::uint64_t>(magnitude % 60), 2);
            }
            break;
        }
    }
    return static_cast<std::size_t>(p - out);
}
