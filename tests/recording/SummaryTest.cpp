// The summary's levels against a brute force over the same blocks: the word positions' min/max,
// the command line's series, the exact sums, two writers against one, appends against a pass,
// and the model's word totals and series bounds over random ranges, also as the file grows.
#include "Summary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "ViewModel.h"

namespace {

std::vector<SampleBlock> randomBlocks(std::mt19937_64& random, std::size_t n) {
    std::vector<SampleBlock> blocks(n);
    std::int64_t stamp = 852'076'800'000'000;
    for (SampleBlock& b : blocks) {
        stamp += 250'000;
        b.seconds = static_cast<std::int32_t>(stamp / 1'000'000);
        b.micros = static_cast<std::int32_t>(stamp % 1'000'000);
        const std::uint64_t c = random() % 10;
        b.count = c == 0 ? 0 : c == 1 ? 700 : c == 2 ? 1 + random() % 249 : 250;
        for (auto& w : b.data) {
            // Whole 16 bits often: the sums' widest values.
            w = static_cast<std::uint16_t>(random() % 3 == 0 ? 65535 - random() % 3 : random());
        }
    }
    return blocks;
}

// Per word position over blocks [a, b], plainly; the sums fit 64 bits here.
std::vector<SeriesSums> bruteTotals(const std::vector<SampleBlock>& blocks, std::uint64_t a,
                                    std::uint64_t b) {
    std::vector<SeriesSums> out(DATA_WORDS);
    for (std::uint64_t i = a; i <= b; ++i) {
        const std::size_t words = std::min<std::size_t>(blocks[i].count, DATA_WORDS);
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t v = blocks[i].data[w];
            SeriesSums& t = out[w];
            ++t.n;
            t.min = std::min<std::uint16_t>(t.min, static_cast<std::uint16_t>(v));
            t.max = std::max<std::uint16_t>(t.max, static_cast<std::uint16_t>(v));
            t.sum += v;
            t.sumSquares.lo += v * v;
        }
    }
    return out;
}

SeriesRange bruteSeries(const std::vector<SampleBlock>& blocks, std::uint64_t a, std::uint64_t b,
                        unsigned columns) {
    SeriesRange r(columns);
    for (std::uint64_t i = a; i <= b; ++i) {
        r.addBlock(blocks[i], columns);
    }
    return r;
}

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

std::string writeBlocks(const std::vector<SampleBlock>& blocks, const std::string& name) {
    static const ScratchFolder folder("blockdump-summary");
    const std::string path = folder.file(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::uint8_t bytes[BLOCK_SIZE];
    for (const SampleBlock& b : blocks) {
        encodeBlock(b, std::span<std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE));
        std::fwrite(bytes, 1, BLOCK_SIZE, f);
    }
    std::fclose(f);
    return path;
}

