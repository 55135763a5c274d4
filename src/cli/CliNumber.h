// Whole numbers on a command line, for every program that parses one with CLI11: plain decimal
// digits only, checked against a range before CLI11 converts them.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace cli {

// The value of `text` if it is plain decimal digits that fit 64 bits; false otherwise.
inline bool parseDecimal(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    std::uint64_t v = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - digit) / 10) {
            return false;
        }
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// A transform for an option taking a whole number in [min, max]. Refuses a sign ("-1" must not
// wrap round to a huge number), spaces and other bases with "expects WHAT, not 'TEXT'", and a
// number outside the range (past 2^64-1 too) with "Value TEXT not in range MIN to MAX", both
// naming the text as typed. Leading zeros are dropped, since CLI11 would read "010" as octal.
// Its description is empty, so help shows only the value's name.
inline CLI::Validator decimalIn(std::uint64_t min, std::uint64_t max, const std::string& what) {
    return CLI::Validator(
        [min, max, what](std::string& text) {
            std::uint64_t value = 0;
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits) {
                return "expects " + what + ", not '" + text + "'";
            }
            if (!parseDecimal(text, value) || value < min || value > max) {
                return "Value " + text + " not in range " + std::to_string(min) + " to " +
                       std::to_string(max);
            }
            text = std::to_string(value);
            return std::string();
        },
        std::string());
}

// The same for a signed option in [min, max]: an optional '-' before the digits.
inline CLI::Validator integerIn(std::int64_t min, std::int64_t max, const std::string& what) {
    return CLI::Validator(
        [min, max, what](std::string& text) {
            const bool negative = !text.empty() && text[0] == '-';
            const std::string digits = text.substr(negative ? 1 : 0);
            std::uint64_t magnitude = 0;
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
                return "expects " + what + ", not '" + text + "'";
            }
            // Magnitudes past 2^63 are out of any int64 range; comparing them unsigned keeps
            // INT64_MIN reachable.
            const std::uint64_t limit =
                negative ? 0 - static_cast<std::uint64_t>(min) : static_cast<std::uint64_t>(max);
            const bool inRange = parseDecimal(digits, magnitude) &&
                                 (negative ? min < 0 && magnitude <= limit
                                           : max >= 0 && magnitude <= limit &&
                                                 static_cast<std::int64_t>(magnitude) >= min);
            if (!inRange) {
                return "Value " + text + " not in range " + std::to_string(min) + " to " +
                       std::to_string(max);
            }
            text = negative ? "-" + std::to_string(magnitude) : std::to_string(magnitude);
            return std::string();
        },
        std::string());
}

}  // namespace cli
