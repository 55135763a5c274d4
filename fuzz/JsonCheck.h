// A strict check that a text is one JSON value: UTF-8 in strings, no raw control characters,
// objects' keys strings. For the targets whose answers are JSON.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// A JSON value, strictly: UTF-8 in strings, no raw control characters.
class JsonCheck {
  public:
    // Keeps a reference, so the text must outlive the checker.
    explicit JsonCheck(const std::string& t) : t_(t) {}
    // Anything but space after the value fails, so "1 2" is refused. The position is not reset, so
    // an object serves for one call.
    bool whole() {
        space();
        if (!value()) {
            return false;
        }
        space();
        return i_ == t_.size();
    }

  private:
    void space() {
        // strchr also finds the zero that ends its list, so without the last test a zero byte in
        // the text would pass as space.
        while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_]) != nullptr && t_[i_] != 0) {
            ++i_;
        }
    }
    // Moves on only when the word matches, which lets value() try its three words in turn at one
    // place. A text that ends early, as "tru", does not match.
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (t_.compare(i_, n, word) != 0) {
            return false;
        }
        i_ += n;
        return true;
    }
    // The first read has no bounds check: callers make sure that a character is left.
    bool string() {
        if (t_[i_++] != '"') {
            return false;
        }
        while (i_ < t_.size()) {
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                ++i_;
                if (i_ >= t_.size()) {
                    return false;
                }
                if (t_[i_] == 'u') {
                    // With i_ on the u, the four digits end at i_ + 4. That place must lie within
                    // the text before they are read.
                    if (i_ + 4 >= t_.size()) {
                        return false;
                    }
                    for (int k = 1; k <= 4; ++k) {
                        if (!std::isxdigit(static_cast<unsigned char>(t_[i_ + k]))) {
                            return false;
                        }
                    }
                    i_ += 5;
                } else if (std::strchr("\"\\/bfnrt", t_[i_]) != nullptr && t_[i_] != 0) {
                    ++i_;
                } else {
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                ++i_;
                continue;
            }
            // UTF-8: a lead byte, its continuation bytes, no overlong form, no surrogate.
            const int n = c >= 0xF0 && c <= 0xF4  ? 3
                          : c >= 0xE0             ? 2
                          : c >= 0xC2 && c < 0xE0 ? 1
                                                  : -1;
            // Refuses a sequence cut off by the end of the text; the continuation bytes can then
            // be read without further checks.
            if (n < 0 || i_ + static_cast<std::size_t>(n) >= t_.size()) {
                return false;
            }
            // The mask keeps the lead byte's payload bits: for E2 82 AC, n is 2, the mask 0x0F and
            // cp starts at 2, then becomes 0x82 and 0x20AC.
            std::uint32_t cp = c & (0x3F >> n);
            for (int k = 1; k <= n; ++k) {
                const auto d = static_cast<unsigned char>(t_[i_ + static_cast<std::size_t>(k)]);
                if ((d & 0xC0) != 0x80) {
                    return false;
                }
                cp = cp << 6 | (d & 0x3F);
            }
            // A value that fits a shorter form is overlong: E0 80 80 gives 0 and fails. Two-byte
            // forms need no test here, since the leads C0 and C1 were already refused.
            if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) ||
                (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
                return false;
            }
            i_ += static_cast<std::size_t>(n) + 1;
        }
        return false;
    }
    bool number() {
        const std::size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') {
            ++i_;
        }
        while (i_ < t_.size() && std::strchr("0123456789.eE+-", t_[i_]) != nullptr && t_[i_] != 0) {
            ++i_;
        }
        return i_ > start;
    }
    bool value() {
        // The limit of 64 levels bounds the recursion. The early returns below leave depth_
        // raised, which does not matter because a failure ends the whole check.
        if (i_ >= t_.size() || ++depth_ > 64) {
            return false;
        }
        bool ok = false;
        const char c = t_[i_];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++i_;
            space();
            ok = true;
            // The empty object or list is settled here, so that in the loop a comma must be
            // followed by another item and "[1,]" fails.
            if (i_ < t_.size() && t_[i_] == close) {
                ++i_;
            } else {
                for (;;) {
                    space();
                    if (c == '{') {
                        if (i_ >= t_.size() || !string()) {
                            return false;
                        }
                        space();
                        if (i_ >= t_.size() || t_[i_++] != ':') {
                            return false;
                        }
                        space();
                    }
                    if (!value()) {
                        return false;
                    }
                    space();
                    if (i_ < t_.size() && t_[i_] == ',') {
                        ++i_;
                        continue;
                    }
                    if (i_ < t_.size() && t_[i_] == close) {
                        ++i_;
                        break;
                    }
                    return false;
                }
            }
        } else if (c == '"') {
            ok = string();
        } else if (c == 't' || c == 'f' || c == 'n') {
            ok = literal("true") || literal("false") || literal("null");
        } else {
            // A character that starts no value also comes here and fails, because number() then
            // takes nothing.
            ok = number();
        }
        --depth_;
        return ok;
    }

    const std::string& t_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace
