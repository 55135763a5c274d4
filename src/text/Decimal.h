// Numbers as text for the hot paths of the dump and the tables: a digit writer for any integer
// and tables of the text of every 16-bit value, so that a data word costs one eight-byte copy.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace decimal {

// The digits of one 16-bit value in a base, then an optional separator.
struct Word {
    char text[7];
    std::uint8_t length;  // digits plus the separator, if any
};
static_assert(sizeof(Word) == 8);

struct WordTable {
    Word entries[0x10000];
};

// Lower-case digits without leading zeros; `separator` 0 for none. Built at compile time: 512
// KiB of read-only data, of which a run touches only the pages of the values it meets. Each
// entry is the one before it counted up by one, so that the build stays within the steps
// clang allows a constant evaluation.
constexpr WordTable makeWordTable(unsigned base, char separator) {
    constexpr char digits[] = "0123456789abcdef";
    const char top = digits[base - 1];
    WordTable table{};
    Word e{};
    e.text[0] = '0';
    std::uint8_t n = 1;  // digits in e
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        table.entries[v] = e;
        table.entries[v].text[n] = separator;
        table.entries[v].length = static_cast<std::uint8_t>(n + (separator != 0));
        int i = n - 1;
        while (i >= 0 && e.text[i] == top) {
            e.text[i--] = '0';
        }
        if (i < 0) {
            e.text[n++] = '0';
            e.text[0] = '1';
        } else {
            e.text[i] = e.text[i] == '9' ? 'a' : static_cast<char>(e.text[i] + 1);
        }
    }
    return table;
}

template <unsigned Base, char Separator>
inline constexpr WordTable WORD_TABLE = makeWordTable(Base, Separator);

// Needs eight bytes of room at `p`; returns the end of the text.
template <unsigned Base, char Separator>
inline char* putTableWord(char* p, std::uint16_t v) {
    std::memcpy(p, &WORD_TABLE<Base, Separator>.entries[v], sizeof(Word));
    return p + WORD_TABLE<Base, Separator>.entries[v].length;
}

// The decimal digits of `v` (room for eight bytes at `p`).
inline char* putWord(char* p, std::uint16_t v) {
    return putTableWord<10, 0>(p, v);
}

// The hex digits of `v` and a space (room for eight bytes at `p`).
inline char* putHexWordAndSpace(char* p, std::uint16_t v) {
    return putTableWord<16, ' '>(p, v);
}

// The decimal digits of `v`, without a terminator; returns the end.
template <std::unsigned_integral T>
inline char* putUnsigned(char* p, T v) {
    // Sized to the type, so the compiler can unroll the narrow forms.
    char digits[std::numeric_limits<T>::digits10 + 1];
    std::size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    std::memcpy(p, digits + sizeof digits - n, n);
    return p + n;
}

// A minus sign when negative, then the digits.
template <std::signed_integral T>
inline char* putSigned(char* p, T v) {
    using U = std::make_unsigned_t<T>;
    if (v < 0) {
        *p++ = '-';
        return putUnsigned(p, static_cast<U>(U{0} - static_cast<U>(v)));
    }
    return putUnsigned(p, static_cast<U>(v));
}

// Either, by the type of `v`.
template <std::integral T>
inline char* putInteger(char* p, T v) {
    if constexpr (std::is_signed_v<T>) {
        return putSigned(p, v);
    } else {
        return putUnsigned(p, v);
    }
}

}  // namespace decimal
