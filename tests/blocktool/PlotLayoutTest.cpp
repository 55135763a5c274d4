#include <gtest/gtest.h>

#include <string>

#include "PlotLayout.h"

namespace {

TEST(PlotBudget, MoreWidthNeverMeansFewerBinsAndBinsAreEven) {
    for (unsigned series : {1u, 3u, 8u, 50u, 120u, 250u}) {
        for (unsigned height : {200u, 600u, 10000u}) {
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
                    ASSERT_GE(b.centre(bin), b.start(bin));
                    ASSERT_LT(b.centre(bin), b.start(bin + 1));
                }
                ASSERT_LE(widest - narrowest, 1);
                ASSERT_EQ(widest, b.widestBin());
                ASSERT_EQ(b.start(b.bins), b.plotWidth);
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
    EXPECT_EQ(wide.offBy(), wide.widestBin() + (wide.widestBin() - 1) / 2);
}

TEST(PlotTitle, ALongTitleIsCutBetweenCharactersWithAnEllipsis) {
    struct Case {
        std::string title;
        int width;
        std::string shown;
    };
    const std::string e = "\xE2\x80\xA6";
    const std::string accented(40, 'a');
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
            o.columns = 20;
            o.width = width;
            o.height = height;
            const Layout l = makeLayout(o, s, makeBudget(width, height, o.columns, 80));
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            std::string labels;
            for (const LegendEntry& e : l.legend) {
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

}  // namespace
