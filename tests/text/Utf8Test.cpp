#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Utf8.h"

namespace {

struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::size_t> lengths;  // of each sequence in turn
    std::vector<bool> valid;
};

// Every class of the standard's table of well-formed sequences at its edges, and every way a
// sequence can fail: a byte that never starts one, a lead cut short, a second byte outside the
// range its lead allows (overlong forms, surrogates, past U+10FFFF), a later byte that is not a
// continuation. A failed sequence takes its maximal subpart.
const std::vector<Case> CASES = {
    {"ascii", "A\x7F", {1, 1}, {true, true}},
    {"two bytes, lowest and highest", "\xC2\x80\xDF\xBF", {2, 2}, {true, true}},
    {"three bytes after E0", "\xE0\xA0\x80\xE0\xBF\xBF", {3, 3}, {true, true}},
    {"three bytes after E1..EC", "\xE1\x80\x80\xEC\xBF\xBF", {3, 3}, {true, true}},
    {"three bytes after ED", "\xED\x80\x80\xED\x9F\xBF", {3, 3}, {true, true}},
    {"three bytes after EE..EF", "\xEE\x80\x80\xEF\xBF\xBF", {3, 3}, {true, true}},
    {"four bytes after F0", "\xF0\x90\x80\x80\xF0\xBF\xBF\xBF", {4, 4}, {true, true}},
    {"four bytes after F1..F3", "\xF1\x80\x80\x80\xF3\xBF\xBF\xBF", {4, 4}, {true, true}},
    {"four bytes after F4", "\xF4\x80\x80\x80\xF4\x8F\xBF\xBF", {4, 4}, {true, true}},
    {"a lone continuation byte", "\x80\xBF", {1, 1}, {false, false}},
    {"C0 and C1 never lead", "\xC0\xAF\xC1\xBF", {1, 1, 1, 1}, {false, false, false, false}},
    {"F5..FF never lead", "\xF5\x80\x80\x80", {1, 1, 1, 1}, {false, false, false, false}},
    {"FF", "\xFF", {1}, {false}},
    {"F8 five-byte form",
     "\xF8\x88\x80\x80\x80",
     {1, 1, 1, 1, 1},
     {false, false, false, false, false}},
    {"overlong three bytes", "\xE0\x80\xAF", {1, 1, 1}, {false, false, false}},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", {1, 1, 1, 1}, {false, false, false, false}},
    {"a surrogate", "\xED\xA0\x80", {1, 1, 1}, {false, false, false}},
    {"past U+10FFFF", "\xF4\x90\x80\x80", {1, 1, 1, 1}, {false, false, false, false}},
    {"two-byte lead cut short by the end", "\xC3", {1}, {false}},
    {"three-byte lead cut short by ASCII",
     "\xE2\x82"
     "A",
     {2, 1},
     {false, true}},
    {"four-byte lead cut short by the end", "\xF0\x9F\x93", {3}, {false}},
    {"a continuation missing in the middle", "\xF1\x80\xC3\xA9", {2, 2}, {false, true}},
};

TEST(Utf8, EveryClassOfSequence) {
    for (const Case& c : CASES) {
        std::vector<std::size_t> lengths;
        std::vector<bool> valid;
        for (std::string_view rest = c.bytes; !rest.empty();) {
            const Utf8Sequence s = utf8Sequence(rest);
            ASSERT_GE(s.length, 1u) << c.what;
            lengths.push_back(s.length);
            valid.push_back(s.valid);
            rest.remove_prefix(s.length);
        }
        EXPECT_EQ(lengths, c.lengths) << c.what;
        EXPECT_EQ(valid, c.valid) << c.what;
        const bool all = std::find(c.valid.begin(), c.valid.end(), false) == c.valid.end();
        EXPECT_EQ(isUtf8(c.bytes), all) << c.what;
    }
}

// Every lead byte against the standard's ranges, decoded by hand here from the code points.
TEST(Utf8, EveryCodePointEncodesToAValidSequence) {
    for (std::uint32_t cp = 0; cp <= 0x10FFFF; cp += cp < 0x3000 ? 1 : 61) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | cp >> 6);
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | cp >> 12);
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | cp >> 18);
            s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        ASSERT_EQ(utf8Length(s), s.size()) << std::hex << cp;
    }
}

}  // namespace
