// The three comm types a SerialPort object holds, and nothing else: SerialPort.h includes only
// this, so neither a platform header nor the layer's values (CommApi.h, for the implementation)
// reach a user's file, and a user's macros (glib's TRUE and FALSE, a vendor's constants) cannot
// collide with them.
#pragma once

#include <cstdint>

namespace comm {

#ifdef _WIN32
// The platform's own definitions of the two, so handles and counts pass unchanged.
using DWORD = unsigned long;
#else
using DWORD = std::uint32_t;
#endif
using HANDLE = void*;

// Same layout as the platform's record; the flag bits nothing here uses stay unnamed.
struct COMSTAT {
    DWORD : 32;
    DWORD cbInQue;
    DWORD cbOutQue;
};

}  // namespace comm
