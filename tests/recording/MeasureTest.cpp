/*
 * Checks the per-series statistics, the range and column checks, the search for threshold
 * crossings, the spectrum, the time given to a single word and the statistics JSON. Sample blocks
 * are made in memory and encoded, then fed one at a time to an accumulator or offered to a search
 * through the callback from scanOf. Expected values come from integer arithmetic, from exact
 * constants or from plain walks over the unencoded blocks. The random generators have fixed seeds,
 * so a failure repeats, and the spectrum tests are skipped when no FFT is built in.
 */
#include "Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts block i at byte i * BLOCK_SIZE, which lets the tests and scanOf reach a block by its number
// alone.
std::vector<std::uint8_t> encode(const std::vector<SampleBlock>& blocks) {
    std::vector<std::uint8_t> bytes(blocks.size() * BLOCK_SIZE);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        encodeBlock(blocks[i],
                    std::span<std::uint8_t, BLOCK_SIZE>(bytes.data() + i * BLOCK_SIZE, BLOCK_SIZE));
    }
    return bytes;
}

// With `ragged` the counts run from 0 to 260, giving empty blocks, partly filled ones and counts
// above what a block holds. Without it each block has 250.
std::vector<SampleBlock> randomBlocks(std::size_t n, std::mt19937& rng, bool ragged) {
    std::vector<SampleBlock> blocks(n);
    std::uniform_int_distribution<int> word(0, 65535), small(0, 20), count(0, 260);
    for (std::size_t i = 0; i < n; ++i) {
        SampleBlock& b = blocks[i];
        b.count = static_cast<std::uint16_t>(ragged ? count(rng) : 250);
        // Stamps are 10 ms apart, split into seconds and microseconds: block 250 gets 2 s and
        // 500000 us.
        b.seconds = static_cast<std::int32_t>(i / 100);
        b.micros = static_cast<std::int32_t>(i % 100 * 10000);
        for (auto& w : b.data) {
            // Few distinct values, so that crossings of a middle level are frequent and plain
            // runs happen.
            w = static_cast<std::uint16_t>(i % 2 ? word(rng) : 1000 * small(rng));
        }
    }
    return blocks;
}

// The returned scan keeps a reference to `bytes`, not a copy, so the buffer must outlive it and a
// temporary must not be passed.
BlockScan scanOf(const std::vector<std::uint8_t>& bytes) {
    return [&bytes](std::uint64_t from, std::uint64_t to,
                    const std::function<void(const std::uint8_t*, std::size_t)>& visit) {
        // `to` is exclusive. A range past the end is refused whole, with no visit, rather than cut
        // short.
        if (to * BLOCK_SIZE > bytes.size()) {
            return false;
        }
        visit(bytes.data() + from * BLOCK_SIZE, static_cast<std::size_t>(to - from));
        return true;
    };
}

TEST(MeasureTest, StatsAreExactPastSixtyFourBitsOfSquares) {
    // 2^33 samples of 65535 by sums of word positions: the squares pass 2^64.
    SeriesSums lane;
    lane.n = std::uint64_t{1} << 33;
    lane.min = lane.max = 65535;
    lane.sum = lane.n * 65535;
    Wide128 square;
    // One product of 2^32 * 65535^2 still fits in 64 bits, as 65535^2 is below 2^32. Twice that
    // does not, so the carry into the high half has to happen inside add().
    for (int i = 0; i < 2; ++i) {  // 2^33 * 65535^2 = 2 * (2^32 * 65535^2)
        square.add((std::uint64_t{1} << 32) * 65535u * 65535u);
    }
    lane.sumSquares = square;
    EXPECT_GT(lane.sumSquares.hi, 0u);
    const SeriesStats s = seriesStats(lane);
    EXPECT_EQ(s.mean, 65535.0);
    EXPECT_EQ(s.std, 0.0);  // exactly: the numerator is 0 in integers, not a rounding residue
    EXPECT_DOUBLE_EQ(s.rms, 65535.0);
}

