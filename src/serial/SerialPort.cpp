#include "SerialPort.h"

#include "CommApi.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <type_traits>

// The values are macros on Windows; the calls are named with comm:: everywhere, since there the
// platform declares the same names globally.
using namespace comm;

namespace {

// What the platform says once the device behind an open handle has gone: unplugged, powered
// off or hung up. Such a device does not come back on the same handle.
bool deviceGone(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool sameLetter(char a, char upper) {
    return a == upper || a == upper - 'A' + 'a';
}

}  // namespace

std::string SerialPort::windowsDeviceName(std::string_view portName) {
    // Windows knows COM1 to COM9 by their bare names only; from COM10 on a port is reached
    // through the device namespace alone.
    const bool bareCom = portName.size() >= 5 && sameLetter(portName[0], 'C') &&
                         sameLetter(portName[1], 'O') && sameLetter(portName[2], 'M') &&
                         portName[3] != '0' &&
                         std::all_of(portName.begin() + 3, portName.end(), isDigit);
    if (!bareCom) {
        return std::string(portName);
    }
    return std::string("\\\\.\\").append(portName);
}

SerialPort::SerialPort(const char* portName) : SerialPort(portName, SerialPortOptions{}) {}

SerialPort::SerialPort(const char* portName, const SerialPortOptions& options)
    : handle(INVALID_HANDLE_VALUE),
      attached(false),
      status{},
      errors(0),
      lost(false),
      options_(options),
      lastError_(Error::NoError) {
#ifdef _WIN32
    const std::string device = windowsDeviceName(portName);
    const char* opened = device.c_str();
#else
    const char* opened = portName;
#endif
    handle = comm::CreateFileA(opened, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const bool missing = comm::GetLastError() == ERROR_FILE_NOT_FOUND;
        failureReason_ = comm::LastErrorText();
        lastError_ = missing ? Error::NotFound : Error::OpenFailed;
        if (missing) {
            const std::string text = std::string("ERROR: Handle was not attached. Reason: ") +
                                     portName + " not available.\n";
            // The message ends its line already.
            std::fputs(text.c_str(), options_.messages);
            std::fflush(options_.messages);
        } else {
            report("ERROR!!!");
        }
        return;
    }

    DCB dcb{};
    if (!comm::GetCommState(handle, &dcb)) {
        failureReason_ = "not a serial port";
        lastError_ = Error::NotSerialPort;
        report("failed to get current serial parameters!");
        // Not a serial device (a regular file, a FIFO, /dev/null): nothing may read or write it.
        comm::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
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

    if (comm::SetCommState(handle, &dcb)) {
        attached = true;
        wait(SETTLE_MS);
    } else {
        failureReason_ = "the line settings were refused: " + comm::LastErrorText();
        lastError_ = Error::SettingsRefused;
        // A serial device all the same: the caller may still talk to it at its current settings.
        report("ALERT: Could not set Serial Port parameters");
    }
    comm::ClearCommError(handle, &errors, &status);
}

SerialPort::~SerialPort() {
    // A port opened but left unconfigured is released too, so it does not stay held
    // exclusively until the process ends.
    if (handle != INVALID_HANDLE_VALUE) {
        attached = false;
        // Nothing can be done about a failed close here; the handle is gone either way.
        comm::CloseHandle(handle);
    }
}

void SerialPort::report(const char* message) {
    // Flushed at once: three of the messages end without a newline unless asked for one.
    std::fputs(message, options_.messages);
    if (options_.endMessageLines) {
        std::fputc('\n', options_.messages);
    }
    std::fflush(options_.messages);
}

bool SerialPort::wait(std::uint32_t milliseconds) {
    if (options_.stop == nullptr) {
        comm::Sleep(milliseconds);
        return true;
    }
    // Short slices: the platform's sleep carries on through signals.
    constexpr std::uint32_t kSlice = 10;
    std::uint32_t left = milliseconds;
    while (left > 0) {
        if (options_.stop->load()) {
            return false;
        }
        const std::uint32_t slice = std::min(left, kSlice);
        comm::Sleep(slice);
        left -= slice;
    }
    return !options_.stop->load();
}

bool SerialPort::isAttached() const {
    return attached;
}

const std::string& SerialPort::failureReason() const {
    return failureReason_;
}

SerialPort::Error SerialPort::lastError() const {
    return lastError_;
}

void SerialPort::setOutcome(Error kind) {
    if (lost) {
        kind = Error::DeviceGone;
    } else if (handle == INVALID_HANDLE_VALUE) {
        kind = Error::NotOpen;
    }
    lastError_ = kind;
}

void SerialPort::noteFailure() {
    if (deviceGone(comm::GetLastError())) {
        lost = true;
        attached = false;
    }
}

int SerialPort::receive(char* buffer, std::uint32_t maxBytes) {
    if (lost) {
        setOutcome(Error::DeviceGone);
        return -1;
    }
    // Without a status nothing is known to be queued, and a read must not wait for bytes.
    comm::COMSTAT now{};
    DWORD lineErrors = 0;
    if (!comm::ClearCommError(handle, &lineErrors, &now)) {
        noteFailure();
        setOutcome(Error::ReadFailed);
        return -1;
    }
    if (now.cbInQue == 0) {
        setOutcome(Error::NothingQueued);
        return -1;
    }
    // Asking for no more than is queued is what keeps the read from waiting; the bound by
    // INT_MAX keeps the count representable in the result.
    const DWORD wanted = std::min<DWORD>({now.cbInQue, maxBytes, static_cast<DWORD>(INT_MAX)});
    DWORD got = 0;
    if (!comm::ReadFile(handle, buffer, wanted, &got, nullptr)) {
        noteFailure();
        setOutcome(Error::ReadFailed);
        return -1;
    }
    setOutcome(got == 0 ? Error::NothingQueued : Error::NoError);
    return got == 0 ? -1 : static_cast<int>(got);
}

bool SerialPort::waitForInput(std::uint32_t milliseconds) {
    // Nothing to wait for: the next receive says so at once.
    if (lost || handle == INVALID_HANDLE_VALUE) {
        return true;
    }
    return comm::WaitForInput(handle, milliseconds) != 0;
}

static_assert(std::is_same_v<SerialPort::OtherInput, comm::OTHER_INPUT> &&
              SerialPort::NO_OTHER_INPUT == comm::NO_OTHER_INPUT);

SerialPort::InputReady SerialPort::waitForInput(std::uint32_t milliseconds, OtherInput other) {
    if (lost || handle == INVALID_HANDLE_VALUE) {
        return {true, false};
    }
    const DWORD ready = comm::WaitForInputOrOther(handle, other, milliseconds);
    return {(ready & INPUT_ON_PORT) != 0, (ready & INPUT_ON_OTHER) != 0};
}

bool SerialPort::send(const char* buffer, std::uint32_t length) {
    if (lost) {
        setOutcome(Error::DeviceGone);
        return false;
    }
    // One call even for an empty buffer, so a port that is not open still reports failure.
    DWORD done = 0;
    do {
        const DWORD rest = length - done;
        DWORD sent = 0;
        const bool wrote = comm::WriteFile(handle, buffer + done, rest, &sent, nullptr) != 0;
        if (!wrote || (rest > 0 && sent == 0)) {
            if (!wrote) {
                noteFailure();
            }
            comm::COMSTAT now{};
            DWORD lineErrors = 0;
            if (!comm::ClearCommError(handle, &lineErrors, &now)) {
                noteFailure();
            }
            setOutcome(Error::WriteFailed);
            return false;
        }
        done += sent;
    } while (done < length);
    setOutcome(Error::NoError);
    return true;
}

bool SerialPort::pulseDtr(std::uint32_t milliseconds) {
    if (lost) {
        setOutcome(Error::DeviceGone);
        return false;
    }
    DCB dcb{};
    comm::COMSTAT now{};
    DWORD lineErrors = 0;
    if (!comm::ClearCommError(handle, &lineErrors, &now)) {
        noteFailure();
        if (lost) {
            setOutcome(Error::DeviceGone);
            return false;
        }
    }
    // Only a handle that answers as a comm device gets the pulse.
    if (!comm::GetCommState(handle, &dcb)) {
        setOutcome(Error::PulseFailed);
        return false;
    }
    // DTR is dropped after the wait even when raising it failed or a stop cut the wait short,
    // so it is never left high.
    const bool raised = comm::EscapeCommFunction(handle, SETDTR) != 0;
    const bool waited = wait(milliseconds);
    const bool dropped = comm::EscapeCommFunction(handle, CLRDTR) != 0;
    setOutcome(!raised || !dropped ? Error::PulseFailed
                                   : (waited ? Error::NoError : Error::Stopped));
    return raised && waited && dropped;
}
