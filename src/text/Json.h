// JSON text, written as the programs print it: containers either on one line with ", " between
// members or one member a line, indented two spaces a level.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Decimal.h"

// `text` as a JSON string, quotes included: quotes, backslashes and control characters escaped,
// each byte sequence that is not UTF-8 as \ufffd.
std::string jsonString(std::string_view text);

class JsonWriter {
  public:
    enum class Layout { Inline, Lines };

    JsonWriter& beginObject(Layout layout = Layout::Inline);
    JsonWriter& endObject();
    JsonWriter& beginArray(Layout layout = Layout::Inline);
    JsonWriter& endArray();

    // The name of the next member of an object.
    JsonWriter& key(std::string_view name);

    JsonWriter& string(std::string_view text);
    JsonWriter& null();
    JsonWriter& boolean(bool value);
    template <std::integral T>
    JsonWriter& number(T value) {
        char digits[24];
        beginValue();
        text_.append(digits, decimal::putInteger(digits, value));
        return *this;
    }
    // A finite double, the shortest text that reads back as the same value.
    JsonWriter& real(double value);
    template <std::integral T>
    JsonWriter& number(const std::optional<T>& value) {
        return value ? number(*value) : null();
    }

    // The text so far; whole once every container is ended.
    const std::string& text() const { return text_; }

  private:
    struct Level {
        Layout layout;
        bool empty;
    };
    void beginValue();
    JsonWriter& begin(char bracket, Layout layout);
    JsonWriter& end(char bracket);

    std::string text_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};
