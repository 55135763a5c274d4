/*
 * Copies text into a form XML can hold, in one pass from left to right. ASCII bytes go through a
 * switch that replaces markup and control characters; longer sequences are measured by
 * utf8Sequence and copied whole if they are valid characters for XML.
 */
#include "TextEscape.h"

#include "Utf8.h"

namespace {

// U+FFFE and U+FFFF: well-formed UTF-8, but not characters XML may hold.
bool xmlNonCharacter(std::string_view sequence) {
    // EF BF BE and EF BF BF are the two encodings.
    return sequence.size() == 3 && static_cast<unsigned char>(sequence[0]) == 0xEF &&
           static_cast<unsigned char>(sequence[1]) == 0xBF &&
           static_cast<unsigned char>(sequence[2]) >= 0xBE;
}

}  // namespace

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
                    // Tab, line feed and carriage return are the only characters below 0x20 that
                    // XML 1.0 allows.
                    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                        out += UTF8_REPLACEMENT;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        const Utf8Sequence s = utf8Sequence(text.substr(i));
        if (!s.valid || xmlNonCharacter(text.substr(i, s.length))) {
            // A non-character is three replacements, one a byte, as before.
            out += UTF8_REPLACEMENT;
            // After one byte of a non-character, the two left are continuation bytes without a
            // lead, so each is replaced in its turn.
            i += s.valid ? 1 : s.length;
        } else {
            out.append(text.substr(i, s.length));
            i += s.length;
        }
    }
    return out;
}
