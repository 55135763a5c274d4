// The Windows serial-communications calls SerialPort is written against, in namespace comm so
// that nothing of them reaches a user's global namespace. On Windows the types and values are
// the platform's (COMSTAT aside) and win/CommWin.cpp passes the calls on to it; elsewhere this
// header declares the small subset the project uses, with the platform's documented values, and
// posix/CommPosix.cpp implements it over termios, for the link's own settings only. Three calls
// are the layer's own: WaitForInput, WaitForInputOrOther and LastErrorText. The unit tests link a
// scripted stand-in in place of either file.
#pragma once

#include <string>

#include "CommTypes.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The platform's values stay macros there; only its types are named through the namespace.
// COMSTAT is the layer's own (CommTypes.h), so the public header needs nothing of the platform.
namespace comm {
using ::BOOL;
using ::BYTE;
using ::DCB;
using ::LPCSTR;
using ::OVERLAPPED;
using ::SECURITY_ATTRIBUTES;
using ::WORD;
// What a wait may watch besides the port: a waitable handle (an event).
using OTHER_INPUT = ::HANDLE;
constexpr OTHER_INPUT NO_OTHER_INPUT = nullptr;
}  // namespace comm
#else
#include <cstdint>

namespace comm {

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using LPCSTR = const char*;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

// What a wait may watch besides the port: a file descriptor.
using OTHER_INPUT = int;
constexpr OTHER_INPUT NO_OTHER_INPUT = -1;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// A pointer cannot be a compile-time constant; internal linkage keeps it out of the symbol table.
const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_COMMAND = 22;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_DEVICE_REMOVED = 1617;

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;

constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE TWOSTOPBITS = 2;

constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;

constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;

constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

// Same member order and bit positions as the platform's record; members nothing here uses stay
// unnamed.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD : 18;
    WORD : 16;
    WORD : 16;
    WORD : 16;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char : 8;
    char : 8;
    char : 8;
    WORD : 16;
};

}  // namespace comm
#endif

namespace comm {

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
DWORD GetLastError();
BOOL GetCommState(HANDLE file, DCB* dcb);
BOOL SetCommState(HANDLE file, DCB* dcb);
BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped);
BOOL EscapeCommFunction(HANDLE file, DWORD function);
// The layer's own additions. WaitForInput returns TRUE once bytes are queued or the line has
// news (a hang-up, an error) for ClearCommError to report, FALSE when the time ran out
// (WAIT_TIMEOUT) or a signal arrived first. LastErrorText is the system's reason for the last
// failed call of this thread, in its own words.
BOOL WaitForInput(HANDLE file, DWORD milliseconds);
// WaitForInput that also ends once `other` is ready: a descriptor readable, at its end or failed
// (poll's POLLIN, POLLHUP, POLLERR, POLLNVAL); a handle signalled or failing to be waited on.
// NO_OTHER_INPUT watches the port alone. Returns INPUT_ON_PORT and INPUT_ON_OTHER for what is
// ready; 0 when the time ran out (the last error WAIT_TIMEOUT) or a signal arrived first.
constexpr DWORD INPUT_ON_PORT = 1;
constexpr DWORD INPUT_ON_OTHER = 2;
DWORD WaitForInputOrOther(HANDLE file, OTHER_INPUT other, DWORD milliseconds);
std::string LastErrorText();
BOOL CloseHandle(HANDLE file);
void Sleep(DWORD milliseconds);

}  // namespace comm
