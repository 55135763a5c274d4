// One serial port, opened by name and set to the link's line settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "CommTypes.h"

class SerialPort {
  public:
    static constexpr comm::DWORD LINK_BAUD_RATE = 230400;
    // The far end resets when the port opens; it is not ready to talk before this has passed.
    static constexpr comm::DWORD SETTLE_MS = 2000;

    // Opens and configures the port; failures are printed and leave the object unattached. A
    // handle that is not a serial device is closed again at once.
    explicit SerialPort(const char* portName);
    ~SerialPort();

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // False once set-up failed, and from the moment a call finds the device gone (unplugged,
    // hung up); it does not turn true again.
    bool isAttached() const;

    // Reads up to maxBytes of the bytes already queued, never waiting for more. Returns the
    // count read (1 or more), or -1 when nothing was read.
    int receive(char* buffer, std::uint32_t maxBytes);

    // True when all length bytes were written.
    bool send(const char* buffer, std::uint32_t length);

    // Raises DTR for the given time, then drops it. True when the pulse was made.
    bool pulseDtr(std::uint32_t milliseconds);

    // The name Windows opens for portName: COM10 and above only in the device form \\.\COMn;
    // every other name is unchanged. Used on Windows; platform-independent so it tests anywhere.
    static std::string windowsDeviceName(std::string_view portName);

  private:
    // Marks the device gone when the last failed call says so.
    void noteFailure();

    // The two flags are atomic because a program may read and write from two threads, each of
    // which can find the device gone while the other asks isAttached().
    comm::HANDLE handle;
    std::atomic<bool> attached;
    comm::COMSTAT status;
    comm::DWORD errors;
    std::atomic<bool> lost;  // a call found the device gone; nothing is asked of it any more
};
