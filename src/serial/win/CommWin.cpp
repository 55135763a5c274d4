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
    ::COMSTAT platform{};
    const BOOL cleared = ::ClearCommError(file, errors, &platform);
    if (cleared && stat != nullptr) {
        *stat = COMSTAT{};
        stat->cbInQue = platform.cbInQue;
        stat->cbOutQue = platform.cbOutQue;
    }
    return cleared;
}

// The handle is synchronous, and a waiting read or WaitCommEvent on it would hold up a write
// from another thread until it returned; looking at the queue every millisecond holds nothing.
BOOL WaitForInput(HANDLE file, DWORD milliseconds) {
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        ::COMSTAT platform{};
        DWORD errors = 0;
        if (!::ClearCommError(file, &errors, &platform) || platform.cbInQue > 0) {
            return TRUE;
        }
        const ULONGLONG waited = ::GetTickCount64() - start;
        if (waited >= milliseconds) {
            ::SetLastError(WAIT_TIMEOUT);
            return FALSE;
        }
        ::Sleep(1);
    }
}

// As WaitForInput, with the millisecond naps spent waiting on the other handle, so it wakes
// that wait at once. A handle that cannot be waited on counts as ready, as poll() reports a
// descriptor that failed, so a caller never spins on it.
DWORD WaitForInputOrOther(HANDLE file, OTHER_INPUT other, DWORD milliseconds) {
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        DWORD ready = 0;
        ::COMSTAT platform{};
        DWORD errors = 0;
        if (!::ClearCommError(file, &errors, &platform) || platform.cbInQue > 0) {
            ready |= INPUT_ON_PORT;
        }
        if (other != NO_OTHER_INPUT && ::WaitForSingleObject(other, 0) != WAIT_TIMEOUT) {
            ready |= INPUT_ON_OTHER;
        }
        if (ready != 0) {
            return ready;
        }
        const ULONGLONG waited = ::GetTickCount64() - start;
        if (waited >= milliseconds) {
            ::SetLastError(WAIT_TIMEOUT);
            return 0;
        }
        if (other != NO_OTHER_INPUT) {
            ::WaitForSingleObject(other, 1);
        } else {
            ::Sleep(1);
        }
    }
}

std::string LastErrorText() {
    const DWORD error = ::GetLastError();
    char text[256];
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                         0, text, sizeof text, nullptr);
    std::string reason(text, length);
    // The system's texts end in a full stop and a line break.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : reason;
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
