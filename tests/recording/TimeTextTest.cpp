#include "TimeText.h"

#include "Calendar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TimeZone.h"

namespace {

std::string text(TimeMode mode, std::int64_t stamp) {
    char out[MAX_TIME_TEXT];
    return std::string(out, formatTime(mode, stamp, out));
}

// Counts days by walking the calendar one year and one month at a time: slow, but shares no
// arithmetic with the closed-form conversion under test.
std::int64_t daysByWalking(std::int64_t year, unsigned month, unsigned day) {
    const auto leap = [](std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const unsigned lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::int64_t days = 0;
    for (std::int64_t y = 1970; y < year; ++y) {
        days += leap(y) ? 366 : 365;
    }
    for (std::int64_t y = year; y < 1970; ++y) {
        days -= leap(y) ? 366 : 365;
    }
    for (unsigned m = 1; m < month; ++m) {
        days += lengths[m - 1] + (m == 2 && leap(year) ? 1 : 0);
    }
    return days + day - 1;
}

TEST(CivilCalendar, AgreesWithAWalkOverTheCalendarBothWays) {
    for (std::int64_t year : {1900, 1931, 1969, 1970, 1999, 2000, 2024, 2038, 2068, 2100, 2400}) {
        for (unsigned month = 1; month <= 12; ++month) {
            for (unsigned day : {1u, 28u}) {
                const std::int64_t days = daysByWalking(year, month, day);
                EXPECT_EQ(daysFromCivil(year, month, day), days) << year << "-" << month;
                const CivilDate date = civilFromDays(days);
                EXPECT_EQ(date.year, year);
                EXPECT_EQ(date.month, month);
                EXPECT_EQ(date.day, day);
            }
        }
    }
}

TEST(TimeText, UtcAndUnixForms) {
    struct Case {
        std::int64_t stamp;
        const char* utc;
        const char* unix;
    };
    const Case cases[] = {
        {0, "2000-01-01T00:00:00.000000Z", "946684800.000000"},
        {852'076'800'250'000, "2027-01-01T00:00:00.250000Z", "1798761600.250000"},
        // micros that are negative or a second or more carry into the seconds
        {-1, "1999-12-31T23:59:59.999999Z", "946684799.999999"},
        {-500'000, "1999-12-31T23:59:59.500000Z", "946684799.500000"},
        {-946'684'800'500'000, "1969-12-31T23:59:59.500000Z", "-0.500000"},
        {-946'684'800'000'000, "1970-01-01T00:00:00.000000Z", "0.000000"},
        {60'000'000LL + 2'147'483'647, "2000-01-01T00:36:47.483647Z", "946687007.483647"},
        // the two ends of what the header can hold
        {2'147'483'647LL * 1'000'000 + 2'147'483'647, "2068-01-19T03:49:54.483647Z",
         "3094170594.483647"},
        {-2'147'483'648LL * 1'000'000 - 2'147'483'648, "1931-12-13T20:10:04.516352Z",
         "-1200800995.483648"},
        {5'097'600'000'000, "2000-02-29T00:00:00.000000Z", "951782400.000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(TimeMode::Utc, c.stamp), c.utc) << c.stamp;
        EXPECT_EQ(text(TimeMode::Unix, c.stamp), c.unix) << c.stamp;
    }
}

TEST(TimeText, LocalFormCarriesTheZoneOffset) {
    {
        ScopedTimeZone zone("UTC0");
        EXPECT_EQ(text(TimeMode::Local, 250'000), "2000-01-01T00:00:00.250000+00:00");
    }
#ifndef _WIN32
    // Windows' runtime takes summer time only from the zone the process starts in; the end-to-end
    // tests cover it there.
    {
        // Five hours west with summer time, in the form every platform's runtime reads.
        ScopedTimeZone zone("EST5EDT");  // 2027, under the rules in force now
        EXPECT_EQ(text(TimeMode::Local, 0), "1999-12-31T19:00:00.000000-05:00");
        EXPECT_EQ(text(TimeMode::Local, 867'715'200'000'001), "2027-06-30T20:00:00.000001-04:00");
    }
#endif
    {
        ScopedTimeZone zone("IST-5:30");
        EXPECT_EQ(text(TimeMode::Local, -1), "2000-01-01T05:29:59.999999+05:30");
    }
}

TEST(TimeText, ParsesTheThreeModeNames) {
    EXPECT_EQ(parseTimeMode("utc"), TimeMode::Utc);
    EXPECT_EQ(parseTimeMode("local"), TimeMode::Local);
    EXPECT_EQ(parseTimeMode("unix"), TimeMode::Unix);
    EXPECT_FALSE(parseTimeMode("UTC").has_value());
    EXPECT_FALSE(parseTimeMode("").has_value());
}

}  // namespace
