/*
 * Exercises the validators that cli::decimalIn and cli::integerIn build for number options. Each
 * table row goes through apply, which folds the outcome into one string, "=" with the stored text
 * or "!" with the refusal, and expectOutcome compares that with the row.
 */
#include "CliNumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct Case {
    const char* typed;
    const char* stored;  // nullptr: refused
};

// Runs `validator` on `typed` as CLI11 would, and gives the stored text or the refusal.
std::string apply(const CLI::Validator& validator, std::string typed) {
    // A CLI11 validator may rewrite its argument and returns an empty string on success. The
    // by-value copy takes the rewriting, so "0007" comes back as "=7".
    const std::string error = validator(typed);
    return error.empty() ? "=" + typed : "!" + error;
}

// A refusal names the text as typed, not a value CLI11 made of it.
void expectOutcome(const Case& c, const std::string& got) {
    if (c.stored) {
        EXPECT_EQ(got, std::string("=") + c.stored) << c.typed;
        return;
    }
    const std::string typed = c.typed;
    EXPECT_EQ(got[0], '!') << typed;
    // Two wordings are accepted: the text in quotes, or "Value N " as range errors put it.
    EXPECT_TRUE(got.find("'" + typed + "'") != std::string::npos ||
                got.find("Value " + typed + " ") != std::string::npos)
        << got;
}

TEST(CliNumber, UnsignedRangeTakesPlainDecimalOnly) {
    const CLI::Validator v = cli::decimalIn(1, 250, "a column count");
    // Leading zeros are dropped and do not mean octal: "0250" is 250, not 168.
    const Case cases[] = {
        {"1", "1"},        {"250", "250"},   {"0007", "7"},   {"0250", "250"},
        {"0", nullptr},    {"251", nullptr}, {"-1", nullptr}, {"+3", nullptr},
        {"0x10", nullptr}, {" 3", nullptr},  {"", nullptr},   {"18446744073709551616", nullptr},
    };
    for (const Case& c : cases) {
        expectOutcome(c, apply(v, c.typed));
    }
}

TEST(CliNumber, FullUnsignedRangeEndsAtTwoToTheSixtyFourMinusOne) {
    const CLI::Validator v = cli::decimalIn(0, UINT64_MAX, "a block number");
    EXPECT_EQ(apply(v, "18446744073709551615"), "=18446744073709551615");
    // One past the 64-bit maximum must be refused with its digits intact, not wrapped round to 0.
    EXPECT_EQ(apply(v, "18446744073709551616"),
              "!Value 18446744073709551616 not in range 0 to 18446744073709551615");
    EXPECT_EQ(apply(v, "99999999999999999999999"),
              "!Value 99999999999999999999999 not in range 0 to 18446744073709551615");
}

TEST(CliNumber, SignedRangeReachesBothEnds) {
    const CLI::Validator v = cli::integerIn(INT32_MIN, INT32_MAX, "a number of seconds");
    // Zeros after the sign go too, so "-0012" becomes "-12", yet "-0" keeps its sign.
    const Case cases[] = {
        {"-2147483648", "-2147483648"},
        {"2147483647", "2147483647"},
        {"-0012", "-12"},
        {"-0", "-0"},
        {"-2147483649", nullptr},
        {"2147483648", nullptr},
        {"-", nullptr},
        {"--5", nullptr},
        {"+5", nullptr},
        {"-99999999999999999999", nullptr},
    };
    for (const Case& c : cases) {
        expectOutcome(c, apply(v, c.typed));
    }
    const CLI::Validator whole = cli::integerIn(INT64_MIN, INT64_MAX, "a number");
    EXPECT_EQ(apply(whole, "-9223372036854775808"), "=-9223372036854775808");
    // One above INT64_MAX, although its negative is the lower end accepted above.
    EXPECT_EQ(apply(whole, "9223372036854775808")[0], '!');
}

}  // namespace
