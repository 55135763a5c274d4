// The round ticks of the plot's axes and the escaping of its text.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "PlotAxes.h"
#include "TextEscape.h"

namespace {

constexpr std::int64_t S = 1'000'000;
constexpr std::int64_t MIN = 60 * S;
constexpr std::int64_t HOUR = 60 * MIN;
constexpr std::int64_t DAY = 24 * HOUR;
// 2027-01-01 00:00:00 UTC in Unix microseconds.
constexpr std::int64_t NEW_YEAR = 1'798'761'600 * S;

TEST(TimeStep, SmallestRoundStepThatFits) {
    struct Case {
        std::int64_t span;
        unsigned ticks;
        std::int64_t step;
    };
    const Case cases[] = {
        {9, 10, 1},                 // microseconds
        {10, 10, 2},                // 11 ticks of 1 would be one too many
        {250'000, 6, 50'000},       // a quarter second
        {S, 10, 200'000},           //
        {10 * S, 10, 2 * S},        // seconds
        {100 * S, 10, 15 * S},      // 15 s, not 20: the ladder of clock steps
        {61 * MIN, 6, 15 * MIN},    // minutes
        {23 * HOUR, 8, 3 * HOUR},   // hours
        {3 * DAY, 4, DAY},          // days
        {400 * DAY, 8, 100 * DAY},  // days in 1-2-5 steps
        {0, 2, 1},                  // nothing to span
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timeStep(c.span, c.ticks), c.step) << c.span << " us, " << c.ticks << " ticks";
    }
}

TEST(TimeLabel, AsMuchOfTheTimeAsTheStepNeeds) {
    struct Case {
        std::int64_t at;
        std::int64_t step;
        const char* label;
    };
    const Case cases[] = {
        {NEW_YEAR + 2 * DAY, DAY, "2027-01-03"},
        {NEW_YEAR + 6 * HOUR, 6 * HOUR, "06:00"},
        {NEW_YEAR + DAY, HOUR, "2027-01-02"},  // midnight names the day
        {NEW_YEAR + 90 * S, 30 * S, "00:01:30"},
        {NEW_YEAR + 90 * MIN, 15 * MIN, "01:30"},
        {NEW_YEAR + 1'250'000, 250'000 / 5, "00:00:01.25"},
        {NEW_YEAR + 1'250'000, 500'000, "00:00:01.2"},
        {NEW_YEAR + 3, 1, "00:00:00.000003"},
        {-S / 2, 100'000, "23:59:59.5"},  // before 1970: floor, not truncation
        {0, 5 * DAY, "1970-01-01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timeLabel(c.at, c.step), c.label) << c.at << " step " << c.step;
    }
}

TEST(TimeTicks, MultiplesOfTheStepInsideTheSpan) {
    const auto ticks = timeTicks(NEW_YEAR + 7 * S, NEW_YEAR + 52 * S, 5);
    std::vector<std::int64_t> at;
    std::vector<std::string> labels;
    for (const TimeTick& t : ticks) {
        at.push_back(t.unixUs - NEW_YEAR);
        labels.push_back(t.label);
    }
    EXPECT_EQ(at, (std::vector<std::int64_t>{10 * S, 20 * S, 30 * S, 40 * S, 50 * S}));
    EXPECT_EQ(labels.front(), "00:00:10");
    // Before 1970 the first tick rounds up, not towards zero.
    const auto early = timeTicks(-25 * S, -5 * S, 3);
    ASSERT_FALSE(early.empty());
    EXPECT_EQ(early.front().unixUs, -20 * S);
}

TEST(ValueTicks, RoundNumbersNoFinerThanOne) {
    struct Case {
        double from;
        double to;
        unsigned ticks;
        std::vector<std::int64_t> expected;
    };
    const Case cases[] = {
        {-3.5, 47.2, 6, {0, 10, 20, 30, 40}},
        {980, 4120, 8, {1000, 1500, 2000, 2500, 3000, 3500, 4000}},
        {99.5, 101.5, 10, {100, 101}},  // a flat line: ticks of 1
        {0, 65535, 4, {0, 20000, 40000, 60000}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valueTicks(c.from, c.to, c.ticks), c.expected) << c.from << ".." << c.to;
    }
}

TEST(XmlEscape, MarkupAsEntitiesAndBadBytesReplaced) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain.bin", "plain.bin"},
        {"a<b>&\"c\"'d'", "a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos;"},
        {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x88", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x88"},
        {std::string("nul\0bell\a", 9), "nul" + fffd + "bell" + fffd},
        {"tab\tline\n", "tab\tline\n"},
        {"\xC3", fffd},                        // cut short
        {"\xC0\xAF", fffd + fffd},             // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},  // a surrogate
        {"\xEF\xBF\xBE", fffd + fffd + fffd},  // U+FFFE, not allowed in XML
        {"\xFF", fffd},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmlEscape(c.in), c.out) << c.in;
    }
}

}  // namespace
