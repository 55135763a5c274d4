/*
 * Checks the histogram of 16-bit sample values and the two-series count grid, by small cases
 * worked by hand and by seeded random data recounted one sample at a time. Samples are built as
 * SampleBlocks and encoded to bytes before a counter reads them, while the histogram cases fill a
 * ValueTable directly and pass it to histogram(). The slow recounts place values by binOf, using
 * the edges the result itself reports, so they test the counting against those edges. A grid needs
 * its bytes twice, first through bound() and then, after startCounting(), through count().
 */
#include "Histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "SampleBlock.h"
#include "XyGrid.h"

namespace {

// Block i starts at byte i * BLOCK_SIZE with nothing between blocks, so bytes.size() / BLOCK_SIZE
// gives the number of blocks back. No blocks give an empty buffer.
std::vector<std::uint8_t> encode(const std::vector<SampleBlock>& blocks) {
    std::vector<std::uint8_t> bytes(blocks.size() * BLOCK_SIZE);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        encodeBlock(blocks[i],
                    std::span<std::uint8_t, BLOCK_SIZE>(bytes.data() + i * BLOCK_SIZE, BLOCK_SIZE));
    }
    return bytes;
}

// The bin of x by the edges alone, one sample at a time: the last bin closed.
std::optional<std::size_t> binOf(const std::vector<double>& edges, double x) {
    // The edges must be ascending and at least two, or front(), back() and the index arithmetic
    // below have no meaning.
    if (x < edges.front() || x > edges.back()) {
        return std::nullopt;
    }
    // The top edge needs its own case, because upper_bound would return end() and so a bin past
    // the last. With edges 0, 3, 6, 9 the value 9 belongs to bin 2.
    if (x == edges.back()) {
        return edges.size() - 2;
    }
    // upper_bound finds the first edge above x, so a value on an inner edge goes to the bin that
    // starts there: with edges 0, 3, 6, 9 and x = 3 it points at index 2, which gives bin 1.
    return static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), x) -
                                    edges.begin() - 1);
}

TEST(HistogramTest, CountsEverySampleOfItsSeries) {
    SampleBlock a;
    a.count = 7;  // words 0..6: series 1 of 3 is words 1 and 4
    // Each word holds its own position, so a counted value tells which word it was read from.
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        a.data[w] = static_cast<std::uint16_t>(w);
    }
    SampleBlock b = a;
    b.count = 300;  // counts over 250 are 250: words 1, 4, .., 247
    const std::vector<std::uint8_t> bytes = encode({a, b});
    ValueCounts counts(3, 1);
    counts.addBlocks(bytes.data(), 2);
    std::uint64_t n = 0;
    for (std::size_t v = 0; v < 65536; ++v) {
        n += counts.counts()[v];
        // Block b adds one count for each word of series 1, and words 1 and 4 are held by both
        // blocks, so those two values reach 2.
        const bool inB = v % 3 == 1 && v < 250;
        EXPECT_EQ(counts.counts()[v], (v == 1 || v == 4 ? 1u : 0u) + (inB ? 1u : 0u)) << v;
    }
    // Block a gives 2 samples and b gives (247 - 1) / 3 + 1 = 83.
    EXPECT_EQ(n, 2u + 83u);
}

TEST(HistogramTest, EdgesAsLinspaceMakesThem) {
    // 0.1 * 3 is 0.30000000000000004: the edge is i * step + lo, not lo + (hi - lo) * i / n.
    const std::vector<double> e = binEdges(0, 1, 10);
    ASSERT_EQ(e.size(), 11u);
    EXPECT_EQ(e[3], 3 * 0.1);
    EXPECT_NE(e[3], 0.3);
    EXPECT_EQ(e[10], 1.0);
    // A step that underflows: divided first.
    const std::vector<double> tiny = binEdges(0, 4.9e-324, 2);
    EXPECT_EQ(tiny[1], 0.5 * 4.9e-324);
}