TEST(MeasureTest, ASmallSpreadOfLargeValuesKeepsItsDigits) {
    // 2^33 samples of 65535 and 2^32 of 65534: the mean of the squares and the square of the
    // mean agree in their first ten digits, so a difference of doubles would keep only about
    // six of the spread's.
    SeriesSums lane;
    const std::uint64_t third = std::uint64_t{1} << 32;
    lane.n = 3 * third;
    lane.min = 65534;
    lane.max = 65535;
    lane.sum = 2 * third * 65535 + third * 65534;
    // The two thirds are added separately because 2 * third * 65535^2 would overflow 64 bits
    // before reaching add().
    lane.sumSquares.add(third * 65535u * 65535u);
    lane.sumSquares.add(third * 65535u * 65535u);
    lane.sumSquares.add(third * 65534u * 65534u);
    const SeriesStats s = seriesStats(lane);
    EXPECT_DOUBLE_EQ(s.mean, 65535 - 1.0 / 3);
    // With weights 2/3 and 1/3 on values one apart the variance is 2/3 * 1/3 = 2/9, so the
    // deviation is sqrt(2) / 3, about 0.4714.
    EXPECT_NEAR(s.std, std::sqrt(2.0) / 3, 1e-15);
    EXPECT_DOUBLE_EQ(s.rms, std::sqrt((2 * 65535.0 * 65535.0 + 65534.0 * 65534.0) / 3));
}

TEST(MeasureTest, StdAndRmsAreTheNearestDoubles) {
    // The expected values are the exact ones rounded once (Python's decimal at 80 digits); the
    // first was one ulp off when the square root of a rounded numerator was divided by n.
    struct Case {
        std::vector<std::uint16_t> values;
        double std;
        double rms;
    };
    // The third row can be checked by hand: 1 and 2 have mean 1.5 and deviation 0.5, and their rms
    // is sqrt((1 + 4) / 2) = 1.5811.
    const std::vector<Case> table = {
        {{24479, 5895, 7253}, 8458.68584487107, 15128.102712060976},
        {{65535, 65534, 65535, 65535, 65534, 65533, 65535}, 0.7284313590846836, 65534.428575476915},
        {{1, 2}, 0.5, 1.5811388300841898},
        {{40000, 40000, 40000, 40000, 40000, 40001}, 0.37267799624996495, 40000.16666840277},
    };
    for (const Case& c : table) {
        SeriesSums sums;
        for (const std::uint16_t v : c.values) {
            sums.add(v);
        }
        const SeriesStats s = seriesStats(sums);
        // Compared with EXPECT_EQ on purpose: EXPECT_DOUBLE_EQ accepts a difference of up to four
        // units in the last place and would hide a rounding error of one.
        EXPECT_EQ(s.std, c.std) << c.values[0];
        EXPECT_EQ(s.rms, c.rms) << c.values[0];
    }
    // 2^38 samples of 65535 and one of 1: a sum of 54 significant bits.
    SeriesSums lane;
    lane.n = (std::uint64_t{1} << 38) + 1;
    lane.min = 1;
    lane.max = 65535;
    lane.sum = (std::uint64_t{65535} << 38) + 1;
    const std::uint64_t square = std::uint64_t{65535} * 65535;  // times 2^38, in 128 bits
    // A shift by 38 split over two words: the high word takes what passes bit 64, square >> (64 -
    // 38), and the low word keeps the rest.
    lane.sumSquares.hi = square >> 26;
    lane.sumSquares.lo = square << 38;
    // The square of the single sample of 1.
    lane.sumSquares.add(1);
    const SeriesStats s = seriesStats(lane);
    EXPECT_EQ(s.mean, 65534.99999976159);
    EXPECT_EQ(s.std, 0.12499618530227964);
    EXPECT_EQ(s.rms, 65534.99999988079);
}

