/*
 * Pins down the byte layout of a raw block and the arithmetic on its header. Hand-made byte arrays
 * go through decodeBlock, which must read the header as little-endian and the data words as
 * big-endian, and a patterned block goes through decodeBlock and encodeBlock and must come back
 * unchanged. The byte swap and the 32-bit microsecond stamp are checked from tables of worked
 * values.
 */
#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "SampleBlock.h"

namespace {

using Bytes = std::array<std::uint8_t, BLOCK_SIZE>;

Bytes blockWith(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    // Bytes not listed stay zero, so each case names only the ones that matter to it.
    Bytes b{};
    for (auto [offset, value] : bytes) {
        b[offset] = value;
    }
    return b;
}

TEST(DecodeBlock, HeaderIsLittleEndianAndSigned) {
    struct Case {
        Bytes bytes;
        std::uint16_t count, overrun;
        std::int32_t seconds, micros;
    };
    // Each row sets a few header bytes and expects the other fields to stay zero, which shows a
    // field reading its neighbour's bytes. Byte 7 is the top byte of seconds, so 0x80 there alone
    // gives INT32_MIN.
    const Case cases[] = {
        {blockWith({{0, 0x03}}), 3, 0, 0, 0},
        {blockWith({{1, 0x01}, {2, 0xFF}, {3, 0xFF}}), 256, 65535, 0, 0},
        {blockWith({{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xFF}}), 0, 0, -1, 0},
        {blockWith({{4, 0x78}, {5, 0x56}, {6, 0x34}, {7, 0x12}}), 0, 0, 0x12345678, 0},
        {blockWith({{7, 0x80}, {8, 0x01}}), 0, 0, INT32_MIN, 1},
        {blockWith({{8, 0xFF}, {9, 0xFF}, {10, 0xFF}, {11, 0x7F}}), 0, 0, 0, INT32_MAX},
        {blockWith({{11, 0x80}}), 0, 0, 0, INT32_MIN},
    };
    for (const Case& c : cases) {
        const SampleBlock block = decodeBlock(c.bytes);
        EXPECT_EQ(block.count, c.count);
        EXPECT_EQ(block.overrun, c.overrun);
        EXPECT_EQ(block.seconds, c.seconds);
        EXPECT_EQ(block.micros, c.micros);
    }
}

TEST(DecodeBlock, DataWordsAreBigEndianAndFillTheBlock) {
    const Bytes bytes = blockWith(
        {{12, 0x12}, {13, 0x34}, {14, 0x00}, {15, 0xAB}, {16, 0xFF}, {510, 0xBE}, {511, 0xEF}});
    const SampleBlock block = decodeBlock(bytes);
    EXPECT_EQ(block.data[0], 0x1234);
    EXPECT_EQ(block.data[1], 0x00AB);
    EXPECT_EQ(block.data[2], 0xFF00);
    // The last word starts at byte 12 + 2 * 249 = 510.
    EXPECT_EQ(block.data[249], 0xBEEF);
    for (std::size_t i = 3; i < 249; ++i) {
        EXPECT_EQ(block.data[i], 0) << "word " << i;
    }
}

TEST(DecodeBlock, EncodeIsItsInverseForEveryBytePosition) {
    Bytes bytes;
    for (std::size_t i = 0; i < BLOCK_SIZE; ++i) {
        // Because 131 is odd, any 256 bytes in a row all differ, so swapped or misplaced
        // neighbours show up in the comparison.
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    Bytes again{};
    encodeBlock(decodeBlock(bytes), again);
    EXPECT_EQ(again, bytes);
}

// Higher bits are dropped: 0x12345 keeps 0x2345 and gives 0x4523.
TEST(Swap16, ExchangesTheLowTwoBytesOnly) {
    const std::pair<std::uint32_t, std::uint16_t> cases[] = {
        {0x00AB, 0xAB00},  {0xAB00, 0x00AB}, {0xFFFF, 0xFFFF},
        {0x12345, 0x4523}, {0, 0},           {0xFFFF0001, 0x0100},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(swap16(in), out) << std::hex << in;
    }
}

TEST(BlockStamp, WrapsModulo2To32) {
    struct Case {
        std::int32_t seconds, micros;
        std::uint32_t stamp;
    };
    // 4,295 s is 4,295,000,000 us, less 2^32 = 4,294,967,296 leaves 32,704. Negative times wrap
    // from the top: -1 s gives 2^32 - 1,000,000.
    const Case cases[] = {
        {100, 250'000, 100'250'000},
        {4'295, 0, 32'704},
        {-1, 0, 4'293'967'296u},
        {0, -1, 0xFFFFFFFFu},
        {INT32_MAX, INT32_MAX,
         static_cast<std::uint32_t>((std::uint64_t{INT32_MAX} * 1'000'000 + INT32_MAX) %
                                    (1ull << 32))},
    };
    for (const Case& c : cases) {
        SampleBlock block;
        block.seconds = c.seconds;
        block.micros = c.micros;
        EXPECT_EQ(blockStamp(block), c.stamp) << c.seconds << " s " << c.micros << " us";
    }
}

}  // namespace