TEST(HistogramTest, BinsByTheirEdges) {
    struct Case {
        std::vector<std::uint16_t> values;
        unsigned bins;
        // Without a range the bins span the smallest to the largest value counted: 0..9 in 3 bins
        // has edges 0, 3, 6, 9.
        std::optional<ValueRange> range;
        std::vector<double> lo;
        std::vector<std::uint64_t> count;
    };
    const std::vector<Case> cases = {
        // 9 is the last edge: in the last bin.
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, std::nullopt, {0, 3, 6}, {3, 3, 4}},
        // One value: the range widened to 4.5..5.5.
        {{5, 5, 5}, 2, std::nullopt, {4.5, 5}, {0, 3}},
        {{5}, 1, std::nullopt, {4.5}, {1}},
        // None: 0..1.
        {{}, 2, std::nullopt, {0, 0.5}, {0, 0}},
        // A range that leaves values out, both sides.
        {{0, 1, 2, 3, 4, 5}, 2, ValueRange{1.5, 3.5}, {1.5, 2.5}, {1, 1}},
        {{0, 1, 2, 3, 4, 5}, 1, ValueRange{-10, 10}, {-10}, {6}},
        {{100, 200}, 4, ValueRange{70000, 80000}, {70000, 72500, 75000, 77500}, {0, 0, 0, 0}},
        {{100, 200}, 2, ValueRange{-5, -1}, {-5, -3}, {0, 0}},
        {{3}, 2, ValueRange{3, 3}, {2.5, 3}, {0, 1}},
        // Edges between two whole values: no raw value can fall in.
        {{2, 3}, 2, ValueRange{2.2, 2.8}, {2.2, 2.5}, {0, 0}},
        // A bin narrower than a step of the values: empty bins between them.
        {{0, 1}, 4, std::nullopt, {0, 0.25, 0.5, 0.75}, {1, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const auto counts = std::make_unique<ValueTable>();
        for (const std::uint16_t v : c.values) {
            ++(*counts)[v];
        }
        const Histogram h = histogram(*counts, c.bins, c.range);
        EXPECT_EQ(h.lo, c.lo);
        EXPECT_EQ(h.count, c.count);
        // Fatal on a mismatch, since the comparison below steps back from hi.end() and forward
        // from lo.begin(), which needs at least one bin.
        ASSERT_EQ(h.hi.size(), c.bins);
        // Neighbouring bins share an edge: lo without its first entry equals hi without its last.
        // For 0..9 in 3 bins both are {3, 6}.
        EXPECT_EQ(std::vector<double>(h.lo.begin() + 1, h.lo.end()),
                  std::vector<double>(h.hi.begin(), h.hi.end() - 1));
    }
}

TEST(HistogramTest, AgreesWithOneSampleAtATime) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> value(0, 65535), bins(1, 700);
    for (int round = 0; round < 40; ++round) {
        const auto table = std::make_unique<ValueTable>();
        ValueTable& counts = *table;
        std::vector<std::uint16_t> values(5000);
        // Even rounds draw from only 38 neighbouring values, so with up to 700 bins many stay
        // empty; odd rounds spread over the whole 16-bit range.
        const int spread = round % 2 ? 65535 : 37;
        // Halving keeps base at 32767 or below. A wide spread can still pass 65535, which is why
        // the sum is clamped before the cast.
        const int base = value(rng) / 2;
        for (auto& v : values) {
            v = static_cast<std::uint16_t>(std::min(65535, base + value(rng) % (spread + 1)));
            ++counts[v];
        }
        const unsigned n = static_cast<unsigned>(bins(rng));
        std::optional<ValueRange> range;
        // Every third round gives a range that starts just above base, so samples equal to base
        // must be left out.
        if (round % 3 == 0) {
            range = ValueRange{base + 0.3, base + spread * 0.7};
        }
        const Histogram h = histogram(counts, n, range);
        // The lower edges and the last upper edge together make the n + 1 edges that binOf
        // expects.
        std::vector<double> edges = h.lo;
        edges.push_back(h.hi.back());
        std::vector<std::uint64_t> want(n, 0);
        for (const std::uint16_t v : values) {
            if (const auto b = binOf(edges, v)) {
                ++want[*b];
            }
        }
        EXPECT_EQ(h.count, want) << round;
    }
}