// The model's totals over any range: whole sum buckets from the summary, the rest from the file.
TEST(Summary, WordTotalsOfTheModelAreExact) {
    std::mt19937_64 random(11);
    // Past the size from which the first pass splits between two threads.
    const std::vector<SampleBlock> blocks = randomBlocks(random, 70'000);
    const std::string path = writeBlocks(blocks, "summary_totals.bin");
    {
        ViewModel model;
        ASSERT_TRUE(model.open(path, 3));
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
            {0, 69'999},   {0, 0},           {69'999, 69'999}, {8191, 8192},    {8192, 16'383},
            {100, 60'000}, {65'536, 69'999}, {5, 200'000},     {75'000, 80'000}};
        for (int i = 0; i < 30; ++i) {
            const std::uint64_t a = random() % 70'000;
            ranges.emplace_back(a, a + random() % (70'000 - a));
        }
        for (const auto& [first, last] : ranges) {
            std::vector<SeriesSums> got;
            BlockSpan span;
            ASSERT_TRUE(model.wordTotals(first, last, got, &span));
            // Clipped to the recording as /api/data's ranges are.
            const std::uint64_t a = std::min<std::uint64_t>(first, 69'999);
            const std::uint64_t b = std::min<std::uint64_t>(last, 69'999);
            ASSERT_EQ(span, BlockSpan(a, b));
            const std::vector<SeriesSums> want = bruteTotals(blocks, a, b);
            for (std::size_t w = 0; w < DATA_WORDS; ++w) {
                ASSERT_EQ(got[w], want[w]) << first << ".." << last << " word " << w;
            }
        }
    }
    std::filesystem::remove(path);
}

// The bounds a search for crossings passes runs of blocks by: exact over whole word buckets and
// up to the recording's end, never narrower than the blocks asked for, also after appends.
TEST(Summary, SeriesBoundsOfTheModelHoldTheirBlocks) {
    std::mt19937_64 random(12);
    const std::vector<SampleBlock> blocks = randomBlocks(random, 12'000);
    const std::string path = writeBlocks(
        std::vector<SampleBlock>(blocks.begin(), blocks.begin() + 5'000), "summary_bounds.bin");
    {  // the model closes the file before it goes (Windows removes no open file)
        ViewModel model;
        ASSERT_TRUE(model.open(path, 3));
        std::uint64_t written = 5'000;
        for (const std::uint64_t known : {5'000u, 7'300u, 12'000u}) {
            if (known > written) {
                std::FILE* f = std::fopen(path.c_str(), "ab");
                ASSERT_NE(f, nullptr);
                std::uint8_t bytes[BLOCK_SIZE];
                for (std::uint64_t i = written; i < known; ++i) {
                    encodeBlock(blocks[i], std::span<std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE));
                    ASSERT_EQ(std::fwrite(bytes, 1, BLOCK_SIZE, f), BLOCK_SIZE);
                }
                ASSERT_EQ(std::fclose(f), 0);
                written = known;
                ASSERT_TRUE(model.update());
            }
            const ViewModel::Snapshot snap = model.snapshot();
            ASSERT_EQ(snap.blocks, known);
            std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
                {0, known}, {1024, 2048}, {known - 1, known}, {4096, known}, {0, 1}};
            for (int i = 0; i < 40; ++i) {
                const std::uint64_t a = random() % known;
                ranges.emplace_back(a, a + 1 + random() % (known - a));
                const std::uint64_t bucket = random() % (known / 1024);
                ranges.emplace_back(bucket * 1024,
                                    std::min(known, (bucket + 1 + random() % 3) * 1024));
            }
            for (const unsigned columns : {1u, 3u, 250u}) {
                const unsigned column = static_cast<unsigned>(random() % columns);
                for (const auto& [from, to] : ranges) {
                    const auto got = model.seriesBounds(*snap.file, columns, column, from, to);
                    ASSERT_TRUE(got.has_value()) << from << ".." << to;
                    const SeriesRange inside = bruteSeries(blocks, from, to - 1, columns);
                    // The whole word buckets that hold the range: what the bounds may be.
                    const SeriesRange buckets = bruteSeries(
                        blocks, from / 1024 * 1024,
                        std::min<std::uint64_t>(known, (to + 1023) / 1024 * 1024) - 1, columns);
                    const std::string where = std::to_string(known) + " blocks, " +
                                              std::to_string(from) + ".." + std::to_string(to) +
                                              " columns " + std::to_string(columns);
                    EXPECT_EQ(got->first, buckets.lo[column]) << where;
                    EXPECT_EQ(got->second, buckets.hi[column]) << where;
                    if (inside.has(column)) {
                        EXPECT_LE(got->first, inside.lo[column]) << where;
                        EXPECT_GE(got->second, inside.hi[column]) << where;
                    }
                }
                EXPECT_FALSE(model.seriesBounds(*snap.file, columns, column, 0, known + 1));
                const BlockFile other;
                EXPECT_FALSE(model.seriesBounds(other, columns, column, 0, known));
            }
        }
    }
    std::filesystem::remove(path);
}

}  // namespace
