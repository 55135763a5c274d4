// The three comm types a SerialPort object holds, and nothing else: SerialPort.h includes only
// this, so a user's macros (glib's TRUE and FALSE, a vendor's constants) cannot collide with the
// layer's values, which stay in CommApi.h for the implementation.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace comm {
using ::COMSTAT;
using ::DWORD;
using ::HANDLE;
}  // namespace comm
#else
#include <cstdint>

namespace comm {

using DWORD = std::uint32_t;
using HANDLE = void*;

// Same layout as the platform's record; the flag bits nothing here uses stay unnamed.
struct COMSTAT {
    DWORD : 32;
    DWORD cbInQue;
    DWORD cbOutQue;
};

}  // namespace comm
#endif