TEST(MeasureTest, StatsOfBlocksMatchAPlainComputationAndMergeInAnyOrder) {
    std::mt19937 rng(7);
    const std::vector<SampleBlock> blocks = randomBlocks(300, rng, true);
    const std::vector<std::uint8_t> bytes = encode(blocks);
    // 3 and 7 do not divide 250, so a block ends in the middle of a row and the next one starts
    // again at series 0. With 250 columns each series has at most one sample a block.
    for (const unsigned columns : {1u, 3u, 7u, 250u}) {
        StatsAccumulator whole, a, b;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            whole.addBlock(bytes.data() + i * BLOCK_SIZE);
            (i < 100 ? a : b).addBlock(bytes.data() + i * BLOCK_SIZE);
        }
        // The earlier 100 blocks are merged into the later 200, so equality with `whole` shows
        // that the order does not matter.
        b.merge(a);
        // Per word position, as a summary would hand them over.
        StatsAccumulator fed;
        // Sums are kept for each word position, without regard to columns, so the same accumulator
        // input serves any column count; word w is expected to end up in series w % columns.
        std::vector<SeriesSums> words(DATA_WORDS);
        for (const SampleBlock& block : blocks) {
            for (std::size_t w = 0; w < std::min<std::size_t>(block.count, DATA_WORDS); ++w) {
                words[w].add(block.data[w]);
            }
        }
        for (unsigned w = 0; w < DATA_WORDS; ++w) {
            fed.addWordSums(w, words[w]);
        }
        const std::vector<SeriesSums> got = whole.series(columns);
        EXPECT_EQ(got, b.series(columns));
        EXPECT_EQ(got, fed.series(columns));
        for (unsigned c = 0; c < columns; ++c) {
            // These sums stay exact even where long double is no wider than double: 75000 samples
            // of at most 65535^2 come to about 3.2e14, well below 2^53.
            long double sum = 0, squares = 0;
            std::uint64_t n = 0;
            for (const SampleBlock& block : blocks) {
                for (std::size_t w = c; w < std::min<std::size_t>(block.count, DATA_WORDS);
                     w += columns) {
                    sum += block.data[w];
                    squares += static_cast<long double>(block.data[w]) * block.data[w];
                    ++n;
                }
            }
            // Must hold before the sums are worth comparing; the message gives the column count
            // and the series.
            ASSERT_EQ(got[c].n, n) << columns << " " << c;
            EXPECT_EQ(static_cast<long double>(got[c].sum), sum);
            EXPECT_EQ(static_cast<long double>(got[c].sumSquares.toDouble()),
                      static_cast<long double>(static_cast<double>(squares)));
        }
    }
}

TEST(MeasureTest, RangesAndColumnsAreRefusedWithAReason) {
    struct Case {
        std::uint64_t blocks, first, last;
        std::optional<std::uint64_t> clipped;  // nothing: refused
    };
    const Case cases[] = {
        {0, 0, 0, std::nullopt},  {10, 0, 9, 9},
        {10, 3, 100, 9},          {10, 10, 12, std::nullopt},
        {10, 5, 4, std::nullopt}, {1, 0, UINT64_MAX, 0},
    };
    // clipRange returns a reason or nothing and cuts `last` in place to the final block: of 10
    // blocks, 3..100 becomes 3..9. An empty recording, a start past the end and a start after
    // `last` are refused.
    for (const Case& c : cases) {
        std::uint64_t last = c.last;
        const std::optional<std::string> reason = clipRange(c.blocks, c.first, last);
        EXPECT_EQ(!reason, c.clipped.has_value()) << c.blocks << " " << c.first << " " << c.last;
        if (c.clipped) {
            EXPECT_EQ(last, *c.clipped);
        }
    }
    // No reason means accepted. Columns count from 0, so the last of 3 is column 2.
    EXPECT_FALSE(checkColumn(3, 2));
    EXPECT_TRUE(checkColumn(3, 3));
    for (const std::uint64_t size : {16u, 1024u, 65536u}) {
        EXPECT_FALSE(checkSpectrumSize(size)) << size;
    }
    // 17 and 1000 are not powers of two, while 8 and 131072 are but lie outside the accepted
    // sizes.
    for (const std::uint64_t size : {0u, 8u, 17u, 1000u, 131072u}) {
        EXPECT_TRUE(checkSpectrumSize(size)) << size;
    }
}

// Every crossing by a plain walk over the samples.
std::vector<Crossing> allCrossings(const std::vector<SampleBlock>& blocks, unsigned columns,
                                   unsigned column, Threshold t) {
    std::vector<Crossing> out;
    // Carried from block to block, so a crossing between the last sample of one block and the
    // first of a later one is found. Blocks too short to hold the series leave it as it is.
    std::optional<std::uint16_t> before;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (std::size_t w = column; w < std::min<std::size_t>(blocks[b].count, DATA_WORDS);
             w += columns) {
            const std::uint16_t v = blocks[b].data[w];
            // The very first sample has nothing before it and cannot be a crossing. A crossing is
            // placed at the later of its two samples, with that sample's value.
            if (before && t.crosses(*before, v)) {
                out.push_back({b, static_cast<std::uint32_t>(w), v});
            }
            before = v;
        }
    }
    return out;
}

