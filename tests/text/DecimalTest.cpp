/*
 * Checks integer formatting at the limits of the types through digits(), then compares the 16-bit
 * decimal and hex writers with snprintf for every value.
 */
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "Decimal.h"

namespace {

template <typename T>
std::string digits(T v) {
    // The longest texts here take 20 characters, and the call's result marks where the text ends,
    // so no terminator is needed.
    char text[32];
    return std::string(text, decimal::putInteger(text, v));
}

TEST(Decimal, IntegersAtTheirEdges) {
    EXPECT_EQ(digits(std::uint16_t{0}), "0");
    EXPECT_EQ(digits(std::uint16_t{65535}), "65535");
    EXPECT_EQ(digits(std::int32_t{-2147483647 - 1}), "-2147483648");
    EXPECT_EQ(digits(std::int32_t{2147483647}), "2147483647");
    EXPECT_EQ(digits(std::uint32_t{4294967295u}), "4294967295");
    EXPECT_EQ(digits(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(digits(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(digits(std::uint64_t{10}), "10");
    EXPECT_EQ(digits(std::int64_t{-9}), "-9");
}

// Every entry of both tables against the C library's own formatting.
TEST(Decimal, EveryWordOfBothTables) {
    // The counter has 32 bits because a 16-bit one would wrap from 65535 to 0 and never end the
    // loop.
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        char text[16];
        char expected[16];
        const auto w = static_cast<std::uint16_t>(v);
        std::snprintf(expected, sizeof expected, "%u", static_cast<unsigned>(v));
        ASSERT_EQ(std::string(text, decimal::putWord(text, w)), expected);
        std::snprintf(expected, sizeof expected, "%x ", static_cast<unsigned>(v));
        ASSERT_EQ(std::string(text, decimal::putHexWordAndSpace(text, w)), expected);
    }
}

}  // namespace
