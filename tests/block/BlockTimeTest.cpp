#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "LocalTimeCache.h"
#include "SampleBlock.h"
#include "TimeZone.h"

namespace {

std::string direct(std::int32_t seconds) {
    char text[TIME_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    const std::size_t n = formatBlockTime(seconds, text);
    EXPECT_EQ(std::strlen(text), n) << "length disagrees with the terminated text";
    return text;
}

std::string cached(LocalTimeCache& cache, std::int32_t seconds) {
    char text[TIME_TEXT_SIZE];
    std::memset(text, 'x', sizeof text);
    const std::size_t n = cache.format(seconds, text);
    EXPECT_EQ(std::strlen(text), n);
    return text;
}

struct TimeCase {
    const char* tz;
    std::int32_t seconds;
    const char* text;
};

#ifdef _WIN32
// Wine's C runtime (seen in Wine 8.0, msvcrt and ucrtbase alike) keeps only the first two
// letters of each zone name in TZ, and takes the daylight-saving dates not from TZ but from the
// Windows zone, which Wine derives from the TZ the process started with.
bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#endif

// The text the runtime should give: under Wine with the zone name as its runtime holds it.
std::string expectedText(const char* text) {
    const std::string want = text;
#ifdef _WIN32
    if (runningUnderWine()) {
        const std::size_t space = want.rfind(' ');
        const std::string name = want.substr(space + 1);
        for (const char* held : {_tzname[1], _tzname[0]}) {
            if (*held != '\0' && name.starts_with(held)) {
                return want.substr(0, space + 1) + held;
            }
        }
    }
#endif
    return want;
}

// Zones given as rules rather than zone files, which every C runtime reads.
const TimeCase portableCases[] = {
    {"UTC0", 0, "Sat 2000-01-01 00:00:00 UTC"},
    {"UTC0", 1'200'798'847, "Tue 2038-01-19 03:14:07 UTC"},
    {"UTC0", -946'684'800, "Thu 1970-01-01 00:00:00 UTC"},
    {"UTC0", 86'399, "Sat 2000-01-01 23:59:59 UTC"},
    {"UTC0", 5'184'000, "Wed 2000-03-01 00:00:00 UTC"},  // after a leap day
    {"EST5EDT", 852'076'800, "Thu 2026-12-31 19:00:00 EST"},
    {"IST-5:30", 0, "Sat 2000-01-01 05:30:00 IST"},
    {"IST-5:30", 66'599, "Sat 2000-01-01 23:59:59 IST"},  // local midnight inside a UTC hour
    {"IST-5:30", 66'600, "Sun 2000-01-02 00:00:00 IST"},
};

// Both the one-call text and the cache, each in the case's zone.
template <std::size_t N>
void expectTexts(const TimeCase (&cases)[N]) {
    for (const TimeCase& c : cases) {
        ScopedTimeZone zone(c.tz);
        const std::string want = expectedText(c.text);
        EXPECT_EQ(direct(c.seconds), want) << c.tz << " " << c.seconds;
        LocalTimeCache cache;
        EXPECT_EQ(cached(cache, c.seconds), want) << c.tz << " " << c.seconds;
    }
}

TEST(FormatBlockTime, CalendarTextInZonesGivenAsRules) {
    expectTexts(portableCases);
}

// Daylight saving from a rule, and the change into it.
const TimeCase daylightRuleCases[] = {
    {"EST5EDT", 867'758'400, "Thu 2027-07-01 08:00:00 EDT"},
    {"EST5EDT", 858'322'799, "Sun 2027-03-14 01:59:59 EST"},
    {"EST5EDT", 858'322'800, "Sun 2027-03-14 03:00:00 EDT"},
};

TEST(FormatBlockTime, DaylightSavingInZonesGivenAsRules) {
#ifdef _WIN32
    TIME_ZONE_INFORMATION windowsZone;
    if (runningUnderWine() && (GetTimeZoneInformation(&windowsZone) == TIME_ZONE_ID_INVALID ||
                               windowsZone.DaylightDate.wMonth == 0)) {
        GTEST_SKIP() << "under Wine the daylight-saving dates come from the zone the process "
                        "started in, which has none: start the test with TZ=EST5EDT";
    }
#endif
    expectTexts(daylightRuleCases);
}

#ifndef _WIN32
// glibc reads zone files and accepts any 64-bit time; these are the zones users name.
const TimeCase zoneFileCases[] = {
    {"UTC", 0, "Sat 2000-01-01 00:00:00 UTC"},
    {"UTC", -1, "Fri 1999-12-31 23:59:59 UTC"},
    {"UTC", 1'200'798'847, "Tue 2038-01-19 03:14:07 UTC"},
    {"UTC", INT32_MAX, "Thu 2068-01-19 03:14:07 UTC"},
    {"UTC", INT32_MIN, "Sun 1931-12-13 20:45:52 UTC"},
    {"America/New_York", 858'322'800, "Sun 2027-03-14 03:00:00 EDT"},
    {"Europe/Berlin", 867'758'400, "Thu 2027-07-01 14:00:00 CEST"},
    {"Asia/Kolkata", 0, "Sat 2000-01-01 05:30:00 IST"},
    {"Australia/Adelaide", 0, "Sat 2000-01-01 10:30:00 ACDT"},
    {"<>0", 0, "Sat 2000-01-01 00:00:00 "},  // an empty zone name keeps its space
};

TEST(FormatBlockTime, CalendarTextInZoneFiles) {
    expectTexts(zoneFileCases);
}

TEST(FormatBlockTime, ZoneNameOfFiftyFiveFitsAndLongerGivesTheFixedText) {
    const std::string name55(55, 'Z');
    {
        ScopedTimeZone zone(("<" + name55 + ">0").c_str());
        const std::string text = direct(0);
        EXPECT_EQ(text, "Sat 2000-01-01 00:00:00 " + name55);
        EXPECT_EQ(text.size(), TIME_TEXT_SIZE - 1);
        LocalTimeCache cache;
        EXPECT_EQ(cached(cache, 0), text);
    }
    {
        ScopedTimeZone zone(("<" + name55 + "Z>0").c_str());
        EXPECT_EQ(direct(0), TIME_UNAVAILABLE);
        LocalTimeCache cache;
        EXPECT_EQ(cached(cache, 0), TIME_UNAVAILABLE);
    }
}
#else
TEST(FormatBlockTime, TimesTheRuntimeRefusesGiveTheFixedText) {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(direct(-946'684'801), TIME_UNAVAILABLE);
    EXPECT_EQ(direct(INT32_MIN), TIME_UNAVAILABLE);
    LocalTimeCache cache;
    EXPECT_EQ(cached(cache, -946'684'801), TIME_UNAVAILABLE);
}
#endif

// The cache must agree with the one-call-per-block text everywhere, above all where the zone
// changes its offset or name.
void expectCacheAgrees(const char* tz, std::int64_t from, std::int64_t to, std::int64_t step) {
    ScopedTimeZone zone(tz);
    LocalTimeCache cache;
    int mismatches = 0;
    for (std::int64_t s = from; s <= to && mismatches < 5; s += step) {
        const auto seconds = static_cast<std::int32_t>(s);
        const std::string want = direct(seconds);
        const std::string got = cached(cache, seconds);
        if (got != want) {
            ++mismatches;
            ADD_FAILURE() << tz << " seconds " << seconds << ": cache gave '" << got
                          << "', localtime gives '" << want << "'";
        }
    }
}

TEST(LocalTimeCache, AgreesAcrossAYearOfDaylightSavingChanges) {
    const std::int64_t start2027 = 852'076'800;
    const std::int64_t year = 365 * 86'400;
#ifdef _WIN32
    const char* zones[] = {"EST5EDT", "NST3:30NDT,M3.2.0,M11.1.0", "IST-5:30", "UTC0"};
#else
    const char* zones[] = {"America/New_York",
                           "America/St_Johns",
                           "Europe/London",
                           "Australia/Lord_Howe",
                           "Asia/Kolkata",
                           "NST3:30NDT,M3.2.0,M11.1.0",
                           "UTC"};
#endif
    for (const char* tz : zones) {
        expectCacheAgrees(tz, start2027, start2027 + year, 61);  // every minute's neighbourhood
    }
}

TEST(LocalTimeCache, AgreesSecondBySecondAroundAChange) {
    // 2027-03-14 07:00:00 UTC: New York's clocks jump from 02:00 EST to 03:00 EDT.
    expectCacheAgrees("EST5EDT", 858'322'800 - 7'200, 858'322'800 + 7'200, 1);
    // And back on 2027-11-07 06:00:00 UTC.
    expectCacheAgrees("EST5EDT", 878'882'400 - 7'200, 878'882'400 + 7'200, 1);
    // Newfoundland's change, 2027-03-14 05:30:00 UTC, falls inside an hour of UTC.
    expectCacheAgrees("NST3:30NDT,M3.2.0,M11.1.0", 858'317'400 - 7'200, 858'317'400 + 7'200, 1);
#ifndef _WIN32
    // Lord Howe Island moves by half an hour.
    expectCacheAgrees("Australia/Lord_Howe", 859'564'800 - 86'400, 859'564'800 + 86'400, 7);
#endif
}

TEST(LocalTimeCache, AgreesOverTheWholeRangeOfSeconds) {
    ScopedTimeZone zone("EST5EDT");
    LocalTimeCache cache;
    std::uint32_t x = 12345;
    for (int i = 0; i < 20'000; ++i) {
        x = x * 1'664'525u + 1'013'904'223u;
        const auto seconds = static_cast<std::int32_t>(x);
        ASSERT_EQ(cached(cache, seconds), direct(seconds)) << "seconds " << seconds;
    }
}

#ifndef _WIN32
TEST(LocalTimeCache, AgreesAcrossALeapSecond) {
    // Zones under right/ count leap seconds; 2016-12-31 23:59:60 UTC falls in this range.
    ScopedTimeZone zone("right/UTC");
    LocalTimeCache cache;
    bool sawLeapSecond = false;
    for (std::int32_t s = 536'543'999 - 3'600; s <= 536'543'999 + 3'600; ++s) {
        const std::string want = direct(s);
        ASSERT_EQ(cached(cache, s), want) << "seconds " << s;
        sawLeapSecond = sawLeapSecond || want.find(":60 ") != std::string::npos;
    }
    EXPECT_TRUE(sawLeapSecond) << "the range held no leap second; is right/UTC installed?";
}
#endif

}  // namespace