TEST(MeasureTest, TheNearestCrossingEitherWayIsTheOneAPlainWalkFinds) {
    std::mt19937 rng(11);
    const std::vector<SampleBlock> blocks = randomBlocks(2500, rng, true);
    const std::vector<std::uint8_t> bytes = encode(blocks);
    const BlockScan scan = scanOf(bytes);
    // Positions reach past the last block, and words one past the last word, so searches also
    // start outside the data.
    std::uniform_int_distribution<std::uint64_t> block(0, blocks.size() + 2);
    std::uniform_int_distribution<std::uint64_t> word(0, DATA_WORDS);
    // The first level equals one of the values that even blocks draw, so samples exactly on the
    // level occur. The second case has one sample a block, missing wherever the count is below
    // 250. The third level is above any 16-bit value, so the right answer is none.
    for (const auto& [columns, column, t] : {std::tuple{3u, 1u, Threshold{true, 10000}},
                                             std::tuple{250u, 249u, Threshold{false, 5000.5}},
                                             std::tuple{1u, 0u, Threshold{true, 70000}}}) {
        const std::vector<Crossing> all = allCrossings(blocks, columns, column, t);
        // One walk object takes all the blocks in order, and its callback returns true each time
        // so that the walk goes on to collect every crossing.
        CrossingScan walk(columns, column, t);
        std::vector<Crossing> scanned;
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            walk.addBlock(b, bytes.data() + b * BLOCK_SIZE, [&](const Crossing& c) {
                scanned.push_back(c);
                return true;
            });
        }
        ASSERT_EQ(scanned.size(), all.size());
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t fb = block(rng), fw = word(rng);
            // Strictly after the start, as the test for `prev` below is strictly before it: a
            // crossing exactly at the start position is an answer in neither direction.
            const auto at = [&](const Crossing& c) {
                return c.block > fb || (c.block == fb && c.word > fw);
            };
            std::optional<Crossing> next, prev;
            for (const Crossing& c : all) {
                if (at(c) && !next) {
                    next = c;
                }
                // Overwritten at each match, so it ends as the last crossing before the start,
                // while `next` keeps the first one after it.
                if (c.block < fb || (c.block == fb && c.word < fw)) {
                    prev = c;
                }
            }
            for (const bool forward : {true, false}) {
                std::optional<Crossing> got;
                // The returned bool tells whether the search could be carried out. Finding no
                // crossing is still true, with `got` left empty.
                ASSERT_TRUE(
                    findNearest(scan, blocks.size(), columns, column, t, fb, fw, forward, got));
                const std::optional<Crossing>& want = forward ? next : prev;
                ASSERT_EQ(got.has_value(), want.has_value()) << fb << " " << fw << " " << forward;
                if (got) {
                    EXPECT_EQ(got->block, want->block) << fb << " " << fw << " " << forward;
                    EXPECT_EQ(got->word, want->word) << fb << " " << fw << " " << forward;
                    EXPECT_EQ(got->value, want->value);
                }
            }
        }
    }
}

