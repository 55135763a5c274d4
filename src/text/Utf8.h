// UTF-8 as the Unicode standard defines it (its table of well-formed byte sequences).
#pragma once

#include <cstddef>
#include <string_view>

// The sequence at the start of a non-empty `text`.
struct Utf8Sequence {
    // Bytes it takes: a whole character when `valid`; otherwise the maximal subpart, the longest
    // start of a well-formed sequence (at least one byte), which stands for one U+FFFD.
    std::size_t length;
    bool valid;
};
Utf8Sequence utf8Sequence(std::string_view text);

// Length of the well-formed sequence at the start of a non-empty `text`, 0 if there is none.
inline std::size_t utf8Length(std::string_view text) {
    const Utf8Sequence s = utf8Sequence(text);
    return s.valid ? s.length : 0;
}

// Whether all of `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);

// U+FFFD, what stands for a byte sequence that is not UTF-8.
inline constexpr char UTF8_REPLACEMENT[] = "\xEF\xBF\xBD";
