// What the viewer asks of the system, given once per system: posix/ViewPosix.cpp or
// win/ViewWin.cpp, whichever the build takes. Private to src/view.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>

// Fills `bytes` from the system's random source; false on failure.
bool randomBytes(unsigned char* bytes, std::size_t n);

// What a stream writes, handed on; false when the reader is gone.
using WriteFunction = std::function<bool(const char* bytes, std::size_t n)>;
// A stream whose writes go to `*write` (which outlives it); a write it refuses fails with EPIPE.
// Null where the system has no such streams.
std::FILE* openWriterStream(WriteFunction* write);

// Raises the soft limit of open descriptors to the hard one: every client connection holds one,
// and the usual soft limit of 1024 is reached by a crowd of idle ones. Nothing where the system
// has no such limit.
void raiseOpenFileLimit();