TEST(MeasureTest, RunsOfBlocksOnOneSideArePassedOverWithTheSameAnswers) {
    // Runs of 2048 blocks either all high or all low, and two blocks that swing across, away
    // from the ends of the first runs: a search skips whole runs by their bounds. The runs end
    // where the searches' chunks of 1024 blocks do.
    std::mt19937 rng(5);
    std::vector<SampleBlock> blocks = randomBlocks(9000, rng, false);
    // The two bands leave a gap from 1000 to 2999, so a level of 2000 is crossed only where runs
    // meet and at the two swings, while 500 is crossed again and again inside the low runs.
    std::uniform_int_distribution<int> low(0, 999), high(3000, 3999);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const bool up = (i / 2048) % 2 == 1;
        for (auto& w : blocks[i].data) {
            w = static_cast<std::uint16_t>(up ? high(rng) : low(rng));
        }
        // Block 1000 lies in a low run and block 8000 in a high one. Word 3 belongs to the
        // searched series in all four cases below, so each of them sees the swing.
        if (i == 1000 || i == 8000) {
            blocks[i].data.fill(0);
            blocks[i].data[3] = 4000;  // a swing inside a run
        }
    }
    const std::vector<std::uint8_t> bytes = encode(blocks);
    // Counts the blocks requested through `scan`, which is how the test measures what skipping
    // saves. It is reset before each search.
    std::uint64_t read = 0;
    const BlockScan inner = scanOf(bytes);
    const BlockScan scan = [&](std::uint64_t from, std::uint64_t to,
                               const std::function<void(const std::uint8_t*, std::size_t)>& f) {
        read += to - from;
        return inner(from, to, f);
    };
    // The last level is never crossed: a search runs to the end, and reads only the runs whose
    // bounds are unknown.
    for (const auto& [columns, column, t] :
         {std::tuple{3u, 0u, Threshold{true, 2000}}, std::tuple{1u, 0u, Threshold{false, 2000}},
          std::tuple{4u, 3u, Threshold{true, 500}}, std::tuple{2u, 1u, Threshold{true, 4500}}}) {
        // The series' exact bounds, known for two runs of blocks in three.
        bool allKnown = false;
        // Gives the smallest and largest value of the series over blocks from..to, `to` exclusive,
        // or nothing when they are unknown, in which case a search has to read the blocks.
        const SeriesBounds bounds = [&](std::uint64_t from, std::uint64_t to) {
            std::optional<std::pair<std::uint16_t, std::uint16_t>> b;
            if (from % 3 == 2 && !allKnown) {
                return b;
            }
            // Starts inverted, so that the first sample replaces both ends.
            b = std::pair<std::uint16_t, std::uint16_t>(UINT16_MAX, 0);
            for (std::uint64_t i = from; i < to; ++i) {
                for (std::size_t w = column; w < std::min<std::size_t>(blocks[i].count, DATA_WORDS);
                     w += columns) {
                    b->first = std::min(b->first, blocks[i].data[w]);
                    b->second = std::max(b->second, blocks[i].data[w]);
                }
            }
            return b;
        };
        std::uint64_t plain = 0, skipping = 0;
        std::uniform_int_distribution<std::uint64_t> block(0, blocks.size() - 1), word(0, 249);
        // Random positions, then ones whose reads of 1024 blocks meet a run's end at a chunk's
        // end: a run passed over must not hide the crossing at the first sample after it.
        std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> starts;
        // Each pass adds two starts, one each way, so these take indices 0 to 119. The test on i
        // >= 120 further down depends on that number.
        for (int i = 0; i < 60; ++i) {
            const std::uint64_t fb = block(rng), fw = word(rng);
            starts.emplace_back(fb, fw, true);
            starts.emplace_back(fb, fw, false);
        }
        for (const std::uint64_t end : {2048u, 4096u}) {
            starts.emplace_back(end - 1023, 0, true);
            starts.emplace_back(end + 1023, 249, false);
            starts.emplace_back(end + 2047, 0, false);  // the run after `end` passed over too
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const auto [fb, fw, forward] = starts[i];
            // Only the random starts meet unknown bounds. The fixed ones get bounds for each
            // request, so that whole runs can be passed over right up to the critical sample.
            allKnown = i >= 120;
            {
                std::optional<Crossing> want, got;
                read = 0;
                // The search without bounds is the reference here; the earlier test checks that
                // form against a plain walk.
                ASSERT_TRUE(
                    findNearest(scan, blocks.size(), columns, column, t, fb, fw, forward, want));
                plain += read;
                read = 0;
                ASSERT_TRUE(findNearest(scan, blocks.size(), columns, column, t, fb, fw, forward,
                                        got, bounds));
                skipping += read;
                ASSERT_EQ(got.has_value(), want.has_value()) << fb << " " << fw << " " << forward;
                if (got) {
                    EXPECT_EQ(got->block, want->block) << fb << " " << fw << " " << forward;
                    EXPECT_EQ(got->word, want->word) << fb << " " << fw << " " << forward;
                    EXPECT_EQ(got->value, want->value);
                }
            }
        }
        // Bounds may save reads but must never cost extra ones, summed over all starts of this
        // threshold.
        EXPECT_LE(skipping, plain) << columns << " " << column;
        // Only the level of 4500, above even the swings to 4000, is never crossed. Its searches go
        // to the end of the data, so there skipping must save more than half of the reads.
        if (t.level > 4000) {
            EXPECT_LT(skipping * 2, plain);
        }
    }
}

