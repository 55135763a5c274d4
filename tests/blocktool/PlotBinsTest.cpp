#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "PlotBins.h"

namespace {

// The kernel against the plain definition: per series, the min and max of its words.
TEST(PlotBins, ReduceGivesEachSeriesItsMinimumAndMaximum) {
    std::mt19937 rng(11);
    // Series counts on both sides of the lane kernel's limit, word ranges shorter and longer
    // than eight rows, and ending inside a row.
    const std::size_t seriesCounts[] = {1, 2, 3, 7, 8, 9, 50, 250};
    for (std::size_t series : seriesCounts) {
        for (std::size_t length : {std::size_t{1}, series, 8 * series - 1, 8 * series,
                                   8 * series + 3, std::size_t{250}}) {
            if (length > 250) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << series << " series, " << length << " words");
            std::vector<std::uint16_t> words(250);
            for (auto& w : words) {
                // Both halves of the range, so that the sign flip shows if it is wrong.
                w = static_cast<std::uint16_t>(rng() % 3 == 0 ? rng() % 65536 : 32760 + rng() % 16);
            }
            words[0] = 0;
            MinMaxBins bins(3, series);
            bins.reduce(1, words.data(), 0, length);
            // A second run into the same bin folds into what is there.
            bins.reduce(1, words.data(), 0, std::min(length, series));
            for (std::size_t s = 0; s < series; ++s) {
                std::uint16_t lo = 0xFFFF;
                std::uint16_t hi = 0;
                bool any = false;
                for (std::size_t w = s; w < length; w += series) {
                    lo = std::min(lo, words[w]);
                    hi = std::max(hi, words[w]);
                    any = true;
                }
                EXPECT_TRUE(bins.empty(0, s));
                EXPECT_TRUE(bins.empty(2, s));
                ASSERT_EQ(bins.empty(1, s), !any) << s;
                if (any) {
                    EXPECT_EQ(bins.lo(1, s), lo) << s;
                    EXPECT_EQ(bins.hi(1, s), hi) << s;
                }
            }
        }
    }
}

TEST(PlotBins, ARangeThatStartsMidBlockStartsARow) {
    const std::uint16_t words[] = {9, 9, 9, 1, 65535, 2, 0, 3};
    MinMaxBins bins(1, 2);
    bins.reduce(0, words, 3, 8);  // rows (1, 65535), (2, 0), (3)
    EXPECT_EQ(bins.lo(0, 0), 1);
    EXPECT_EQ(bins.hi(0, 0), 3);
    EXPECT_EQ(bins.lo(0, 1), 0);
    EXPECT_EQ(bins.hi(0, 1), 65535);
    EXPECT_EQ(bins.bins(), 1u);
}

// Whole blocks wait per word position until another bin is asked for: the bins come out as
// when every block is reduced at once, also with partial runs, looks and returns in between.
TEST(PlotBins, WholeBlocksFoldAsTheyReduce) {
    std::mt19937 rng(29);
    for (std::size_t series :
         {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{9}, std::size_t{250}}) {
        SCOPED_TRACE(testing::Message() << series << " series");
        MinMaxBins folded(5, series);
        MinMaxBins reduced(5, series);
        std::size_t bin = 0;
        for (int block = 0; block < 400; ++block) {
            std::vector<std::uint16_t> words(250);
            for (auto& w : words) {
                w = static_cast<std::uint16_t>(rng() % 3 == 0 ? rng() % 65536 : 32760 + rng() % 16);
            }
            // Fewer words than a whole block now and then, and full counts.
            const std::size_t count = rng() % 4 == 0 ? 1 + rng() % 250 : 250;
            if (rng() % 10 == 0) {
                bin = rng() % 5;  // back to a bin seen before, too
            }
            if (rng() % 7 == 0) {
                const std::size_t from = (rng() % (count / series + 1)) * series;
                folded.reduce(bin, words.data(), std::min(from, count), count);
                reduced.reduce(bin, words.data(), std::min(from, count), count);
            } else {
                folded.foldBlock(bin, words.data(), count);
                reduced.reduce(bin, words.data(), 0, count);
            }
            if (rng() % 50 == 0) {
                EXPECT_EQ(folded.empty(bin, 0), reduced.empty(bin, 0));  // a look in between
            }
        }
        for (std::size_t b = 0; b < 5; ++b) {
            for (std::size_t s = 0; s < series; ++s) {
                ASSERT_EQ(folded.empty(b, s), reduced.empty(b, s)) << b << " " << s;
                if (!reduced.empty(b, s)) {
                    EXPECT_EQ(folded.lo(b, s), reduced.lo(b, s)) << b << " " << s;
                    EXPECT_EQ(folded.hi(b, s), reduced.hi(b, s)) << b << " " << s;
                }
            }
        }
    }
}

}  // namespace
