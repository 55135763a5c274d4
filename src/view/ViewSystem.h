// What the viewer asks of the system, given once per system: posix/ViewPosix.cpp or
// win/ViewWin.cpp, whichever the build takes. Private to src/view.
#pragma once

#include <cstddef>

// Fills `bytes` from the system's random source; false on failure.
bool randomBytes(unsigned char* bytes, std::size_t n);