// The sample index runs on over block borders, so the sine has no phase jump there. Values stay
// within 10000..50000 and fit 16 bits.
std::vector<SampleBlock> sineBlocks(std::size_t n, double cyclesPerSample,
                                    std::int64_t intervalUs) {
    std::vector<SampleBlock> blocks(n);
    for (std::size_t i = 0; i < n; ++i) {
        SampleBlock& b = blocks[i];
        b.count = 250;
        // The stamp is split into whole seconds and the rest: block 41 at 25000 us is 1025000 us,
        // so 1 s and 25000 us.
        const std::int64_t stamp = static_cast<std::int64_t>(i) * intervalUs;
        b.seconds = static_cast<std::int32_t>(stamp / 1000000);
        b.micros = static_cast<std::int32_t>(stamp % 1000000);
        for (std::size_t w = 0; w < DATA_WORDS; ++w) {
            const double k = static_cast<double>(i * DATA_WORDS + w);
            b.data[w] = static_cast<std::uint16_t>(
                std::lround(30000 + 20000 * std::sin(2 * 3.141592653589793 * cyclesPerSample * k)));
        }
    }
    return blocks;
}

// Treats the blocks as a single series and numbers them from 0 in order. finish() is told that no
// block follows the range and that the recording's median interval is 25000 us.
Spectrum spectrumOf(const std::vector<SampleBlock>& blocks, unsigned size) {
    const std::vector<std::uint8_t> bytes = encode(blocks);
    SpectrumAccumulator acc(1, 0, size);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        acc.addBlock(i, bytes.data() + i * BLOCK_SIZE);
    }
    return acc.finish(std::nullopt, 25000);
}

TEST(MeasureTest, ASineHasItsPeakAtItsFrequency) {
    if (!spectrumAvailable()) {
        GTEST_SKIP() << "built without KissFFT";
    }
    // 250 samples every 25 ms: 10 kHz; a sine at 1/16 of it lies on bin size/16.
    const Spectrum s = spectrumOf(sineBlocks(40, 1.0 / 16, 25000), 256);
    ASSERT_EQ(s.reason, "");
    EXPECT_DOUBLE_EQ(s.rateHz, 10000.0);
    // Segments of 256 start every 128 samples: (10000 - 256) / 128 is 76 in whole numbers, plus
    // the first makes 77.
    EXPECT_EQ(s.segments, (40 * 250 - 256) / 128 + 1);
    // A real input of 256 samples has 256 / 2 + 1 bins, from 0 Hz to half the rate.
    ASSERT_EQ(s.magnitude.size(), 129u);
    std::size_t peak = 0;
    for (std::size_t k = 0; k < s.magnitude.size(); ++k) {
        peak = s.magnitude[k] > s.magnitude[peak] ? k : peak;
    }
    EXPECT_EQ(peak, 16u);
    // Bins are rateHz / size apart: 16 * 10000 / 256 = 625.
    EXPECT_DOUBLE_EQ(s.freqHz[16], 625.0);
    // A Hann-windowed sine of amplitude A on a bin: |X| / sum(w) = A / 2.
    EXPECT_NEAR(s.magnitude[16], 10000.0, 5.0);
}

