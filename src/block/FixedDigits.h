// Fixed-width decimal fields of the time texts, with leading zeros: the digit writer that the
// block library's local time and the recording library's time texts share.
#pragma once

#include <concepts>

// The `Width` decimal digits of `v`, which must be below 10^Width; returns the end. The width is
// a template argument so the loop unrolls, and the top digit takes no division of its own.
template <int Width, std::unsigned_integral T>
constexpr char* putFixedDigits(char* p, T v) {
    for (int i = Width - 1; i > 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    p[0] = static_cast<char>('0' + v);
    return p + Width;
}
