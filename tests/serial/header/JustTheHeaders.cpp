// A user's file that includes only the link's public headers, and notes which of the platform's
// macros it can see. Nothing else is included before them. (NOMINMAX is not among them: MinGW's
// C++ library defines it itself.)
#include "SerialPort.h"
#include "SerialPortList.h"

#include "JustTheHeaders.h"

std::vector<std::string> platformMacrosSeen() {
    std::vector<std::string> seen;
#ifdef _WINDOWS_
    seen.emplace_back("_WINDOWS_");
#endif
#ifdef _WINDOWS_H
    seen.emplace_back("_WINDOWS_H");
#endif
#ifdef WINAPI
    seen.emplace_back("WINAPI");
#endif
#ifdef CreateFile
    seen.emplace_back("CreateFile");
#endif
#ifdef min
    seen.emplace_back("min");
#endif
#ifdef max
    seen.emplace_back("max");
#endif
#ifdef ERROR
    seen.emplace_back("ERROR");
#endif
#ifdef TRUE
    seen.emplace_back("TRUE");
#endif
#ifdef FALSE
    seen.emplace_back("FALSE");
#endif
#ifdef NOPARITY
    seen.emplace_back("NOPARITY");
#endif
#ifdef ONESTOPBIT
    seen.emplace_back("ONESTOPBIT");
#endif
#ifdef INVALID_HANDLE_VALUE
    seen.emplace_back("INVALID_HANDLE_VALUE");
#endif
#ifdef GENERIC_READ
    seen.emplace_back("GENERIC_READ");
#endif
#ifdef near
    seen.emplace_back("near");
#endif
#ifdef far
    seen.emplace_back("far");
#endif
#ifdef WIN32_LEAN_AND_MEAN
    seen.emplace_back("WIN32_LEAN_AND_MEAN");
#endif
    return seen;
}