TEST(MeasureTest, SpectraAtOnceAndAfterOneAnotherShareNothingButTheirPlans) {
    if (!spectrumAvailable()) {
        GTEST_SKIP() << "built without KissFFT";
    }
    // Plans and windows are kept per size and handed to one spectrum at a time: the same size
    // again, other sizes between and eight at once all give the first answer, bit for bit.
    const std::vector<SampleBlock> blocks = sineBlocks(300, 0.013, 25000);
    const std::vector<std::uint8_t> bytes = encode(blocks);
    // Each call makes its own accumulator, so an equal result can depend on nothing left over from
    // an earlier run.
    const auto run = [&](unsigned size) {
        SpectrumAccumulator acc(1, 0, size);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            acc.addBlock(i, bytes.data() + i * BLOCK_SIZE);
        }
        return acc.finish(std::nullopt, 25000);
    };
    const Spectrum first = run(4096);
    ASSERT_EQ(first.reason, "");
    // (75000 - 4096) / 2048 is 34 in whole numbers, plus the first segment.
    EXPECT_EQ(first.segments, (300 * 250 - 4096) / 2048 + 1);
    // A run of another size in between, so the following one returns to 4096 after a change.
    EXPECT_EQ(run(16).magnitude.size(), 9u);
    EXPECT_EQ(run(4096).magnitude, first.magnitude);
    std::vector<Spectrum> together(8);
    {
        std::vector<std::thread> threads;
        // The vector has its full size before any thread starts, so the references stay valid, and
        // each thread writes only its own element. The results are read after all joins.
        for (Spectrum& s : together) {
            threads.emplace_back([&s, &run] { s = run(4096); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
    for (const Spectrum& s : together) {
        EXPECT_EQ(s.magnitude, first.magnitude);
    }
    // The segments overlap by half and each removes its own mean: a sine's peak stays on its bin.
    std::size_t peak = 1;
    // Bin 0 is left out, as it holds the mean and not the sine.
    for (std::size_t k = 1; k < first.magnitude.size(); ++k) {
        peak = first.magnitude[k] > first.magnitude[peak] ? k : peak;
    }
    // 0.013 * 4096 = 53.248 falls between two bins, so the peak may be one bin away but no more.
    EXPECT_NEAR(static_cast<double>(peak), 0.013 * 4096, 1.0);
}

TEST(MeasureTest, ARangeWithoutAConstantRateGetsTheReason) {
    if (!spectrumAvailable()) {
        GTEST_SKIP() << "built without KissFFT";
    }
    struct Case {
        const char* what;
        void (*change)(std::vector<SampleBlock>&);
        const char* reason;  // a piece of it
    };
    // Each change breaks one condition of a constant rate. Moving block 7 back by 30000 us, for
    // example, puts it 5000 us before block 6, and three blocks hold 750 samples, too few for one
    // segment of 1024.
    const Case cases[] = {
        {"count", [](std::vector<SampleBlock>& b) { b[5].count = 200; }, "block 5 holds 200 words"},
        {"backward", [](std::vector<SampleBlock>& b) { b[7].micros -= 30000; },
         "block 7 goes back in time"},
        {"gap",
         [](std::vector<SampleBlock>& b) {
             // Moving all later blocks too keeps their own spacing, so just one interval is wrong:
             // 25000 + 1000000 us.
             for (std::size_t i = 9; i < b.size(); ++i)
                 b[i].seconds += 1;
         },
         "block 9 follows a gap of 1025000 us"},
        {"off",
         [](std::vector<SampleBlock>& b) {
             // 300 us is 1.2 % of the interval, just over the 1 % still accepted at the end of
             // this test.
             for (std::size_t i = 3; i < b.size(); ++i)
                 b[i].micros += 300;
         },
         "the interval before block 3, 25300 us, is off the median 25000 us"},
        {"short", [](std::vector<SampleBlock>& b) { b.resize(1); }, "one block at the end"},
        {"few", [](std::vector<SampleBlock>& b) { b.resize(3); }, "has 750 samples"},
    };
    for (const Case& c : cases) {
        std::vector<SampleBlock> blocks = sineBlocks(20, 0.01, 25000);
        c.change(blocks);
        const Spectrum s = spectrumOf(blocks, 1024);
        EXPECT_NE(s.reason.find(c.reason), std::string::npos) << c.what << ": " << s.reason;
        // A spectrum that was refused must carry no magnitudes beside its reason.
        EXPECT_TRUE(s.magnitude.empty()) << c.what;
    }
    // 1 % off is still constant.
    std::vector<SampleBlock> blocks = sineBlocks(20, 0.01, 25000);
    // 250 us is exactly 1 % of 25000, so the limit itself is still accepted.
    for (std::size_t i = 3; i < blocks.size(); ++i) {
        blocks[i].micros += 250;
    }
    EXPECT_EQ(spectrumOf(blocks, 1024).reason, "");
}

TEST(MeasureTest, ARangeOfOneBlockTakesTheNextIntervalWhereTheRecordingsMedianAllowsIt) {
    if (!spectrumAvailable()) {
        GTEST_SKIP() << "built without KissFFT";
    }
    struct Case {
        const char* what;
        std::optional<std::int64_t> next;  // the interval to the next block, if there is one
        std::int64_t median;               // the recording's
        const char* reason;                // a piece of it; "" for a spectrum
    };
    // One block has no interval of its own, so the next block's stamp supplies it and the
    // recording's median judges it. An interval of 37500 us, 1.5 times the median, is not yet
    // called a gap but is still refused as off.
    const Case cases[] = {
        {"steady", 25000, 25000, ""},
        {"within 1 %", 25250, 25000, ""},
        {"a gap as info calls it", 1025000, 25000,
         "block 8, after the range of one block, follows a gap of 1025000 us (the recording's "
         "median 25000 us)"},
        {"just not a gap, but off", 37500, 25000,
         "is off the recording's median 25000 us by more than 1 %"},
        {"off by more than 1 %", 25300, 25000,
         "the interval after the range of one block, 25300 us"},
        {"backward", -5, 25000, "block 8, after the range of one block, goes back in time by 5 us"},
        {"no median", 25000, 0, "is off the recording's median 0 us"},
        {"the last block", std::nullopt, 25000, "at the end of the recording"},
    };
    const std::vector<std::uint8_t> bytes = encode(sineBlocks(1, 1.0 / 16, 25000));
    for (const Case& c : cases) {
        SpectrumAccumulator acc(1, 0, 16);
        // The block is given number 7 whatever its place in the buffer, which is why the expected
        // reasons speak of block 8 as the next one.
        acc.addBlock(7, bytes.data());
        // Read back from the encoded bytes, so the stamp of the next block is relative to the one
        // the accumulator saw.
        const std::int64_t stamp = blockStamp64(
            decodeBlock(std::span<const std::uint8_t, BLOCK_SIZE>(bytes.data(), BLOCK_SIZE)));
        const Spectrum s =
            acc.finish(c.next ? std::optional(stamp + *c.next) : std::nullopt, c.median);
        // An empty expected reason stands for success. Such cases must have a next interval,
        // because it is dereferenced for the rate: 250 samples in 25250 us give about 9901 Hz.
        if (*c.reason == 0) {
            EXPECT_EQ(s.reason, "") << c.what;
            EXPECT_DOUBLE_EQ(s.rateHz, 250 * 1e6 / static_cast<double>(*c.next)) << c.what;
        } else {
            EXPECT_NE(s.reason.find(c.reason), std::string::npos) << c.what << ": " << s.reason;
            EXPECT_TRUE(s.magnitude.empty()) << c.what;
        }
    }
}

TEST(MeasureTest, ASampleTakesItsPlaceInTheBlocksSpread) {
    // 250 words, 3 columns: 84 rows over the 25 ms to the next block.
    EXPECT_EQ(wordStamp(1000, 250, 26000, 25000, 0, 3), 1000);
    // Words of one row share a time. Word 5 is in row 1 of 84, so it comes 25000 / 84 = 297 us
    // after the block's stamp, in whole microseconds.
    EXPECT_EQ(wordStamp(1000, 250, 26000, 25000, 5, 3), 1000 + 1 * 25000 / 84);
    EXPECT_EQ(wordStamp(1000, 250, 26000, 25000, 249, 3), 1000 + 83 * 25000 / 84);
    // After a gap, or at the end, the median.
    EXPECT_EQ(wordStamp(1000, 250, 100000, 25000, 249, 3), 1000 + 83 * 25000 / 84);
    // With no next block the median alone sets the spread, here 20000 us instead of 25000.
    EXPECT_EQ(wordStamp(1000, 250, std::nullopt, 20000, 249, 3), 1000 + 83 * 20000 / 84);
}

TEST(MeasureTest, StatsJsonHasNullsForASeriesWithoutSamples) {
    std::vector<SeriesSums> series(2);
    // The samples 3 and 5 give mean 4 and deviation 1, dividing by n and not n - 1, and an rms of
    // sqrt(17). The second series stays empty, so its n is 0 and its other figures are null.
    series[0].add(3);
    series[0].add(5);
    // The quote in the file name has to come out escaped for the JSON to stay valid.
    EXPECT_EQ(statsJson("a\"b", 0, 4, 2, series),
              "{\"file\":\"a\\\"b\",\"first\":0,\"last\":4,\"columns\":2,\"series\":["
              "{\"name\":\"v0\",\"n\":2,\"min\":3,\"max\":5,\"mean\":4,\"std\":1,"
              "\"rms\":4.123105625617661},"
              "{\"name\":\"v1\",\"n\":0,\"min\":null,\"max\":null,\"mean\":null,\"std\":null,"
              "\"rms\":null}]}\n");
}

}  // namespace
