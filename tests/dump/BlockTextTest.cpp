/*
 * Compares the text form of sample blocks with exact expected output. formatBlockText writes one
 * block into a caller's buffer and returns the end of what it wrote; the helpers turn that range
 * into a string and split it into lines. A block gives a header line, then data lines of up to
 * three hex words, then its interval in microseconds. formatNextBlock does the same for a run of
 * blocks, with a BlockCounter carrying the number and the previous block's time from call to call.
 */
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlockText.h"
#include "SampleBlock.h"

namespace {

// Formats one block into a buffer of MAX_BLOCK_TEXT bytes and keeps just the part before the
// returned end.
std::string text(const SampleBlock& block, std::int32_t number = 0, const char* time = "T",
                 std::uint32_t interval = 0) {
    std::vector<char> out(MAX_BLOCK_TEXT, '\0');
    char* end = formatBlockText(out.data(), number, block, time, std::strlen(time), interval);
    return std::string(out.data(), static_cast<std::size_t>(end - out.data()));
}

// getline drops the line breaks and gives no empty line after a final one, so the size is the
// number of lines written.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> result;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

// Each word holds its own index, so a printed word tells where it came from: "f6 f7 f8" are words
// 246 to 248.
SampleBlock numbered(std::uint16_t count) {
    SampleBlock block;
    block.count = count;
    for (std::size_t i = 0; i < DATA_WORDS; ++i) {
        block.data[i] = static_cast<std::uint16_t>(i);
    }
    return block;
}

TEST(BlockText, HeaderLineCarriesSignedAndUnsignedFields) {
    SampleBlock block;
    block.seconds = -1;
    block.micros = INT32_MIN;
    block.count = 0;
    block.overrun = 65535;
    EXPECT_EQ(text(block, 7, "Sat 2000-01-01 00:00:00 UTC", 4'294'967'295u),
              "block 7 seconds -1 micros -2147483648 count 0 overrun 65535 "
              "(Sat 2000-01-01 00:00:00 UTC)\nmicroseconds 4294967295\n");
    // The block is reused, so overrun is still 65535 in the text expected next.
    block.seconds = INT32_MAX;
    block.micros = 0;
    EXPECT_EQ(lines(text(block, INT32_MAX, ""))[0],
              "block 2147483647 seconds 2147483647 micros 0 count 0 overrun 65535 ()");
}

TEST(BlockText, DataLinesFollowCountAndStopAtTheDataArea) {
    struct Case {
        std::uint16_t count;
        std::size_t dataLines;
        const char* lastDataLine;
    };
    // Three words go on a line, rounded up: 249 words fill 83 lines and 250 need an 84th with one
    // word. Larger counts still stop at word f9.
    const Case cases[] = {
        {0, 0, nullptr},       {1, 1, "0 1 2"}, {3, 1, "0 1 2"}, {4, 2, "3 4 5"},
        {249, 83, "f6 f7 f8"}, {250, 84, "f9"}, {251, 84, "f9"}, {65535, 84, "f9"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> l = lines(text(numbered(c.count)));
        // The two extra lines are the header and the microseconds line.
        ASSERT_EQ(l.size(), c.dataLines + 2) << "count " << c.count;
        EXPECT_EQ(l.front().find("block 0 "), 0u);
        EXPECT_EQ(l.back(), "microseconds 0");
        if (c.lastDataLine != nullptr) {
            EXPECT_EQ(l[c.dataLines], c.lastDataLine) << "count " << c.count;
        }
        EXPECT_EQ(dataLineCount(c.count), c.dataLines);
    }
}

TEST(BlockText, EveryWordValuePrintsAsPrintfHex) {
    SampleBlock block;
    block.count = 3;
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        // Puts a different value in each of the three places; the cast keeps the low 16 bits, so v
        // = 65535 gives ffff, 0 and fff9.
        block.data = {static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(0xFFFF - v),
                      static_cast<std::uint16_t>(v * 7)};
        char want[32];
        std::snprintf(want, sizeof want, "%x %x %x", block.data[0], block.data[1], block.data[2]);
        const std::vector<std::string> l = lines(text(block));
        ASSERT_EQ(l.size(), 3u);
        ASSERT_EQ(l[1], want) << "value " << v;
    }
}

TEST(BlockText, LongestBlockFitsTheBound) {
    SampleBlock block;
    block.count = 65535;
    block.overrun = 65535;
    block.seconds = INT32_MIN;
    block.micros = INT32_MIN;
    block.data.fill(0xFFFF);
    const std::string time(TIME_TEXT_SIZE - 1, 'z');
    const std::string out = text(block, INT32_MIN, time.c_str(), 4'294'967'295u);
    // The bound is exact: the longest text tried here leaves eight bytes of MAX_BLOCK_TEXT over.
    EXPECT_EQ(out.size() + 8, MAX_BLOCK_TEXT);
}

}  // namespace

namespace {

// The run's counter goes on past 2^31 and 2^32 blocks (a 1 TiB and a 2 TiB file) without
// wrapping, and takes each interval from the block before.
TEST(BlockCounter, CountsPastThirtyTwoBits) {
    struct Case {
        std::uint64_t start;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {0, "block 0 ", "block 1 "},
        {2147483647, "block 2147483647 ", "block 2147483648 "},
        {4294967295, "block 4294967295 ", "block 4294967296 "},
        {18446744073709551614u, "block 18446744073709551614 ", "block 18446744073709551615 "},
    };
    for (const Case& c : cases) {
        // A new counter for each case, or the last block's time would enter the first interval.
        BlockCounter counter;
        counter.next = c.start;
        SampleBlock block = numbered(1);
        block.seconds = 2;
        block.micros = 5;
        std::vector<char> out(2 * MAX_BLOCK_TEXT);
        char* end = formatNextBlock(out.data(), counter, block, "T", 1);
        block.micros = 9;
        // Continues at the end the first call returned, which is why the buffer holds two blocks.
        end = formatNextBlock(end, counter, block, "T", 1);
        const std::vector<std::string> l =
            lines(std::string(out.data(), static_cast<std::size_t>(end - out.data())));
        ASSERT_EQ(l.size(), 6u);
        EXPECT_EQ(l[0].rfind(c.first, 0), 0u) << l[0];
        // The first interval is measured from zero: 2 * 1000000 + 5. The second is 9 - 5 = 4.
        EXPECT_EQ(l[2], "microseconds 2000005");
        EXPECT_EQ(l[3].rfind(c.second, 0), 0u) << l[3];
        EXPECT_EQ(l[5], "microseconds 4");
        // In the last case the sum wraps to 0, as unsigned arithmetic does, and next has to agree.
        EXPECT_EQ(counter.next, c.start + 2);
    }
}

}  // namespace
