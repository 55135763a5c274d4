// The summary's levels against a brute force over the same blocks: the word positions' min/max,
// the command line's series, the exact sums, two writers against one, appends against a pass.
#include "Summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "SummaryBrute.h"

namespace {

TEST(Summary, Wide128CarriesIntoItsHighHalf) {
    Wide128 v;
    v.add(UINT64_MAX);
    EXPECT_EQ(v, (Wide128{UINT64_MAX, 0}));
    v.add(1);
    EXPECT_EQ(v, (Wide128{0, 1}));
    v.add(UINT64_MAX);
    v.add(UINT64_MAX);
    EXPECT_EQ(v, (Wide128{UINT64_MAX - 1, 2}));
}

// Every level against the brute force over its buckets, for a pass split between two writers
// (as the first pass does) and for the same blocks appended one by one with flushes between.
TEST(Summary, LevelsMatchABruteForce) {
    std::mt19937_64 random(7);
    const std::size_t n = 3 * Summary::ALIGN + 1234;
    const std::vector<SampleBlock> blocks = randomBlocks(random, n);
    for (const unsigned columns : {1u, 3u, 7u, 60u, 250u}) {
        Summary split(columns);
        split.resize(n);
        Summary::Writer first(split, 0);
        Summary::Writer second(split, 2 * Summary::ALIGN);
        for (std::size_t i = 2 * Summary::ALIGN; i < n; ++i) {
            second.add(blocks[i]);
        }
        for (std::size_t i = 0; i < 2 * Summary::ALIGN; ++i) {
            first.add(blocks[i]);
        }
        split.adopt(second);
        split.flush();
        Summary appended(columns);
        for (std::size_t i = 0; i < n; ++i) {
            appended.add(blocks[i]);
            if (i % 999 == 0) {
                appended.flush();  // a partial bucket stored, then completed
            }
        }
        appended.flush();
        for (const Summary* s : {&split, &appended}) {
            ASSERT_EQ(s->blocks(), n);
            const std::string where = "columns " + std::to_string(columns);
            // Word level, bucket by bucket and over runs of buckets.
            const std::uint64_t wordBuckets =
                (n + (1u << Summary::WORD_SHIFT) - 1) >> Summary::WORD_SHIFT;
            for (std::uint64_t from = 0; from < wordBuckets; from += 3) {
                for (const std::uint64_t to : {from, std::min(wordBuckets - 1, from + 4)}) {
                    WordLanes lanes;
                    s->queryWords(from, to, lanes);
                    SeriesRange got(DATA_WORDS);
                    lanes.mergeInto(DATA_WORDS, got);
                    const SeriesRange want = bruteSeries(
                        blocks, from << Summary::WORD_SHIFT,
                        std::min<std::uint64_t>(n - 1, ((to + 1) << Summary::WORD_SHIFT) - 1),
                        DATA_WORDS);
                    ASSERT_EQ(got.lo, want.lo) << where << " words " << from << ".." << to;
                    ASSERT_EQ(got.hi, want.hi) << where << " words " << from << ".." << to;
                }
            }
            // The series level, where the column count has one.
            if (s->hasSeriesLevel()) {
                const unsigned shift = s->seriesShift();
                const std::uint64_t buckets = (n + (1u << shift) - 1) >> shift;
                for (std::uint64_t from = 0; from < buckets; from += 37) {
                    const std::uint64_t to = std::min(buckets - 1, from + 5);
                    SeriesRange got(columns);
                    s->querySeries(from, to, got);
                    const SeriesRange want = bruteSeries(
                        blocks, from << shift,
                        std::min<std::uint64_t>(n - 1, ((to + 1) << shift) - 1), columns);
                    ASSERT_EQ(got.lo, want.lo) << where << " series " << from;
                    ASSERT_EQ(got.hi, want.hi) << where << " series " << from;
                }
            }
            // The sum level: samples, sums and squares (its min/max come from the word level).
            for (std::uint64_t from = 0; from < 4; ++from) {
                for (std::uint64_t to = from; to < 4; ++to) {
                    std::vector<SeriesSums> got(DATA_WORDS);
                    s->querySums(from, to, got.data());
                    const std::vector<SeriesSums> want = bruteTotals(
                        blocks, from << Summary::SUM_SHIFT,
                        std::min<std::uint64_t>(n - 1, ((to + 1) << Summary::SUM_SHIFT) - 1));
                    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
                        ASSERT_EQ(got[w].n, want[w].n) << where << " word " << w;
                        ASSERT_EQ(got[w].sum, want[w].sum) << where << " word " << w;
                        ASSERT_EQ(got[w].sumSquares, want[w].sumSquares) << where << " word " << w;
                    }
                }
            }
        }
    }
}

}  // namespace
