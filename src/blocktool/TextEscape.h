// Text from outside (file names, titles, device descriptions) made fit for the formats blocktool
// writes. Bytes that are not UTF-8 (file names can hold any) become U+FFFD in both.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence at the start of a non-empty `text` (overlong forms,
// surrogates and code points past U+10FFFF refused), 0 if there is none.
std::size_t utf8Length(std::string_view text);

// `text` made fit for XML character data and attribute values: markup characters as entities;
// control characters and the code points XML cannot hold as U+FFFD.
std::string xmlEscape(std::string_view text);

// `text` as a JSON string, quotes included: quotes, backslashes and control characters escaped.
std::string jsonString(std::string_view text);
