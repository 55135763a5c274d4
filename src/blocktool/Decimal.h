// Fast decimal text for table rows.
#pragma once

#include <cstdint>
#include <cstring>

namespace decimal {

// Text of every 16-bit value, so a data word costs one eight-byte copy.
struct Word {
    char text[7];
    std::uint8_t length;
};
static_assert(sizeof(Word) == 8);

struct WordTable {
    Word entries[0x10000];
};

constexpr WordTable makeWordTable() {
    WordTable table{};
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        Word& e = table.entries[v];
        std::uint32_t n = v >= 10000 ? 5 : v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1;
        e.length = static_cast<std::uint8_t>(n);
        for (std::uint32_t x = v; n > 0; x /= 10) {
            e.text[--n] = static_cast<char>('0' + x % 10);
        }
    }
    return table;
}

inline constexpr WordTable WORDS = makeWordTable();

// Needs eight bytes of room at `p`; returns the end of the digits.
inline char* putWord(char* p, std::uint16_t v) {
    std::memcpy(p, &WORDS.entries[v], sizeof(Word));
    return p + WORDS.entries[v].length;
}

inline char* putUnsigned(char* p, std::uint64_t v) {
    char digits[20];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) {
        *p++ = digits[--n];
    }
    return p;
}

inline char* putSigned(char* p, std::int64_t v) {
    if (v < 0) {
        *p++ = '-';
        return putUnsigned(p, 0 - static_cast<std::uint64_t>(v));
    }
    return putUnsigned(p, static_cast<std::uint64_t>(v));
}

}  // namespace decimal
