/*
 * Checks the generator of sample blocks, first one block at a time and then as a written file.
 * generateBlock gets the block number and the delay summed so far from the test itself, while
 * generate must work out that sum from the delays list. The file test ties the two together by
 * decoding what generate wrote and comparing it with generateBlock. The last test makes the output
 * refuse its data and expects the failure to be passed on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "BlockGen.h"

namespace {

std::int64_t microsOf(const SampleBlock& b) {
    // Going through uint32_t keeps time rising when seconds wrap from INT32_MAX to INT32_MIN.
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(b.seconds)) * 1'000'000 + b.micros;
}

TEST(BlockGen, StampsFollowThePeriodTheGapsAndTheWrapOfSeconds) {
    struct Case {
        const char* name;
        std::int64_t start;
        std::uint64_t period;
        std::uint64_t block;
        std::uint64_t delayed;
        std::int32_t seconds;
        std::int32_t micros;
    };
    // Time is start + block * period + delayed: 100 s + 5 * 0.25 s = 101.25 s, and a delay of
    // 2,000,001 us makes it 103.250001 s.
    const Case cases[] = {
        {"first block", 100, 250'000, 0, 0, 100, 0},
        {"period", 100, 250'000, 5, 0, 101, 250'000},
        {"delayed", 100, 250'000, 5, 2'000'001, 103, 250'001},
        {"zero period", 7, 0, 99, 0, 7, 0},
        {"seconds wrap", INT32_MAX, 1'000'000, 1, 0, INT32_MIN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Generator g;
        g.start = c.start;
        g.periodMicros = c.period;
        const SampleBlock b = generateBlock(g, c.block, c.delayed);
        EXPECT_EQ(b.seconds, c.seconds);
        EXPECT_EQ(b.micros, c.micros);
    }
}

TEST(BlockGen, CountsOverrunsAndChannelsAreWhereAsked) {
    Generator g;
    g.count = 65535;
    // Block 3 alone reports an overrun, of 9.
    g.overruns = {{3, 9}};
    g.channels = 3;
    for (std::uint64_t b = 0; b < 6; ++b) {
        const SampleBlock block = generateBlock(g, b, 0);
        EXPECT_EQ(block.count, 65535);
        EXPECT_EQ(block.overrun, b == 3 ? 9 : 0);
        for (std::size_t i = 0; i < DATA_WORDS; ++i) {
            // Channel c is a triangle between 300 + 1200 c and 1300 + 1200 c.
            const unsigned c = i % 3;
            EXPECT_GE(block.data[i], 300 + 1200 * c) << i;
            EXPECT_LE(block.data[i], 1300 + 1200 * c) << i;
        }
    }
    // Eight 12-bit channels running on: every word within 48..4048.
    g.channels = 0;
    const SampleBlock block = generateBlock(g, 1000, 0);
    for (std::uint16_t w : block.data) {
        EXPECT_GE(w, 48);
        EXPECT_LE(w, 4048);
    }
}

TEST(BlockGen, WritesEveryBlockWithTheGapsAfterTheirBlocks) {
    Generator g;
    g.blocks = 40;
    g.periodMicros = 1000;
    // A delay listed for block 9 comes after it, so it first shows in the interval from block 9 to
    // block 10.
    g.delays = {{9, 5'000'000}, {30, 7}};
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(generate(g, f));
    std::rewind(f);
    // Room for one block more than asked, so that a surplus block would raise the count read above
    // 40.
    std::vector<std::uint8_t> raw(41 * BLOCK_SIZE);
    ASSERT_EQ(std::fread(raw.data(), 1, raw.size(), f), 40 * BLOCK_SIZE);
    std::fclose(f);
    for (std::uint64_t b = 1; b < 40; ++b) {
        const auto at = [&](std::uint64_t i) {
            return decodeBlock(
                std::span<const std::uint8_t, BLOCK_SIZE>(raw.data() + i * BLOCK_SIZE, BLOCK_SIZE));
        };
        const std::int64_t interval = microsOf(at(b)) - microsOf(at(b - 1));
        EXPECT_EQ(interval, b == 10 ? 5'001'000 : b == 31 ? 1007 : 1000) << b;
        // Delays add up: none through block 9, 5,000,000 us through block 30, and 5,000,007 us
        // from block 31 on.
        EXPECT_EQ(at(b).data, generateBlock(g, b, b > 30 ? 5'000'007 : b > 9 ? 5'000'000 : 0).data);
    }
}

#ifndef _WIN32
// Every write to /dev/full fails with ENOSPC. Stdio may hold data back until a flush, so generate
// has to notice errors from there too, and leave errno as the failure set it.
TEST(BlockGen, AFailedWriteIsReported) {
    Generator g;
    g.blocks = 64;
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    errno = 0;
    EXPECT_FALSE(generate(g, full));
    EXPECT_EQ(errno, ENOSPC);
    std::fclose(full);
}
#endif

}  // namespace
