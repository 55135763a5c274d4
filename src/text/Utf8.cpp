#include "Utf8.h"

namespace {

// The range the second byte must fall in after each lead byte; the later bytes are always
// 80..BF. A zero length marks a byte that cannot start a sequence.
struct Lead {
    unsigned char length;
    unsigned char low;
    unsigned char high;
};

constexpr Lead leadOf(unsigned char c) {
    if (c < 0x80) {
        return {1, 0, 0};
    }
    if (c >= 0xC2 && c <= 0xDF) {
        return {2, 0x80, 0xBF};
    }
    if (c == 0xE0) {
        return {3, 0xA0, 0xBF};  // no overlong forms
    }
    if (c == 0xED) {
        return {3, 0x80, 0x9F};  // no surrogates
    }
    if (c >= 0xE1 && c <= 0xEF) {
        return {3, 0x80, 0xBF};
    }
    if (c == 0xF0) {
        return {4, 0x90, 0xBF};  // no overlong forms
    }
    if (c >= 0xF1 && c <= 0xF3) {
        return {4, 0x80, 0xBF};
    }
    if (c == 0xF4) {
        return {4, 0x80, 0x8F};  // nothing past U+10FFFF
    }
    return {0, 0, 0};  // 80..BF, C0, C1, F5..FF
}

}  // namespace

Utf8Sequence utf8Sequence(std::string_view text) {
    const Lead lead = leadOf(static_cast<unsigned char>(text[0]));
    if (lead.length <= 1) {
        return {1, lead.length == 1};
    }
    for (std::size_t k = 1; k < lead.length; ++k) {
        if (k >= text.size()) {
            return {k, false};
        }
        const auto c = static_cast<unsigned char>(text[k]);
        const unsigned char low = k == 1 ? lead.low : 0x80;
        const unsigned char high = k == 1 ? lead.high : 0xBF;
        if (c < low || c > high) {
            return {k, false};
        }
    }
    return {lead.length, true};
}

bool isUtf8(std::string_view text) {
    while (!text.empty()) {
        const Utf8Sequence s = utf8Sequence(text);
        if (!s.valid) {
            return false;
        }
        text.remove_prefix(s.length);
    }
    return true;
}
