/*
 * Builds JSON text by appending to one string, with a stack of open containers to decide on
 * commas, line breaks and indentation. Each value and each key passes through beginValue() before
 * its own text is added, so separators are decided in one place. The caller must pair begins with
 * ends and give each object member a key; neither is checked.
 */
#include "Json.h"

#include <charconv>

#include "Utf8.h"

namespace {

void indent(std::string& text, std::size_t levels) {
    text.append(2 * levels, ' ');
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    // The index moves in the body: by the sequence's length for bytes from 0x80 up, by one for
    // ASCII.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const Utf8Sequence s = utf8Sequence(text.substr(i));
            if (s.valid) {
                out.append(text.substr(i, s.length));
            } else {
                // One replacement stands for the whole invalid sequence, however many bytes
                // utf8Sequence counts in it.
                out += "\\ufffd";
            }
            i += s.length;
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
                    constexpr char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

void JsonWriter::beginValue() {
    // A value right after its key belongs to the same member, so it gets no comma or new line; the
    // flag serves for one value only.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) {
        return;
    }
    Level& level = levels_.back();
    // In Lines layout the first member follows a bare line break and later ones a comma and a
    // break, so no comma trails the last.
    if (level.layout == Layout::Lines) {
        text_ += level.empty ? "\n" : ",\n";
        indent(text_, levels_.size());
    } else if (!level.empty) {
        text_ += ", ";
    }
    level.empty = false;
}

JsonWriter& JsonWriter::begin(char bracket, Layout layout) {
    // The separator belongs to the enclosing container, so it is written before the new level is
    // pushed.
    beginValue();
    text_ += bracket;
    levels_.push_back({layout, true});
    return *this;
}

JsonWriter& JsonWriter::end(char bracket) {
    // Needs an open container: back() on an empty vector is undefined.
    const Level level = levels_.back();
    levels_.pop_back();
    // An empty container closes on the same line, as "{}". The level is already popped, so the
    // bracket lines up with the line that opened it.
    if (level.layout == Layout::Lines && !level.empty) {
        text_ += '\n';
        indent(text_, levels_.size());
    }
    text_ += bracket;
    return *this;
}

JsonWriter& JsonWriter::beginObject(Layout layout) {
    return begin('{', layout);
}
JsonWriter& JsonWriter::endObject() {
    return end('}');
}
JsonWriter& JsonWriter::beginArray(Layout layout) {
    return begin('[', layout);
}
JsonWriter& JsonWriter::endArray() {
    return end(']');
}

JsonWriter& JsonWriter::key(std::string_view name) {
    beginValue();
    text_ += jsonString(name);
    text_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
    beginValue();
    text_ += jsonString(text);
    return *this;
}

JsonWriter& JsonWriter::real(double value) {
    // The shortest form of a finite double takes at most 24 characters, as in
    // -2.2250738585072014e-308, so to_chars has room.
    char digits[32];
    beginValue();
    text_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value) {
    beginValue();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    beginValue();
    text_ += "null";
    return *this;
}
