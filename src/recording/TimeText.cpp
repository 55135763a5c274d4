/*
 * Turns a block stamp into text with integer arithmetic, field by field into the caller's buffer.
 * formatTime() first splits the stamp into whole seconds since 1970 and a microsecond part that is
 * never negative, then branches on the mode. The UTC and local forms share putCalendar(), the
 * local one by passing it seconds already shifted by the zone's offset, while the Unix form writes
 * a sign and a magnitude.
 */
#include "TimeText.h"

#include <cstdio>
#include <ctime>

#include "Calendar.h"
#include "FixedDigits.h"
#include "LocalTime.h"

namespace {

// YYYY-MM-DDTHH:MM:SS.ffffff of a count of seconds since 1970 read as calendar fields.
char* putCalendar(char* p, std::int64_t seconds, std::int64_t micros) {
    // Floor division keeps secondOfDay within 0 to 86399 before 1970 too: seconds = -1 gives day
    // -1 and second 86399, which prints as 1969-12-31T23:59:59.
    const std::int64_t days = floorDiv(seconds, 86'400);
    const std::int64_t secondOfDay = seconds - days * 86'400;
    const CivilDate date = civilFromDays(days);
    std::int64_t year = date.year;
    if (year < 0) {
        *p++ = '-';
        // The digit fields are given unsigned values, so the sign goes out first: year -44 prints
        // as -0044.
        year = -year;
    }
    // Past 9999 the last five digits, as a five-digit field.
    p = year > 9999 ? putFixedDigits<5>(p, static_cast<std::uint64_t>(year % 100'000))
                    : putFixedDigits<4>(p, static_cast<std::uint64_t>(year));
    *p++ = '-';
    p = putFixedDigits<2>(p, date.month);
    *p++ = '-';
    p = putFixedDigits<2>(p, date.day);
    *p++ = 'T';
    p = putFixedDigits<2>(p, static_cast<std::uint64_t>(secondOfDay / 3600));
    *p++ = ':';
    p = putFixedDigits<2>(p, static_cast<std::uint64_t>(secondOfDay / 60 % 60));
    *p++ = ':';
    p = putFixedDigits<2>(p, static_cast<std::uint64_t>(secondOfDay % 60));
    *p++ = '.';
    return putFixedDigits<6>(p, static_cast<std::uint64_t>(micros));
}

}  // namespace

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

std::size_t formatTime(TimeMode mode, std::int64_t stamp64, char* out) {
    const std::int64_t unix = unixMicros(stamp64);
    // Rounds down, so that micros stays within 0 to 999999: -500000 becomes second -1 and 500000
    // micros, a fraction that counts forward from its second as putCalendar() needs.
    const std::int64_t seconds = floorDiv(unix, 1'000'000);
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
            char digits[24];
            const int n = std::snprintf(digits, sizeof digits, "%llu",
                                        static_cast<unsigned long long>(magnitude / 1'000'000));
            for (int i = 0; i < n; ++i) {
                *p++ = digits[i];
            }
            *p++ = '.';
            p = putFixedDigits<6>(p, magnitude % 1'000'000);
            break;
        }
        case TimeMode::Local: {
            std::tm fields;
            // p has not moved from out yet, so a refused time returns length 0.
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
            // The fields are divided out of the magnitude, as a negative offset would give
            // negative hours and minutes: -12600 s gives 3 and 30, printed as -03:30.
            const std::int64_t magnitude = offset < 0 ? -offset : offset;
            *p++ = offset < 0 ? '-' : '+';
            p = putFixedDigits<2>(p, static_cast<std::uint64_t>(magnitude / 3600));
            *p++ = ':';
            p = putFixedDigits<2>(p, static_cast<std::uint64_t>(magnitude / 60 % 60));
            if (magnitude % 60 != 0) {
                *p++ = ':';
                p = putFixedDigits<2>(p, static_cast<std::uint64_t>(magnitude % 60));
            }
            break;
        }
    }
    return static_cast<std::size_t>(p - out);
}

std::string utcText(std::int64_t stamp64) {
    char text[MAX_TIME_TEXT];
    // There is no terminator, so the string needs the length; formatTime() has filled the buffer
    // by the time the constructor copies from it.
    return std::string(text, formatTime(TimeMode::Utc, stamp64, text));
}
