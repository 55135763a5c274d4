#include "SerialPort.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// Standard output is the only channel set-up reports on, so a failed report has nowhere else to
// go. The messages are flushed at once because three of them end without a newline.
void report(const char* message) {
    std::fputs(message, stdout);
    std::fflush(stdout);
}

}  // namespace

SerialPort::SerialPort(const char* portName)
    : handle(INVALID_HANDLE_VALUE), attached(false), status{}, errors(0) {
    handle = CreateFileA(portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            std::printf("ERROR: Handle was not attached. Reason: %s not available.\n", portName);
            std::fflush(stdout);
        } else {
            report("ERROR!!!");
        }
        return;
    }

    DCB dcb{};
    if (!GetCommState(handle, &dcb)) {
        report("failed to get current serial parameters!");
        return;
    }

    dcb.BaudRate = LINK_BAUD_RATE;
    dcb.ByteSize = 8;
    dcb.StopBits = ONESTOPBIT;
    dcb.Parity = NOPARITY;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    // The record read back keeps whatever the device last had; flow control or byte replacement
    // left on by another program would swallow or alter bytes of a binary stream.
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;

    if (SetCommState(handle, &dcb)) {
        attached = true;
        Sleep(SETTLE_MS);
    } else {
        report("ALERT: Could not set Serial Port parameters");
    }
    ClearCommError(handle, &errors, &status);
}

SerialPort::~SerialPort() {
    // A port opened but left unconfigured is released too, so it does not stay held
    // exclusively until the process ends.
    if (handle != INVALID_HANDLE_VALUE) {
        attached = false;
        // Nothing can be done about a failed close here; the handle is gone either way.
        CloseHandle(handle);
    }
}

bool SerialPort::isAttached() const {
    return attached;
}

int SerialPort::receive(char* buffer, std::uint32_t maxBytes) {
    // A failed call leaves the last stored status in place.
    ClearCommError(handle, &errors, &status);
    if (status.cbInQue == 0) {
        return -1;
    }
    // Asking for no more than is queued is what keeps the read from waiting; the bound by
    // INT_MAX keeps the count representable in the result.
    const DWORD wanted = std::min<DWORD>({status.cbInQue, maxBytes, static_cast<DWORD>(INT_MAX)});
    DWORD got = 0;
    if (!ReadFile(handle, buffer, wanted, &got, nullptr) || got == 0) {
        return -1;
    }
    return static_cast<int>(got);
}

bool SerialPort::send(const char* buffer, std::uint32_t length) {
    // One call even for an empty buffer, so a port that is not open still reports failure.
    DWORD done = 0;
    do {
        const DWORD rest = length - done;
        DWORD sent = 0;
        if (!WriteFile(handle, buffer + done, rest, &sent, nullptr) || (rest > 0 && sent == 0)) {
            ClearCommError(handle, &errors, &status);
            return false;
        }
        done += sent;
    } while (done < length);
    return true;
}

bool SerialPort::pulseDtr(std::uint32_t milliseconds) {
    DCB dcb{};
    ClearCommError(handle, &errors, &status);
    // Only a handle that answers as a comm device gets the pulse.
    if (!GetCommState(handle, &dcb)) {
        return false;
    }
    // DTR is dropped after the wait even when raising it failed, so it is never left high.
    const bool raised = EscapeCommFunction(handle, SETDTR) != 0;
    Sleep(milliseconds);
    const bool dropped = EscapeCommFunction(handle, CLRDTR) != 0;
    return raised && dropped;
}
