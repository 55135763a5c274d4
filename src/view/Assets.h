// The page's files, embedded into the program when it is built.
#pragma once

#include <cstddef>
#include <string_view>

struct Asset {
    std::string_view path;  // as served, e.g. "/view.js"
    std::string_view type;  // Content-Type
    std::string_view bytes;
};

// Every asset; the last entry has an empty path.
extern const Asset VIEW_ASSETS[];
