/*
 * Turns a block's seconds into local calendar text, taking the UTC offset and zone name from the
 * platform once per window and computing the rest. format finds the window of a time and, when it
 * is not the one held, has loadWindow sample both ends and try derive against strftime. The
 * outcome is kept as the mode, so a rejected window is not sampled again while the times stay
 * inside it. derive reads the offset and zone that loadWindow stores, so it has no meaning before
 * them. What it cannot give falls to formatBlockTime.
 */
#include "LocalTimeCache.h"

#include <cstring>
#include <ctime>

#include "Calendar.h"
#include "FixedDigits.h"
#include "LocalTime.h"

namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr char WEEKDAYS[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

struct LocalSample {
    std::tm fields;
    std::int64_t utcOffset;
    std::size_t zoneLength;
    char zone[TIME_TEXT_SIZE];
};

bool sampleLocalTime(std::int64_t unixTime, LocalSample& out) {
    if (!localTimeOf(unixTime, out.fields)) {
        return false;
    }
    const std::tm& f = out.fields;
    if (f.tm_sec > 59 || f.tm_mon < 0 || f.tm_mon > 11 || f.tm_mday < 1) {
        return false;  // a leap second, or fields the arithmetic cannot reproduce
    }
    // Reading the local fields as if they were UTC gives a count whose distance from the real Unix
    // time is the offset: 01:00:00 on 1970-01-01 for time 0 gives 3600.
    const std::int64_t localAsUtc =
        daysFromCivil(std::int64_t{f.tm_year} + 1900, static_cast<unsigned>(f.tm_mon) + 1,
                      static_cast<unsigned>(f.tm_mday)) *
            SECONDS_PER_DAY +
        std::int64_t{f.tm_hour} * 3600 + std::int64_t{f.tm_min} * 60 + f.tm_sec;
    out.utcOffset = localAsUtc - unixTime;
    // The leading character tells an empty zone name from a failed strftime.
    char zone[TIME_TEXT_SIZE + 1];
    const std::size_t n = std::strftime(zone, sizeof zone, "|%Z", &out.fields);
    if (n == 0) {
        return false;
    }
    out.zoneLength = n - 1;
    // n counts the bar but not the terminator, so n bytes from behind the bar are the name with
    // its terminator: for "|UTC" n is 4 and the name's length 3.
    std::memcpy(out.zone, zone + 1, n);
    return true;
}

}  // namespace

bool LocalTimeCache::loadWindow(std::int64_t start) {
    LocalSample first;
    LocalSample last;
    if (!sampleLocalTime(start, first) || !sampleLocalTime(start + WINDOW_SECONDS - 1, last)) {
        return false;
    }
    if (first.utcOffset != last.utcOffset || first.fields.tm_isdst != last.fields.tm_isdst ||
        first.zoneLength != last.zoneLength ||
        std::memcmp(first.zone, last.zone, first.zoneLength) != 0) {
        return false;
    }
    // Longer zone names do not fit the text; formatBlockTime gives the fixed text for them.
    constexpr std::size_t fixedPart = sizeof "Sat 2000-01-01 00:00:00 " - 1;
    // The fixed part is 24 characters, which leaves 80 - 1 - 24 = 55 for the zone name; derive
    // does not check the room itself.
    if (first.zoneLength > TIME_TEXT_SIZE - 1 - fixedPart) {
        return false;
    }
    utcOffset_ = first.utcOffset;
    zoneLength_ = first.zoneLength;
    std::memcpy(zone_, first.zone, zoneLength_ + 1);

    // The arithmetic must agree with the platform's own formatting before it is trusted.
    char expected[TIME_TEXT_SIZE];
    const std::size_t n =
        std::strftime(expected, sizeof expected, BLOCK_TIME_FORMAT, &first.fields);
    char derived[TIME_TEXT_SIZE];
    const std::size_t m = derive(start, derived);
    return n != 0 && n == m && std::memcmp(expected, derived, n) == 0;
}

std::size_t LocalTimeCache::derive(std::int64_t unixTime, char* text) const {
    const std::int64_t local = unixTime + utcOffset_;
    const std::int64_t days = floorDiv(local, SECONDS_PER_DAY);
    const auto secondOfDay = static_cast<unsigned>(local - days * SECONDS_PER_DAY);
    const CivilDate date = civilFromDays(days);
    // The year is written as two pairs of digits, so it must have four; 0 sends format to
    // formatBlockTime.
    if (date.year < 1000 || date.year > 9999) {
        return 0;
    }
    const auto year = static_cast<unsigned>(date.year);
    // Day 0 gives index 4, Thu. floorMod keeps the index from going negative: day -5 gives 6, Sat.
    const auto weekday = static_cast<std::size_t>(floorMod(days + 4, 7));  // 1970-01-01: Thu
    char* p = text;
    std::memcpy(p, WEEKDAYS[weekday], 3);
    p[3] = ' ';
    p = putFixedDigits<2>(p + 4, year / 100);
    p = putFixedDigits<2>(p, year % 100);
    *p++ = '-';
    p = putFixedDigits<2>(p, date.month);
    *p++ = '-';
    p = putFixedDigits<2>(p, date.day);
    *p++ = ' ';
    p = putFixedDigits<2>(p, secondOfDay / 3600);
    *p++ = ':';
    p = putFixedDigits<2>(p, secondOfDay / 60 % 60);
    *p++ = ':';
    p = putFixedDigits<2>(p, secondOfDay % 60);
    *p++ = ' ';
    std::memcpy(p, zone_, zoneLength_ + 1);
    return static_cast<std::size_t>(p - text) + zoneLength_;
}

std::size_t LocalTimeCache::format(std::int32_t seconds, char (&text)[TIME_TEXT_SIZE]) {
    const std::int64_t unixTime = unixTimeOf(seconds);
    const std::int64_t start = floorDiv(unixTime, WINDOW_SECONDS) * WINDOW_SECONDS;
    // The Empty test is needed because windowStart_ begins as 0, which is itself the start of a
    // real window.
    if (mode_ == Mode::Empty || start != windowStart_) {
        windowStart_ = start;
        mode_ = loadWindow(start) ? Mode::Derived : Mode::Direct;
    }
    if (mode_ == Mode::Derived) {
        const std::size_t n = derive(unixTime, text);
        if (n != 0) {
            return n;
        }
    }
    return formatBlockTime(seconds, text);
}
