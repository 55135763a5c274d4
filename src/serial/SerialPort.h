// One serial port, opened by name and set to the link's line settings.
#pragma once

#include <cstdint>

#include "CommApi.h"

class SerialPort {
  public:
    static constexpr DWORD LINK_BAUD_RATE = 230400;
    // The far end resets when the port opens; it is not ready to talk before this has passed.
    static constexpr DWORD SETTLE_MS = 2000;

    // Opens and configures the port; failures are printed and leave the object unattached.
    explicit SerialPort(const char* portName);
    ~SerialPort();

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool isAttached() const;

    // Reads up to maxBytes of the bytes already queued, never waiting for more. Returns the
    // count read (1 or more), or -1 when nothing was read.
    int receive(char* buffer, std::uint32_t maxBytes);

    // True when all length bytes were written.
    bool send(const char* buffer, std::uint32_t length);

    // Raises DTR for the given time, then drops it. True when the pulse was made.
    bool pulseDtr(std::uint32_t milliseconds);

  private:
    HANDLE handle;
    bool attached;
    COMSTAT status;
    DWORD errors;
};