TEST(HistogramTest, RangeTexts) {
    struct Case {
        const char* text;
        bool ok;
        double lo;
        double hi;
    };
    // "0...5" reads as 0 and .5. Equal ends are accepted, while -1e308..1e308 is refused although
    // both ends are finite, since its width of 2e308 is beyond the largest double.
    const Case cases[] = {
        {"0..10", true, 0, 10},
        {"-5..-1", true, -5, -1},
        {"0...5", true, 0, 0.5},
        {"1e3..2.5e3", true, 1000, 2500},
        {"3..3", true, 3, 3},
        {"10..0", false, 0, 0},
        {"..5", false, 0, 0},
        {"5..", false, 0, 0},
        {"5", false, 0, 0},
        {"a..b", false, 0, 0},
        {"nan..1", false, 0, 0},
        {"0..inf", false, 0, 0},
        {"-1e308..1e308", false, 0, 0},
        {"1..2..3", false, 0, 0},
    };
    for (const Case& c : cases) {
        ValueRange r;
        const auto reason = parseValueRange(c.text, r);
        // parseValueRange returns a reason on refusal and nothing on success, so the sense is
        // inverted here. The bounds listed for refused texts are fillers that are not compared.
        EXPECT_EQ(!reason, c.ok) << c.text;
        if (c.ok && !reason) {
            EXPECT_EQ(r.lo, c.lo) << c.text;
            EXPECT_EQ(r.hi, c.hi) << c.text;
        }
    }
}

TEST(HistogramTest, BinCounts) {
    // A returned reason means refusal: 0 and one above the maximum are refused, while 1 and the
    // maximum itself are accepted.
    EXPECT_TRUE(checkHistogramBins(0));
    EXPECT_FALSE(checkHistogramBins(1));
    EXPECT_FALSE(checkHistogramBins(HISTOGRAM_BINS_MAX));
    EXPECT_TRUE(checkHistogramBins(HISTOGRAM_BINS_MAX + 1));
}

TEST(HistogramTest, CsvAndJson) {
    const auto counts = std::make_unique<ValueTable>();
    (*counts)[0] = 2;
    (*counts)[1] = 1;
    // Values 0 and 1 span 0..1 in three bins. The two zeros fall in the first, and the single 1
    // lies on the closed top edge and so in the last.
    const Histogram h = histogram(*counts, 3, std::nullopt);
    EXPECT_EQ(histogramCsv(h),
              "lo,hi,count\r\n0,0.3333333333333333,2\r\n0.3333333333333333,0.6666666666666666,0"
              "\r\n0.6666666666666666,1,1\r\n");
    EXPECT_EQ(histogramJson(h),
              "{\"lo\":[0,0.3333333333333333,0.6666666666666666],\"hi\":[0.3333333333333333,"
              "0.6666666666666666,1],\"count\":[2,0,1]}\n");
}

// No range is passed in, so the grid's ends have to come from the data: the same bytes go through
// bound() before startCounting() and through count() after it.
XyGrid grid(const std::vector<std::uint8_t>& bytes, unsigned columns, unsigned x, unsigned y,
            unsigned w, unsigned h) {
    XyCounter c(columns, x, y, w, h);
    c.bound(bytes.data(), bytes.size() / BLOCK_SIZE);
    c.startCounting();
    c.count(bytes.data(), bytes.size() / BLOCK_SIZE);
    return c.finish();
}

