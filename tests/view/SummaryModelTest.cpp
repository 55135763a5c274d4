// The model's word totals and series bounds over random ranges against a brute force over the
// same blocks, also as the file grows: the summary's buckets and the file's blocks joined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "ScratchFolder.h"
#include "SummaryBrute.h"
#include "ViewModel.h"

namespace {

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
