/*
 * Pins down the arithmetic of a plot picture without drawing one: how columns are shared among
 * bins, where a long title is cut and how the legend wraps. makeBudget turns width, height and
 * series count into a Budget, and makeLayout combines it with the options and the counts in a
 * Survey into legend entries and the plot's position. The Budget is made first, from the same size
 * and column count as the options, so that the two agree. Sweeps check rules over many sizes,
 * while tables fix exact results for chosen ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "PlotLayout.h"

namespace {

TEST(PlotBudget, MoreWidthNeverMeansFewerBinsAndBinsAreEven) {
    for (unsigned series : {1u, 3u, 8u, 50u, 120u, 250u}) {
        for (unsigned height : {200u, 600u, 10000u}) {
            // Starts again for each series and height pair, because bins have to grow with the
            // width alone.
            int before = 0;
            for (unsigned width = 200; width <= 10000; width += 37) {
                const Budget b = makeBudget(width, height, series, 80);
                SCOPED_TRACE(testing::Message()
                             << series << " series, " << width << " x " << height);
                ASSERT_GE(b.bins, before);
                before = b.bins;
                ASSERT_LE(b.bins, b.plotWidth);
                // The bins tile the columns, each one or two widths, centres inside.
                int widest = 0;
                int narrowest = b.plotWidth;
                for (int bin = 0; bin < b.bins; ++bin) {
                    const int w = b.start(bin + 1) - b.start(bin);
                    widest = std::max(widest, w);
                    narrowest = std::min(narrowest, w);
                    // Together these two bounds demand start(bin) < start(bin + 1), so a bin
                    // without a column fails here.
                    ASSERT_GE(b.centre(bin), b.start(bin));
                    ASSERT_LT(b.centre(bin), b.start(bin + 1));
                }
                ASSERT_LE(widest - narrowest, 1);
                ASSERT_EQ(widest, b.widestBin());
                ASSERT_EQ(b.start(b.bins), b.plotWidth);
                // Checks the way back from column to bin: a column equal to start(bin) belongs to
                // that bin and not to the one before.
                for (int c = 0; c < b.plotWidth; c += 13) {
                    const int bin = b.binOfColumn(c);
                    ASSERT_TRUE(b.start(bin) <= c && c < b.start(bin + 1)) << c;
                }
            }
        }
    }
}

TEST(PlotBudget, FewSeriesGetEveryColumnAndTheNoteComesOnlyWhenBinsAreWide) {
    EXPECT_EQ(makeBudget(10000, 10000, 3, 80).bins, 10000 - MARGIN_LEFT - MARGIN_RIGHT);
    EXPECT_EQ(makeBudget(10000, 10000, 8, 80).offBy(), 2);
    EXPECT_EQ(makeBudget(1200, 600, 3, 80).offBy(), 1);
    const Budget wide = makeBudget(10000, 10000, 250, 80);
    EXPECT_GT(wide.offBy(), 2);
    // The halving is in integers: a widest bin of 1 gives 1, of 2 gives 2 and of 3 gives 4, so a
    // result above 2 needs a bin of at least three columns.
    EXPECT_EQ(wide.offBy(), wide.widestBin() + (wide.widestBin() - 1) / 2);
}

TEST(PlotTitle, ALongTitleIsCutBetweenCharactersWithAnEllipsis) {
    struct Case {
        std::string title;
        int width;
        std::string shown;
    };
    const std::string e = "\xE2\x80\xA6";
    // Forty one-byte letters fit whole at width 1200, since (1200 - 24) / 9.8 = 120 characters.
    const std::string accented(40, 'a');
    // The limit counts characters, not bytes: twenty two-byte letters keep sixteen and the
    // ellipsis, just as the x's do.
    const Case cases[] = {
        {"short", 200, "short"},
        // (200 - 24) / 9.8 = 17.9: 17 characters, the ellipsis one of them.
        {std::string(30, 'x'), 200, std::string(16, 'x') + e},
        {std::string(18, 'x'), 200, std::string(16, 'x') + e},
        {std::string(17, 'x'), 200, std::string(17, 'x')},
        // Two-byte characters are not split.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         200,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" +
             e},
        {accented, 1200, accented},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(visibleTitle(c.title, c.width), c.shown) << c.title;
    }
}

TEST(PlotLegend, NarrowPicturesWrapAndKeepTheCounts) {
    Survey s;
    s.gaps = 12;
    s.overruns = 1;
    s.backwards = 3;
    for (unsigned width : {200u, 250u, 300u, 1200u}) {
        for (unsigned height : {200u, 600u}) {
            PlotOptions o;
            // Twenty columns share eight labels: v0, v8 and v16 go together with the third name
            // shortened to an ellipsis, while v7 and v15 are written in full because v23 does not
            // exist.
            o.columns = 20;
            o.width = width;
            o.height = height;
            const Layout l = makeLayout(o, s, makeBudget(width, height, o.columns, 80));
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            std::string labels;
            for (const LegendEntry& e : l.legend) {
                // The bar marks where a label ends, so that "1 overrun|" does not match a plural
                // "1 overruns|".
                labels += e.label + "|";
            }
            for (const char* count : {"12 gaps|", "1 overrun|", "3 steps back|"}) {
                EXPECT_NE(labels.find(count), std::string::npos) << labels;
            }
            if (height == 600) {
                // Room for every row.
                EXPECT_NE(labels.find("v0, v8, \xE2\x80\xA6|"), std::string::npos) << labels;
                EXPECT_NE(labels.find("v7, v15|"), std::string::npos) << labels;
                EXPECT_FALSE(l.legendCut) << labels;
                EXPECT_GE(l.plotHeight, 80);
            } else {
                // Series entries give way to an ellipsis first.
                EXPECT_EQ(l.legendCut, width < 1200) << labels;
            }
        }
    }
}

TEST(PlotLegend, SeriesGiveWayOnlyWhereTheyCannotFit) {
    struct Case {
        const char* what;
        unsigned columns, width, height;
        std::uint64_t gaps, overruns, backwards;
        std::size_t shown;  // series entries
        int rows;
        int firstX;  // where the legend starts
    };
    // Names are dropped only where that saves rows. At 200 x 200 three counts take three rows
    // anyway and all three names stay; with two counts there are two rows, and v0 alone remains
    // beside the ellipsis.
    const Case cases[] = {
        {"the counts take three rows whatever is cut: the names fit on them", 3, 200, 200, 1, 1, 1,
         3, 3, TITLE_X},
        {"two rows across the whole width hold everything", 3, 300, 200, 1, 1, 1, 3, 2, TITLE_X},
        {"two rows only: v1 and v2 would need a third", 3, 200, 200, 6, 3, 0, 1, 2, TITLE_X},
        {"eight entries need more rows than the counts", 9, 200, 200, 1, 1, 1, 2, 3, TITLE_X},
        {"what fits under the plot's left edge stays there", 3, 1200, 600, 1, 1, 1, 3, 1,
         MARGIN_LEFT},
        {"so it does where it wraps", 3, 200, 600, 1, 1, 1, 3, 5, MARGIN_LEFT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Survey s;
        s.gaps = c.gaps;
        s.overruns = c.overruns;
        s.backwards = c.backwards;
        PlotOptions o;
        o.columns = c.columns;
        o.width = c.width;
        o.height = c.height;
        const Layout l = makeLayout(o, s, makeBudget(c.width, c.height, c.columns, 80));
        std::string labels;
        std::size_t series = 0;
        int rows = 0;
        for (const LegendEntry& e : l.legend) {
            labels += e.label + "|";
            series += e.kind == LegendEntry::Series ? 1 : 0;
            rows = std::max(rows, e.row + 1);
            EXPECT_GE(e.x, TITLE_X) << labels;
            EXPECT_LT(e.x, c.width - TITLE_X) << labels;
        }
        // Stops the test here on an empty legend, since front() below needs an entry.
        ASSERT_FALSE(l.legend.empty());
        EXPECT_EQ(l.legend.front().x, c.firstX) << labels;
        EXPECT_EQ(series, c.shown) << labels;
        EXPECT_EQ(l.legendCut, c.shown < std::min(c.columns, PALETTE_SIZE)) << labels;
        EXPECT_EQ(labels.find("\xE2\x80\xA6|") != std::string::npos, l.legendCut) << labels;
        EXPECT_EQ(rows, c.rows) << labels;
        // The plot begins 10 below the last legend row, so every further row pushes it down by
        // LEGEND_ROW.
        EXPECT_EQ(l.top, TITLE_BAND + rows * LEGEND_ROW + 10);
        const int counts = (c.gaps > 0) + (c.overruns > 0) + (c.backwards > 0);
        // A count of zero gets no entry: gaps 6, overruns 3 and backwards 0 with one series shown
        // make 1 + 1 + 2 = 4 entries, the ellipsis included.
        EXPECT_EQ(l.legend.size(), series + (l.legendCut ? 1 : 0) + counts) << labels;
    }
}

}  // namespace