TEST(XyGridTest, CountsEveryRowThatHoldsBoth) {
    SampleBlock a;
    a.count = 8;  // 3 columns: rows 0, 1 whole, row 2 holds words 6 and 7 (series 0 and 1)
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        a.data[w] = static_cast<std::uint16_t>(w);
    }
    const std::vector<std::uint8_t> bytes = encode({a});
    // x series 0 (0, 3, 6), y series 1 (1, 4, 7): three pairs, on the diagonal of a 3x3 grid.
    const XyGrid g = grid(bytes, 3, 0, 1, 3, 3);
    EXPECT_EQ(g.n, 3u);
    EXPECT_EQ(g.xLo, 0);
    EXPECT_EQ(g.xHi, 6);
    EXPECT_EQ(g.yLo, 1);
    EXPECT_EQ(g.yHi, 7);
    // Cells are stored row by row, at y bin * width + x bin. The pairs (0, 1), (3, 4) and (6, 7)
    // fall in cells 0, 4 and 8.
    EXPECT_EQ(g.count, (std::vector<std::uint64_t>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // y series 2 (2, 5): row 2 holds none, so two pairs.
    const XyGrid g2 = grid(bytes, 3, 0, 2, 2, 1);
    EXPECT_EQ(g2.n, 2u);
    EXPECT_EQ(g2.count, (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(g2.yLo, 2);
    EXPECT_EQ(g2.yHi, 5);
}

TEST(XyGridTest, AgreesWithOneSampleAtATime) {
    std::mt19937 rng(3);
    // Counts run past the words a block can hold, so the clipping to DATA_WORDS is exercised too.
    std::uniform_int_distribution<int> value(0, 4000), count(0, 260);
    std::vector<SampleBlock> blocks(50);
    for (SampleBlock& b : blocks) {
        b.count = static_cast<std::uint16_t>(count(rng));
        for (auto& w : b.data) {
            w = static_cast<std::uint16_t>(value(rng));
        }
    }
    blocks[3].count = 0;
    const std::vector<std::uint8_t> bytes = encode(blocks);
    const unsigned columns = 4, x = 3, y = 1, w = 17, h = 9;
    const XyGrid g = grid(bytes, columns, x, y, w, h);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    for (const SampleBlock& b : blocks) {
        const std::size_t words = std::min<std::size_t>(b.count, DATA_WORDS);
        // A row gives a pair only if the farther of its two words is within the block. With 4
        // columns and series 3 and 1, a block of 7 words has just row 0, as row 1 would need word
        // 7.
        for (std::size_t r = 0; r * columns + std::max(x, y) < words; ++r) {
            pairs.emplace_back(b.data[r * columns + x], b.data[r * columns + y]);
        }
    }
    ASSERT_EQ(g.n, pairs.size());
    std::vector<double> xe = binEdges(g.xLo, g.xHi, w);
    std::vector<double> ye = binEdges(g.yLo, g.yHi, h);
    std::vector<std::uint64_t> want(std::size_t{w} * h, 0);
    for (const auto& [vx, vy] : pairs) {
        // Both lookups are dereferenced unchecked, which relies on the grid's ends enclosing every
        // pair.
        ++want[*binOf(ye, vy) * w + *binOf(xe, vx)];
    }
    EXPECT_EQ(g.count, want);
    // Pairs compare by x first and y only breaks ties, so the extreme pairs carry the extreme x
    // values.
    const auto [xMin, xMax] = std::minmax_element(pairs.begin(), pairs.end());
    EXPECT_EQ(g.xLo, xMin->first);
    EXPECT_EQ(g.xHi, xMax->first);
}

TEST(XyGridTest, NoPairsAndOneValue) {
    SampleBlock a;
    a.count = 1;  // series 1 of 2 has no sample
    const XyGrid none = grid(encode({a}), 2, 0, 1, 2, 2);
    EXPECT_EQ(none.n, 0u);
    EXPECT_EQ(none.count, (std::vector<std::uint64_t>{0, 0, 0, 0}));
    EXPECT_EQ(none.xLo, 0);  // numpy's range for no values
    EXPECT_EQ(none.xHi, 1);
    a.count = 4;
    a.data.fill(9);
    // Four words in 2 columns make two pairs (9, 9). The range widens to 8.5..9.5, whose middle
    // edge is 9 itself, so both land in the upper bin each way, cell 3.
    const XyGrid same = grid(encode({a}), 2, 0, 1, 2, 2);
    EXPECT_EQ(same.n, 2u);
    EXPECT_EQ(same.xLo, 8.5);
    EXPECT_EQ(same.count, (std::vector<std::uint64_t>{0, 0, 0, 2}));
    EXPECT_EQ(xyJson(same),
              "{\"x\":{\"lo\":8.5,\"hi\":9.5},\"y\":{\"lo\":8.5,\"hi\":9.5},\"width\":2,"
              "\"height\":2,\"n\":2,\"count\":[[0,0],[0,2]]}\n");
}

}  // namespace
