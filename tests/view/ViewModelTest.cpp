// The viewer's bins against a brute force over the decoded blocks: the summary, the file reads
// for ragged ends and narrow ranges, and the bin rule of docs/view.md.
#include "ViewModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "DataJson.h"
#include "ScratchFolder.h"

namespace {

struct Recording {
    std::vector<SampleBlock> blocks;
    std::size_t trailing = 0;
};

// Blocks 250 ms apart with gaps, backward steps, count 0 (also in runs that fill whole groups),
// 250 and more, overruns (also on blocks without words).
Recording randomRecording(std::mt19937_64& random, std::size_t n) {
    Recording r;
    std::int64_t stamp = 852'076'800'000'000;
    std::size_t emptyRun = 0;
    for (std::size_t i = 0; i < n; ++i) {
        SampleBlock b;
        const std::uint64_t pick = random() % 100;
        stamp += pick < 3 ? 5'000'000 : pick < 5 ? -700'000 : 250'000;
        b.seconds = static_cast<std::int32_t>(stamp / 1'000'000);
        b.micros = static_cast<std::int32_t>(stamp % 1'000'000);
        const std::uint64_t c = random() % 20;
        b.count = c == 0 ? 0 : c == 1 ? 250 : c == 2 ? 700 : c == 3 ? 1 + random() % 249 : 249;
        if (emptyRun == 0 && random() % 300 == 0) {
            emptyRun = std::size_t{1} << (random() % 12);
        }
        if (emptyRun > 0) {
            --emptyRun;
            b.count = 0;
        }
        b.overrun = random() % 50 == 0 ? 3 : 0;
        for (auto& w : b.data) {
            w = static_cast<std::uint16_t>(random() % 4 == 0 ? random() : 3000 + random() % 100);
        }
        r.blocks.push_back(b);
    }
    r.trailing = random() % 2 ? 100 : 0;
    return r;
}

// A folder of this process's own: builds of several presets may run this suite at once.
std::string scratchPath(const std::string& name) {
    static const ScratchFolder folder("blockdump-view");
    return folder.file(name);
}

std::string writeRecording(const Recording& r, const std::string& name) {
    const std::string path = scratchPath(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::uint8_t bytes[BLOCK_SIZE];
    for (const SampleBlock& b : r.blocks) {
        encodeBlock(b, std::span<std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE));
        std::fwrite(bytes, 1, BLOCK_SIZE, f);
    }
    std::fwrite(bytes, 1, r.trailing, f);
    std::fclose(f);
    return path;
}

std::int64_t stampOf(const SampleBlock& b) {
    return std::int64_t{b.seconds} * 1'000'000 + b.micros;
}

// The bin rule, written out plainly.
struct Expected {
    std::vector<std::uint64_t> block;
    std::vector<std::uint32_t> word;
    std::vector<std::int64_t> time;
    std::vector<std::vector<int>> lo, hi;  // -1: no sample
    std::vector<bool> gap, overrun;
};

Expected bruteForce(const Recording& r, std::uint64_t first, std::uint64_t last, unsigned columns,
                    unsigned width) {
    const auto& bl = r.blocks;
    std::vector<std::int64_t> intervals;
    for (std::size_t i = 1; i < bl.size(); ++i) {
        intervals.push_back(stampOf(bl[i]) - stampOf(bl[i - 1]));
    }
    std::int64_t median = 0;
    if (!intervals.empty()) {
        std::vector<std::int64_t> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        median = sorted[(sorted.size() - 1) / 2];
    }
    auto isBreak = [&](std::uint64_t b) {
        const std::int64_t v = intervals[b - 1];
        return v < 0 || (median > 0 && 2 * v > 3 * median);
    };
    first = std::min<std::uint64_t>(first, bl.size() - 1);
    last = std::min<std::uint64_t>(last, bl.size() - 1);
    Expected e;
    e.lo.resize(columns);
    e.hi.resize(columns);
    auto rows = [&](const SampleBlock& b) {
        return (std::min<std::size_t>(b.count, DATA_WORDS) + columns - 1) / columns;
    };
    auto emit =
        [&](std::uint64_t block, std::uint32_t word, std::int64_t time,
            const std::vector<std::pair<std::uint64_t, std::pair<std::size_t, std::size_t>>>& parts,
            bool gap, bool overrun) {
            e.block.push_back(block);
            e.word.push_back(word);
            e.time.push_back(time + 946'684'800'000'000);
            e.gap.push_back(gap);
            e.overrun.push_back(overrun);
            for (unsigned c = 0; c < columns; ++c) {
                int lo = -1, hi = -1;
                for (const auto& [b, rr] : parts) {
                    const std::size_t words = std::min<std::size_t>(bl[b].count, DATA_WORDS);
                    for (std::size_t row = rr.first; row < rr.second; ++row) {
                        const std::size_t w = row * columns + c;
                        if (w < words) {
                            const int v = bl[b].data[w];
                            lo = lo < 0 ? v : std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                    }
                }
                e.lo[c].push_back(lo);
                e.hi[c].push_back(hi);
            }
        };
    const std::uint64_t n = last - first + 1;
    if (n <= width) {
        std::uint64_t total = 0;
        for (std::uint64_t b = first; b <= last; ++b) {
            total += rows(bl[b]);
        }
        bool pending = false;
        for (std::uint64_t b = first; b <= last; ++b) {
            pending = pending || (b > first && isBreak(b));
            const std::uint64_t rr = rows(bl[b]);
            const std::uint64_t pieces =
                total <= width ? rr : std::min<std::uint64_t>(rr, width / n);
            std::optional<std::int64_t> next;
            if (b + 1 < bl.size()) {
                next = stampOf(bl[b + 1]) - stampOf(bl[b]);
            }
            const std::int64_t spread =
                next && *next >= 0 && !(median > 0 && 2 * *next > 3 * median)
                    ? *next
                    : std::max<std::int64_t>(median, 0);
            for (std::uint64_t p = 0; p < pieces; ++p) {
                const std::uint64_t r0 = p * rr / pieces, r1 = (p + 1) * rr / pieces;
                emit(b, static_cast<std::uint32_t>(r0 * columns),
                     stampOf(bl[b]) +
                         static_cast<std::int64_t>(r0) * spread / static_cast<std::int64_t>(rr),
                     {{b, {r0, r1}}}, pending, bl[b].overrun > 0);
                pending = false;
            }
        }
        return e;
    }
    unsigned level = 0;
    while ((last >> level) - (first >> level) + 1 > std::max(1u, width / 2)) {
        ++level;
    }
    if (level < Summary::bucketShiftFor(columns) && n > DIRECT_LIMIT) {
        level = Summary::bucketShiftFor(columns);
    }
    const std::uint64_t groups = (last >> level) - (first >> level) + 1;
    std::vector<std::uint64_t> cuts;
    for (std::uint64_t b = first + 1; b <= last && groups + cuts.size() < width; ++b) {
        if (isBreak(b) && (b & ((1ull << level) - 1)) != 0) {
            cuts.push_back(b);
        }
    }
    std::vector<std::uint64_t> starts;
    for (std::uint64_t b = first; b <= last; ++b) {
        if (b == first || (b & ((1ull << level) - 1)) == 0 ||
            std::find(cuts.begin(), cuts.end(), b) != cuts.end()) {
            starts.push_back(b);
        }
    }
    // A group without samples gives no bin, a gap in it marks the next; a bin starts at its
    // first sample; a block with overruns marks the bin that holds its samples.
    bool pending = false;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint64_t a = starts[i];
        const std::uint64_t z = i + 1 < starts.size() ? starts[i + 1] - 1 : last;
        std::vector<std::pair<std::uint64_t, std::pair<std::size_t, std::size_t>>> parts;
        bool gap = pending || (a > first && isBreak(a)), overrun = false;
        std::optional<std::uint64_t> start;
        for (std::uint64_t b = a; b <= z; ++b) {
            parts.push_back({b, {0, DATA_WORDS}});
            gap = gap || (b > a && isBreak(b));
            if (bl[b].count > 0) {
                overrun = overrun || bl[b].overrun > 0;
                start = start ? start : std::optional(b);
            }
        }
        pending = gap && !start;
        if (start) {
            emit(*start, 0, stampOf(bl[*start]), parts, gap, overrun);
        }
    }
    return e;
}

struct Case {
    std::size_t blocks;
    unsigned defaultColumns;
    std::uint64_t first, last;
    unsigned columns, width;
};

TEST(ViewModel, BinsMatchABruteForce) {
    const Case cases[] = {
        // narrow: every sample a bin, and runs of samples a bin
        {300, 3, 0, 0, 3, 2000},
        {300, 3, 10, 12, 3, 100},
        {300, 3, 5, 40, 1, 60},
        {300, 3, 0, 299, 3, 300},
        // wide: groups from the summary, ragged ends, cuts at gaps
        {3000, 3, 0, 2999, 3, 2000},
        {3000, 3, 17, 2911, 3, 200},
        {3000, 3, 1, 2998, 2, 50},
        {3000, 3, 100, 2100, 3, 1},
        {3000, 3, 0, 100000, 3, 7},
        {3000, 250, 3, 2990, 250, 300},
        {3000, 7, 0, 2999, 5, 1000},
        {20000, 3, 0, 19999, 3, 2000},
        {20000, 3, 12345, 19001, 4, 333},
        // past the size from which the first pass splits the file into parts
        {70000, 3, 0, 69999, 3, 2000},
        {70000, 3, 30001, 40000, 3, 500},
        {70000, 250, 0, 69999, 250, 100},
        {70000, 250, 1000, 68000, 250, 2000},  // the buckets as bins: more than DIRECT_LIMIT
        // other column counts than the command line's, from the word level and the file
        {70000, 3, 0, 69999, 7, 2000},
        {70000, 3, 10, 69000, 1, 9000},
        {70000, 250, 3, 69990, 3, 5000},
        {70000, 250, 0, 69999, 2, 700},
        {70000, 7, 1, 69999, 250, 40},
        // past the end: clipped to the last block
        {3000, 3, 2999, 5000, 3, 100},
        {3000, 3, 4000, 6000, 3, 100},
        {3000, 3, 5000, 5000, 1, 1},
    };
    std::mt19937_64 random(16);
    std::string path;
    for (const Case& c : cases) {
        const Recording r = randomRecording(random, c.blocks);
        path = writeRecording(r, "view_model_test.bin");
        ViewModel model;
        ASSERT_TRUE(model.open(path, c.defaultColumns));
        ASSERT_EQ(model.blocks(), c.blocks);
        DataBins got;
        ASSERT_TRUE(model.data(c.first, c.last, c.columns, c.width, got));
        const Expected want = bruteForce(r, c.first, c.last, c.columns, c.width);
        const std::string where = "case " + std::to_string(c.first) + ".." +
                                  std::to_string(c.last) + " columns " + std::to_string(c.columns) +
                                  " width " + std::to_string(c.width);
        ASSERT_LE(got.bins(), c.width) << where;
        EXPECT_LE(got.first, got.last) << where;
        EXPECT_LT(got.last, got.blocks) << where;
        EXPECT_EQ(got.blocks, c.blocks) << where;
        ASSERT_EQ(got.block, want.block) << where;
        EXPECT_EQ(got.word, want.word) << where;
        EXPECT_EQ(got.timeUs, want.time) << where;
        EXPECT_EQ(got.gap, want.gap) << where;
        EXPECT_EQ(got.overrun, want.overrun) << where;
        // Every bin holds a sample.
        for (std::size_t i = 0; i < got.bins(); ++i) {
            bool any = false;
            for (unsigned s = 0; s < c.columns; ++s) {
                any = any || got.lo[s * got.bins() + i] <= got.hi[s * got.bins() + i];
            }
            ASSERT_TRUE(any) << where << " bin " << i;
        }
        for (unsigned s = 0; s < c.columns; ++s) {
            for (std::size_t i = 0; i < got.bins(); ++i) {
                const std::size_t at = s * got.bins() + i;
                const bool has = got.lo[at] <= got.hi[at];
                ASSERT_EQ(has ? int{got.lo[at]} : -1, want.lo[s][i]) << where << " bin " << i;
                ASSERT_EQ(has ? int{got.hi[at]} : -1, want.hi[s][i]) << where << " bin " << i;
            }
        }
        // A few series at a time: the same bins, and the values of those series alone; the
        // JSON made a group at a time is the JSON made whole.
        const std::string whole = dataJson(got, got.blocks);
        for (const unsigned group : {1u, 2u, 7u, 60u, c.columns}) {
            if (group < 7 && c.columns > 16) {
                continue;  // hundreds of passes: the others show the same
            }
            for (unsigned from = 0; from < c.columns; from += group) {
                const unsigned to = std::min(c.columns, from + group);
                DataBins part;
                ASSERT_TRUE(model.data(c.first, c.last, c.columns, c.width, from, to, part));
                ASSERT_EQ(part.block, got.block) << where;
                ASSERT_EQ(part.timeUs, got.timeUs) << where;
                ASSERT_EQ((std::pair{part.seriesFrom, part.seriesTo}), (std::pair{from, to}));
                const auto slice = [&](const std::vector<std::uint16_t>& v) {
                    return std::vector<std::uint16_t>(
                        v.begin() + static_cast<std::ptrdiff_t>(from * got.bins()),
                        v.begin() + static_cast<std::ptrdiff_t>(to * got.bins()));
                };
                ASSERT_EQ(part.lo, slice(got.lo)) << where << " series " << from << ".." << to;
                ASSERT_EQ(part.hi, slice(got.hi)) << where << " series " << from << ".." << to;
            }
            DataBins first;
            ASSERT_TRUE(model.data(c.first, c.last, c.columns, c.width, 0,
                                   std::min(group, c.columns), first));
            std::string pieces;
            std::size_t calls = 0;
            const DataValues values = [&](unsigned from, unsigned to, DataBins& out) {
                ++calls;
                return model.data(c.first, c.last, c.columns, c.width, from, to, out);
            };
            ASSERT_TRUE(writeDataJson(first, got.blocks, group, values,
                                      [&pieces](const char* bytes, std::size_t n) {
                                          EXPECT_LE(n, std::size_t{80} * 1024);
                                          pieces.append(bytes, n);
                                          return true;
                                      }));
            EXPECT_EQ(pieces, whole) << where << " group " << group;
            const std::size_t groups = (c.columns + group - 1) / group;
            EXPECT_EQ(calls, groups == 1 ? 0 : 2 * groups - 1) << where << " group " << group;
        }
    }
    // Once no model holds it open: Windows refuses to remove an open file.
    std::filesystem::remove(path);
}

// The first pass reads large files in parts on threads of their own (up to four, starting at
// multiples of Summary::ALIGN): a gap, a backward step and overruns right where parts meet are
// found as in one pass.
TEST(ViewModel, APassInPartsMatchesABruteForce) {
    std::mt19937_64 random(29);
    Recording r = randomRecording(random, 140'000);
    r.trailing = 0;
    // The parts of 140,000 blocks start at 32,768, 65,536 and 98,304.
    auto shiftFrom = [&](std::size_t from, std::int64_t by) {
        for (std::size_t i = from; i < r.blocks.size(); ++i) {
            const std::int64_t stamp = stampOf(r.blocks[i]) + by;
            r.blocks[i].seconds = static_cast<std::int32_t>(stamp / 1'000'000);
            r.blocks[i].micros = static_cast<std::int32_t>(stamp % 1'000'000);
        }
    };
    shiftFrom(32'768, 9'000'000);
    shiftFrom(65'536, -2'000'000);
    r.blocks[98'303].overrun = 5;
    r.blocks[98'303].count = 249;
    r.blocks[98'304].overrun = 7;
    r.blocks[98'304].count = 0;
    const std::string path = writeRecording(r, "view_model_parts.bin");
    {
        ViewModel model;
        ASSERT_TRUE(model.open(path, 3));
        ASSERT_EQ(model.blocks(), r.blocks.size());
        std::vector<std::uint64_t> overruns;
        for (std::size_t i = 0; i < r.blocks.size(); ++i) {
            if (r.blocks[i].overrun > 0) {
                overruns.push_back(i);
            }
        }
        EXPECT_EQ(model.overruns(overruns.size() + 1), overruns);
        const Case cases[] = {
            {140'000, 3, 0, 139'999, 3, 2000},     {140'000, 3, 32'760, 32'780, 3, 200},
            {140'000, 3, 65'530, 65'540, 1, 100},  {140'000, 3, 98'300, 98'310, 3, 50},
            {140'000, 3, 30'000, 100'000, 3, 700}, {140'000, 3, 0, 139'999, 250, 300},
        };
        for (const Case& c : cases) {
            DataBins got;
            ASSERT_TRUE(model.data(c.first, c.last, c.columns, c.width, got));
            const Expected want = bruteForce(r, c.first, c.last, c.columns, c.width);
            const std::string where = "case " + std::to_string(c.first) + ".." +
                                      std::to_string(c.last) + " columns " +
                                      std::to_string(c.columns);
            ASSERT_EQ(got.block, want.block) << where;
            EXPECT_EQ(got.word, want.word) << where;
            EXPECT_EQ(got.timeUs, want.time) << where;
            EXPECT_EQ(got.gap, want.gap) << where;
            EXPECT_EQ(got.overrun, want.overrun) << where;
            for (unsigned s = 0; s < c.columns; ++s) {
                for (std::size_t i = 0; i < got.bins(); ++i) {
                    const std::size_t at = s * got.bins() + i;
                    const bool has = got.lo[at] <= got.hi[at];
                    ASSERT_EQ(has ? int{got.lo[at]} : -1, want.lo[s][i]) << where << " bin " << i;
                    ASSERT_EQ(has ? int{got.hi[at]} : -1, want.hi[s][i]) << where << " bin " << i;
                }
            }
        }
    }
    std::filesystem::remove(path);
}

// Blocks appended after the first pass join the summary as they come.
TEST(ViewModel, FollowsAGrowingFileAndAShrunkOne) {
    std::mt19937_64 random(3);
    const Recording r = randomRecording(random, 5000);
    Recording part = r;
    part.blocks.resize(1800);
    part.trailing = 0;
    const std::string path = writeRecording(part, "view_model_follow.bin");
    ViewModel model;
    ASSERT_TRUE(model.open(path, 3));
    writeRecording(r, "view_model_follow.bin");
    EXPECT_TRUE(model.update());
    ASSERT_EQ(model.blocks(), 5000u);
    for (const auto& [first, last, width] : {std::tuple{0u, 4999u, 2000u}, {1790u, 1810u, 500u}}) {
        DataBins got;
        ASSERT_TRUE(model.data(first, last, 3, width, got));
        const Expected want = bruteForce(r, first, last, 3, width);
        ASSERT_EQ(got.block, want.block);
        for (std::size_t i = 0; i < got.bins(); ++i) {
            ASSERT_EQ(got.lo[i] <= got.hi[i] ? int{got.lo[i]} : -1, want.lo[0][i]);
            ASSERT_EQ(got.lo[i] <= got.hi[i] ? int{got.hi[i]} : -1, want.hi[0][i]);
        }
    }
    writeRecording(part, "view_model_follow.bin");
    EXPECT_FALSE(model.update());
    EXPECT_EQ(model.blocks(), 1800u);
    EXPECT_EQ(model.shortenedTo(), std::optional<std::uint64_t>(1800));
    // A vanished file keeps the view as it was. Windows refuses to remove a file that is open:
    // there the file stays until the view ends.
    std::error_code error;
    std::filesystem::remove(path, error);
#ifndef _WIN32
    EXPECT_FALSE(error) << error.message();
#endif
    EXPECT_TRUE(model.update());
    EXPECT_EQ(model.blocks(), 1800u);
}

#ifndef _WIN32
void expectBins(ViewModel& model, const Recording& r, std::uint64_t first, std::uint64_t last,
                unsigned width, const std::string& where) {
    DataBins got;
    ASSERT_TRUE(model.data(first, last, 3, width, got)) << where;
    const Expected want = bruteForce(r, first, last, 3, width);
    EXPECT_EQ(got.blocks, r.blocks.size()) << where;
    ASSERT_EQ(got.block, want.block) << where;
    EXPECT_EQ(got.timeUs, want.time) << where;
    for (unsigned s = 0; s < 3; ++s) {
        for (std::size_t i = 0; i < got.bins(); ++i) {
            const std::size_t at = s * got.bins() + i;
            const bool has = got.lo[at] <= got.hi[at];
            ASSERT_EQ(has ? int{got.lo[at]} : -1, want.lo[s][i]) << where << " bin " << i;
            ASSERT_EQ(has ? int{got.hi[at]} : -1, want.hi[s][i]) << where << " bin " << i;
        }
    }
}
#endif

// A file written beside and renamed over FILE (as blockgen and editors write), cut short in
// place, removed and made again: each request's refresh() answers for what FILE is now.
TEST(ViewModel, AnswersForAReplacedShortenedOrRemovedFile) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows neither renames over nor removes an open file";
#else
    std::mt19937_64 random(21);
    const Recording a = randomRecording(random, 4000);
    Recording b = randomRecording(random, 2500);
    Recording c = randomRecording(random, 2500);  // b's size, other values
    b.trailing = c.trailing = 0;
    const std::string path = writeRecording(a, "view_model_replaced.bin");
    ViewModel model;
    ASSERT_TRUE(model.open(path, 3));
    const std::string beside = writeRecording(b, "view_model_replaced.new");
    std::filesystem::rename(beside, path);
    model.refresh();
    EXPECT_FALSE(model.removed());
    EXPECT_EQ(model.blocks(), 2500u);
    EXPECT_EQ(model.shortenedTo(), std::optional<std::uint64_t>(2500));
    expectBins(model, b, 0, 2499, 2000, "replaced");
    expectBins(model, b, 3000, 3999, 100, "replaced, past the end");
    // The same size again: the file's identity tells, not its size.
    std::filesystem::rename(writeRecording(c, "view_model_replaced.new"), path);
    EXPECT_FALSE(model.update());
    expectBins(model, c, 0, 2499, 2000, "replaced at the same size");
    expectBins(model, c, 100, 130, 2000, "replaced at the same size, narrow");
    // Cut short in place: noticed by the next request without a follower.
    std::filesystem::resize_file(path, 1000 * BLOCK_SIZE + 7);
    c.blocks.resize(1000);
    model.refresh();
    EXPECT_EQ(model.blocks(), 1000u);
    EXPECT_EQ(model.shortenedTo(), std::optional<std::uint64_t>(1000));
    expectBins(model, c, 0, 2499, 2000, "cut short");
    // Removed: reported, the last state kept.
    std::filesystem::remove(path);
    model.refresh();
    EXPECT_TRUE(model.removed());
    EXPECT_EQ(model.blocks(), 1000u);
    expectBins(model, c, 0, 999, 300, "removed");
    // Made again: answered for.
    writeRecording(a, "view_model_replaced.bin");
    model.refresh();
    EXPECT_FALSE(model.removed());
    EXPECT_EQ(model.blocks(), 4000u);
    expectBins(model, a, 0, 3999, 2000, "made again");
    std::filesystem::remove(path);
#endif
}

// A file cut short under a mapped scan (a follower's pass, a ragged end) fails the scan, as a
// short read does, instead of ending the process with SIGBUS.
TEST(ViewModel, AScanOfAFileCutShortUnderItFails) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows cuts no mapped file short";
#else
    std::mt19937_64 random(5);
    Recording r = randomRecording(random, 4096);
    r.trailing = 0;
    const std::string path = writeRecording(r, "view_model_cut.bin");
    {
        BlockFile file;
        ASSERT_TRUE(file.open(path));
        std::size_t touched = 0;
        errno = 0;
        const bool ok = file.scan(0, 4096, [&](const std::uint8_t* run, std::size_t n) {
            std::filesystem::resize_file(path, 0);
            for (std::size_t i = 0; i < n * BLOCK_SIZE; i += 4096) {
                touched += run[i];
            }
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(errno, EIO);
        // The file as it is now is read again as ever.
        writeRecording(r, "view_model_cut.bin");
        std::size_t blocks = 0;
        EXPECT_TRUE(file.scan(0, 4096, [&](const std::uint8_t*, std::size_t n) { blocks += n; }));
        EXPECT_EQ(blocks, 4096u);
    }
    std::filesystem::remove(path);
#endif
}

}  // namespace
