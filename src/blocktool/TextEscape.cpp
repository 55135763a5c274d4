/*
 * Makes arbitrary bytes fit for XML and JSON text. xmlEscape() and jsonString() walk the input in
 * the same way: ASCII is handled byte by byte, while a byte of 0x80 or above goes to utf8Length(),
 * which says how many bytes to copy unchanged. Where it returns 0, a replacement character is
 * written and the walk moves on by one byte.
 */
#include "TextEscape.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// U+FFFE and U+FFFF: well-formed UTF-8, but not characters XML may hold.
bool xmlNonCharacter(std::string_view sequence) {
    return sequence.size() == 3 && static_cast<unsigned char>(sequence[0]) == 0xEF &&
           static_cast<unsigned char>(sequence[1]) == 0xBF &&
           static_cast<unsigned char>(sequence[2]) >= 0xBE;
}

}  // namespace

// Takes the length from the first byte, then gathers the code point from the low six bits of each
// following byte. E2 82 AC, for example, gives 2, then 0x82, then 0x20AC. The text must not be
// empty, since its first byte is read unchecked. A sequence cut off by the end of the text gives
// 0.
std::size_t utf8Length(std::string_view text) {
    const auto c = static_cast<unsigned char>(text[0]);
    const std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || text.size() < n) {
        return 0;
    }
    // The lead byte keeps 5, 4 or 3 payload bits for lengths 2, 3 and 4. Two-byte forms need no
    // range check later, because the lowest lead byte, C2, already starts at 0x80.
    std::uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(text[k]);
        if ((cc & 0xC0) != 0x80) {
            return 0;
        }
        cp = cp << 6 | (cc & 0x3F);
    }
    // Overlong forms, surrogates, code points past U+10FFFF.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return 0;
    }
    return n;
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '&':
                    out += "&amp;";
                    break;
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                case '\'':
                    out += "&apos;";
                    break;
                default:
                    // Tab, line feed and carriage return are the control characters below 0x20
                    // that XML 1.0 allows.
                    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                        out += REPLACEMENT;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const std::size_t n = utf8Length(text.substr(i));
        if (n == 0 || xmlNonCharacter(text.substr(i, n))) {
            out += REPLACEMENT;
            // Moving by one byte keeps what follows a broken sequence: C3 followed by "A" gives a
            // replacement and then the "A".
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8Length(text.substr(i));
            if (n == 0) {
                // Written as an escape, which a JSON parser reads as the same U+FFFD.
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out + "\"";
}
