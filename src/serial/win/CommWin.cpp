// The comm calls of CommApi.h passed on to the platform's own. The calls go through this file,
// rather than straight to the platform, so the unit tests can link a scripted stand-in instead.

#include "CommApi.h"

namespace comm {

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   SECURITY_ATTRIBUTES* securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    return ::CreateFileA(fileName, desiredAccess, shareMode, securityAttributes,
                         creationDisposition, flagsAndAttributes, templateFile);
}

DWORD GetLastError() {
    return ::GetLastError();
}

BOOL GetCommState(HANDLE file, DCB* dcb) {
    return ::GetCommState(file, dcb);
}

BOOL SetCommState(HANDLE file, DCB* dcb) {
    return ::SetCommState(file, dcb);
}

BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) {
    return ::ClearCommError(file, errors, stat);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped) {
    return ::ReadFile(file, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped) {
    return ::WriteFile(file, buffer, bytesToWrite, bytesWritten, overlapped);
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    return ::EscapeCommFunction(file, function);
}

BOOL CloseHandle(HANDLE file) {
    return ::CloseHandle(file);
}

void Sleep(DWORD milliseconds) {
    ::Sleep(milliseconds);
}

}  // namespace comm
