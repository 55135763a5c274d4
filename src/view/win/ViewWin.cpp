// The viewer's token source, browser start and writer streams on Windows.

// Windows' C runtime declares rand_s, its interface to the system's random source, only with
// this set before its first header.
#define _CRT_RAND_S

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ViewBrowser.h"
#include "ViewSystem.h"

bool randomBytes(unsigned char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 4) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) {
            return false;
        }
        std::memcpy(bytes + i, &v, std::min<std::size_t>(4, n - i));
    }
    return true;
}

void openBrowser(const std::string& url, std::FILE*) {
    std::system(("start \"\" \"" + url + "\"").c_str());
}

// Windows' C runtime has no streams over functions: the caller takes its other way.
std::FILE* openWriterStream(WriteFunction*) {
    return nullptr;
}

// Windows' sockets count against no per-process limit of descriptors.
void raiseOpenFileLimit() {}
