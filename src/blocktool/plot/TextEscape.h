// Text from outside (file names, titles) made fit for the SVG that plot writes. Byte sequences
// that are not UTF-8 (file names can hold any) become U+FFFD.
#pragma once

#include <string>
#include <string_view>

// `text` made fit for XML character data and attribute values: markup characters as entities;
// control characters and the code points XML cannot hold as U+FFFD.
std::string xmlEscape(std::string_view text);
