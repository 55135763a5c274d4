// Text pieces of the SVG that plot writes.
#pragma once

#include <string>
#include <string_view>

// `text` made fit for XML character data and attribute values: markup characters as entities;
// control characters that XML cannot hold, and bytes that are not UTF-8 (file names can hold
// any), as U+FFFD.
std::string xmlEscape(std::string_view text);
