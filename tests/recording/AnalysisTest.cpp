/*
 * Checks the analysis of block stamps against plain recomputation: seeded or patterned values go
 * into the code under test and into vectors, which are sorted or looped over for the expected
 * answer. The interval store comes first, then the gap rule, then RecordingAnalysis, which takes
 * one add per block in file order and is closed by finish. The static forms, select over several
 * stores and finish over several parts, must give what one store or one analysis gives for the
 * same values. Block intervals are differences of stamps in microseconds, so most expected numbers
 * can be worked out from the steps between blocks.
 */
#include "Analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ScratchFolder.h"

namespace {

// Splits a stamp in microseconds into the two header fields: 1'250'000 becomes 1 s and 250'000 µs.
// Division truncates towards zero, so -1000 becomes 0 s and -1000 µs, and the two still add up to
// the stamp. The seconds must fit in 32 bits.
SampleBlock blockAt(std::int64_t stamp, std::uint16_t count = 3, std::uint16_t overrun = 0) {
    SampleBlock b;
    b.seconds = static_cast<std::int32_t>(stamp / 1'000'000);
    b.micros = static_cast<std::int32_t>(stamp % 1'000'000);
    b.count = count;
    b.overrun = overrun;
    return b;
}

TEST(IntervalStore, SelectsLikeASortAndKeepsTheOrder) {
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    // Small values, values at the 32-bit edges (stored beside the chunks) and huge ones, across
    // more than one chunk.
    const std::int64_t edges[] = {INT32_MIN,
                                  INT32_MIN + 1LL,
                                  INT32_MAX,
                                  INT32_MAX + 1LL,
                                  -4'294'967'296'000'000,
                                  4'294'967'296'000'000,
                                  0,
                                  -1};
    // The default buffer for the wide values, and one of three, which sends them to the file.
    for (const auto& [n, buffer] : {std::pair<std::size_t, std::size_t>{1, 3},
                                    {2, 3},
                                    {5, 3},
                                    {1000, 3},
                                    {1000, IntervalStore::WIDE_BUFFER},
                                    {70'000, 3},
                                    {70'000, IntervalStore::WIDE_BUFFER}}) {
        IntervalStore store(buffer);
        std::vector<std::int64_t> values;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t r = random();
            // About one value in five is an edge, the others lie from -1'000'000 to 1'000'000. An
            // r of 10 is divisible by 5 and picks edges[2], INT32_MAX.
            const std::int64_t v = r % 5 == 0
                                       ? edges[r / 5 % 8]
                                       : static_cast<std::int64_t>(r % 2'000'001) - 1'000'000;
            store.push(v);
            values.push_back(v);
        }
        // Twice: a visit leaves the file ready for the next.
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<std::int64_t> visited;
            store.forEach([&](std::int64_t v) { visited.push_back(v); });
            // Narrow and wide values are mixed at random, so equality here proves that the visit
            // puts them back in the order of the pushes, wherever each was kept.
            EXPECT_EQ(visited, values) << "n " << n << " buffer " << buffer;
        }
        EXPECT_EQ(store.error(), 0);
        // Small stores may not draw more than three wide values, so a spill is asserted from 1000
        // on: about 200 of those are edges, and at least three of the eight edges don't fit in 32
        // bits.
        if (buffer == 3 && n >= 1000) {
            EXPECT_GT(store.spilled(), 0u);
        }

        std::vector<std::int64_t> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        // Ranks count from 0. The middle one is the lower median: 0 for two values, 499 for 1000.
        for (std::uint64_t k : {std::uint64_t{0}, (n - 1) / 2, std::uint64_t{n - 1}}) {
            EXPECT_EQ(store.select(k), sorted[k]) << "n " << n << " k " << k;
        }
    }
}

// Several stores together select as one sort of all their values, whatever the span of the
// values (one, two, three or four passes of the radix selection, the extremes of int64 too).
TEST(IntervalStore, SelectsAcrossStoresLikeOneSort) {
    std::mt19937_64 random(30);
    struct Case {
        std::int64_t base;
        std::uint64_t spread;  // values base + [0, spread), and now and then an extreme
        bool extremes;
    };
    // The spreads run from a single value, through ranges below and above 65,536, to 2^40. With
    // extremes on, the span from INT64_MIN to INT64_MAX is too wide for a signed 64-bit
    // difference.
    const Case cases[] = {
        {250'000, 1, false},           {250'000, 40'000, false},
        {-3, 5'000'000, false},        {0, std::uint64_t{1} << 40, false},
        {-1'000'000, 2'000'001, true}, {INT64_MAX - 100, 100, false},
        {INT64_MIN, 100, false},
    };
    for (const Case& c : cases) {
        for (const std::size_t parts : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            std::vector<IntervalStore> stores(parts);
            std::vector<std::int64_t> values;
            // More than one chunk in all, a part that is empty, and one of a single value.
            for (std::size_t p = 0; p < parts; ++p) {
                // Part 1 is empty, part 2 has one value and the others 70,000 each, so five parts
                // hold 210,001 values.
                const std::size_t n = p == 1 ? 0 : p == 2 ? 1 : 70'000;
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint64_t r = random();
                    // The sum is unsigned, where wrapping is defined, and then cast back: base -3
                    // with a remainder of 5 gives 2.
                    std::int64_t v = static_cast<std::int64_t>(static_cast<std::uint64_t>(c.base) +
                                                               r % c.spread);
                    if (c.extremes && r % 1000 == 0) {
                        // Even thousands give the minimum and odd ones the maximum: 4000 becomes
                        // INT64_MIN, 3000 becomes INT64_MAX.
                        v = r % 2000 == 0 ? INT64_MIN : INT64_MAX;
                    }
                    stores[p].push(v);
                    values.push_back(v);
                }
            }
            // The pointers stay valid because the vector of stores is not resized after this.
            std::vector<const IntervalStore*> all;
            for (const IntervalStore& store : stores) {
                all.push_back(&store);
            }
            std::sort(values.begin(), values.end());
            // For 70,000 values these are ranks 0, 1, 34,999, 63,000 and 69,999.
            for (const std::uint64_t k :
                 {std::uint64_t{0}, std::uint64_t{1}, (values.size() - 1) / 2,
                  values.size() * 9 / 10, std::uint64_t{values.size() - 1}}) {
                EXPECT_EQ(IntervalStore::select(all, k), values[k])
                    << "base " << c.base << " spread " << c.spread << " parts " << parts << " k "
                    << k;
            }
        }
    }
}

#ifndef _WIN32
// Wide values go to a file in TMPDIR's folder: where it names none they stay in memory, with the
// same results.
TEST(IntervalStore, SpillsToTheFolderTmpdirNames) {
    const ScratchFolder scratch("blockdump-spill");
    const char* saved = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer from getenv. Whether the variable was
    // set at all is still told by `saved`, as an empty string can't show it.
    const std::string before = saved != nullptr ? saved : "";
    for (const auto& [tmpdir, spills] :
         {std::pair<std::string, bool>{scratch.path().string(), true},
          {scratch.file("no-such-folder"), false}}) {
        // Set before the store exists, so it holds whenever the store looks for the folder.
        setenv("TMPDIR", tmpdir.c_str(), 1);
        IntervalStore store(3);
        std::vector<std::int64_t> values;
        for (std::int64_t i = 0; i < 10; ++i) {
            // Multiples of 2^31, so each one is past INT32_MAX and the ten overflow a buffer of
            // three.
            values.push_back((INT32_MAX + 1LL) * (i + 1));
            store.push(values.back());
        }
        std::vector<std::int64_t> visited;
        store.forEach([&](std::int64_t v) { visited.push_back(v); });
        EXPECT_EQ(visited, values) << tmpdir;
        EXPECT_EQ(store.spilled() > 0, spills) << tmpdir;
    }
    // A variable that was not set is removed again; setting it to an empty string would leave
    // later tests in this process with a different environment.
    if (saved != nullptr) {
        setenv("TMPDIR", before.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}
#endif

TEST(IsGap, MoreThanOneAndAHalfMediansAndOnlyWithAPositiveMedian) {
    // The limit is strict: 150 is exactly one and a half times 100 and no gap, 151 is one.
    EXPECT_FALSE(isGap(150, 100));
    EXPECT_TRUE(isGap(151, 100));
    EXPECT_FALSE(isGap(1, 1));
    EXPECT_TRUE(isGap(2, 1));
    EXPECT_FALSE(isGap(1'000'000, 0));
    EXPECT_FALSE(isGap(1'000'000, -5));
    // One and a half times this median is 3'221'225'471'250'000, below the interval; the numbers
    // are far past 32 bits.
    EXPECT_TRUE(isGap(4'294'967'296'000'000, 4'294'967'295'000'000 / 2));
}

TEST(RecordingAnalysis, CountsEveryProblemAndListsTheFirstHundred) {
    RecordingAnalysis analysis;
    std::int64_t stamp = 0;
    // 300 steady blocks, then every fifth a gap of 1 s and every seventh a step back.
    for (int i = 0; i < 600; ++i) {
        // The pattern runs over all 600 blocks, and the gap is tested first: block 34 fits both
        // rules and counts as a gap only. That gives 120 gaps, 68 steps back and 411 steady
        // intervals, so the median stays at 250'000.
        stamp += i % 5 == 4 ? 1'000'000 : i % 7 == 6 ? -1000 : 250'000;
        // Block 17 alone has 251 words, one more than the 250 a block holds. Blocks 3, 14, 25 and
        // so on to 597 have an overrun of 2: 55 blocks, 110 in total.
        analysis.add(blockAt(stamp, i == 17 ? 251 : 250, i % 11 == 3 ? 2 : 0));
    }
    const RecordingStats s = analysis.finish(600 * 512 + 9, 9);
    EXPECT_EQ(s.blocks, 600u);
    EXPECT_EQ(s.intervalMedian, 250'000);
    std::uint64_t gaps = 0;
    std::uint64_t backs = 0;
    // Starts at 1 because interval i runs from block i - 1 to block i, and block 0 has none before
    // it.
    for (int i = 1; i < 600; ++i) {
        gaps += i % 5 == 4;
        backs += i % 5 != 4 && i % 7 == 6;
    }
    EXPECT_EQ(s.gapBlocks, gaps);
    EXPECT_EQ(s.backwardBlocks, backs);
    // The count covers every gap, while the list holds at most LIST_LIMIT of them.
    ASSERT_EQ(s.gaps.size(), gaps > LIST_LIMIT ? LIST_LIMIT : gaps);
    EXPECT_EQ(s.gaps.front().block, 4u);
    EXPECT_EQ(s.gaps.front().intervalUs, 1'000'000);
    // Gaps lie at blocks 4, 9, 14 and so on, so entry k is at 4 + 5k. This holds only if the list
    // keeps the first gaps and in order.
    EXPECT_EQ(s.gaps.back().block, 4u + 5 * (s.gaps.size() - 1));
    EXPECT_EQ(s.backwards.front().block, 6u);
    EXPECT_EQ(s.oversizedBlocks, 1u);
    EXPECT_EQ(s.firstOversized, 17u);
    EXPECT_EQ(s.overrunBlocks, 55u);
    EXPECT_EQ(s.overrunTotal, 110u);
    EXPECT_EQ(s.firstOverrun, 3u);
    EXPECT_TRUE(s.hasProblems());
}

TEST(RecordingAnalysis, NoIntervalsBelowTwoBlocks) {
    for (int blocks : {0, 1}) {
        RecordingAnalysis analysis;
        for (int i = 0; i < blocks; ++i) {
            analysis.add(blockAt(5));
        }
        const RecordingStats s = analysis.finish(512u * blocks, 0);
        // A single block has a stamp but no interval, so the median is absent rather than 0, which
        // would be a real value for equal stamps.
        EXPECT_FALSE(s.intervalMedian.has_value());
        EXPECT_EQ(s.spanUs(), 0);
        EXPECT_FALSE(s.hasProblems());
    }
}

// The parts' analyses joined (as the viewer's pass makes them on threads) against one analysis
// of the whole, with gaps, steps back, overruns and oversized blocks at the seams and inside.
TEST(RecordingAnalysis, PartsJoinedAsOneWhole) {
    std::vector<SampleBlock> blocks;
    std::int64_t stamp = 0;
    for (int i = 0; i < 700; ++i) {
        // Block 0 fits both rules and takes the first. Each multiple of 50 from there on is a gap
        // of 2 s, and each other multiple of 61 a step back of 3 ms.
        stamp += i % 50 == 0 ? 2'000'000 : i % 61 == 0 ? -3000 : 250'000;
        blocks.push_back(blockAt(stamp, i % 97 == 0 ? 251 : static_cast<std::uint16_t>(i % 250),
                                 i % 41 == 0 ? static_cast<std::uint16_t>(i % 7 + 1) : 0));
    }
    // Passing both ends makes std::equal compare the lengths too, so a list that is only the start
    // of the other is not the same.
    auto same = [](const std::vector<BlockInterval>& a, const std::vector<BlockInterval>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto& x, auto& y) {
            return x.block == y.block && x.intervalUs == y.intervalUs;
        });
    };
    RecordingAnalysis whole;
    for (const SampleBlock& b : blocks) {
        whole.add(b);
    }
    const RecordingStats w = whole.finish(700 * 512 + 5, 5);
    // Seams on a gap (50, 100), a step back (61), an overrun (41), an oversized block (97).
    const std::vector<std::vector<std::uint64_t>> splits = {
        {0}, {0, 1}, {0, 50}, {0, 61, 100}, {0, 41, 97, 699}, {0, 200, 400, 600}};
    // Each entry is the first block of a part: {0, 61, 100} means blocks 0 to 60, 61 to 99 and 100
    // to 699. In {0, 1} and in the split ending at 699 one part has a single block and so no
    // interval of its own.
    for (const auto& starts : splits) {
        std::vector<RecordingAnalysis> parts(starts.size());
        for (std::size_t k = 0; k < starts.size(); ++k) {
            const std::uint64_t end = k + 1 < starts.size() ? starts[k + 1] : blocks.size();
            for (std::uint64_t i = starts[k]; i < end; ++i) {
                // A part sees only its own blocks: the interval from block 60 to 61 is in neither
                // part of a seam at 61, and the join has to form it from the stamps on both sides.
                parts[k].add(blocks[i]);
            }
        }
        std::vector<const RecordingAnalysis*> pointers;
        for (const RecordingAnalysis& part : parts) {
            pointers.push_back(&part);
        }
        // The parts and their starts must be in the same order. add is given no block number, so
        // the starts turn a place inside a part into one in the file: place 50 of the part from
        // 100 is block 150.
        const RecordingStats j = RecordingAnalysis::finish(pointers, starts, 700 * 512 + 5, 5);
        const std::string at = "parts from " + std::to_string(starts.back());
        EXPECT_EQ(j.blocks, w.blocks) << at;
        EXPECT_EQ(j.bytes, w.bytes) << at;
        EXPECT_EQ(j.trailingBytes, w.trailingBytes) << at;
        EXPECT_EQ(j.firstStamp, w.firstStamp) << at;
        EXPECT_EQ(j.lastStamp, w.lastStamp) << at;
        EXPECT_EQ(j.countMin, w.countMin) << at;
        EXPECT_EQ(j.countMax, w.countMax) << at;
        EXPECT_EQ(j.oversizedBlocks, w.oversizedBlocks) << at;
        EXPECT_EQ(j.firstOversized, w.firstOversized) << at;
        EXPECT_EQ(j.overrunBlocks, w.overrunBlocks) << at;
        EXPECT_EQ(j.overrunTotal, w.overrunTotal) << at;
        EXPECT_EQ(j.overrunMax, w.overrunMax) << at;
        EXPECT_EQ(j.firstOverrun, w.firstOverrun) << at;
        EXPECT_EQ(j.intervalMin, w.intervalMin) << at;
        // Medians of parts can't be combined into the median of the whole, so this needs a
        // selection across the intervals of all parts and the seams.
        EXPECT_EQ(j.intervalMedian, w.intervalMedian) << at;
        EXPECT_EQ(j.intervalMax, w.intervalMax) << at;
        EXPECT_EQ(j.gapBlocks, w.gapBlocks) << at;
        EXPECT_TRUE(same(j.gaps, w.gaps)) << at;
        EXPECT_EQ(j.backwardBlocks, w.backwardBlocks) << at;
        EXPECT_TRUE(same(j.backwards, w.backwards)) << at;
    }
}

}  // namespace

namespace {

// The analysis against the plain way of computing it (sort for the median, a loop for the gaps
// and steps back), over recordings of several kinds and sizes, past one chunk of 65,536
// intervals where the median is found by radix selection.
TEST(RecordingAnalysis, AgreesWithABruteForceCount) {
    struct Kind {
        const char* what;
        std::int64_t (*step)(std::mt19937_64&);
    };
    // The step for random stamps is not called, as the loop below draws the header fields itself.
    // With all stamps equal the median is 0, so no interval may count as a gap.
    const Kind kinds[] = {
        {"steady with gaps",
         [](std::mt19937_64& r) -> std::int64_t { return r() % 50 == 0 ? 1'000'000 : 250'000; }},
        {"jitter and steps back",
         [](std::mt19937_64& r) -> std::int64_t {
             // Steps from -500 to 1500, so about a quarter go back.
             return static_cast<std::int64_t>(r() % 2001) - 500;
         }},
        {"random stamps", [](std::mt19937_64&) -> std::int64_t { return 0; }},
        {"all equal", [](std::mt19937_64&) -> std::int64_t { return 0; }},
    };
    for (const Kind& kind : kinds) {
        // n blocks have n - 1 intervals: 65,537 blocks fill one chunk exactly, and 140,000 reach
        // into a third.
        for (std::size_t n : {2u, 3u, 101u, 65'537u, 140'000u}) {
            std::mt19937_64 random(n);
            std::vector<std::int64_t> stamps;
            std::int64_t stamp = 1'000'000;
            RecordingAnalysis analysis;
            for (std::size_t i = 0; i < n; ++i) {
                SampleBlock b = blockAt(stamp);
                if (std::string(kind.what) == "random stamps") {
                    // Any seconds and micros a header can hold: intervals far past 32 bits.
                    const auto bits = random();
                    // The low half of the draw becomes the seconds and the high half the micros,
                    // which may be negative or above a million. The stamp is then taken from the
                    // header, so the expected intervals start from the same value.
                    b.seconds = static_cast<std::int32_t>(bits);
                    b.micros = static_cast<std::int32_t>(bits >> 32);
                    stamp = blockStamp64(b);
                } else {
                    stamp += kind.step(random);
                    b = blockAt(stamp);
                }
                stamps.push_back(stamp);
                analysis.add(b);
            }
            const RecordingStats s = analysis.finish(512 * n, 0);

            std::vector<std::int64_t> intervals;
            for (std::size_t i = 1; i < n; ++i) {
                intervals.push_back(stamps[i] - stamps[i - 1]);
            }
            std::vector<std::int64_t> sorted = intervals;
            std::sort(sorted.begin(), sorted.end());
            // The lower of the two middle values when their number is even: three blocks give two
            // intervals, and the smaller is the median.
            const std::int64_t median = sorted[(sorted.size() - 1) / 2];
            std::uint64_t gaps = 0;
            std::uint64_t backs = 0;
            std::uint64_t firstGap = 0;
            for (std::size_t i = 0; i < intervals.size(); ++i) {
                // gaps++ runs only when both conditions before it hold, so it counts the gaps and
                // is 0 just at the first. Interval i ends at block i + 1, the block a gap is
                // reported at.
                if (2 * intervals[i] > 3 * median && median > 0 && gaps++ == 0) {
                    firstGap = i + 1;
                }
                backs += intervals[i] < 0;
            }
            const std::string label = std::string(kind.what) + " n " + std::to_string(n);
            EXPECT_EQ(s.intervalMedian, median) << label;
            EXPECT_EQ(s.intervalMin, sorted.front()) << label;
            EXPECT_EQ(s.intervalMax, sorted.back()) << label;
            EXPECT_EQ(s.gapBlocks, gaps) << label;
            EXPECT_EQ(s.backwardBlocks, backs) << label;
            // The span is the last stamp less the first, not the largest less the smallest, so it
            // can be negative when stamps go back.
            EXPECT_EQ(s.spanUs(), stamps.back() - stamps.front()) << label;
            if (gaps > 0) {
                ASSERT_FALSE(s.gaps.empty()) << label;
                EXPECT_EQ(s.gaps.front().block, firstGap) << label;
            }
        }
    }
}

}  // namespace
