// One serial port, opened by name and set to the link's line settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "CommTypes.h"

// How a program wants set-up to behave; the defaults are the plain constructor's.
struct SerialPortOptions {
    // Where set-up failures are reported. A program whose standard output carries data sends
    // them to standard error.
    std::FILE* messages = stdout;
    // Ends each message with a newline, so the program's own line starts on a line of its own.
    bool endMessageLines = false;
    // Once true, ends the settle wait and a DTR pulse early (checked every few milliseconds):
    // a signal handler may set it.
    const std::atomic<bool>* stop = nullptr;
};

class SerialPort {
  public:
    static constexpr comm::DWORD LINK_BAUD_RATE = 230400;
    // The far end resets when the port opens; it is not ready to talk before this has passed.
    static constexpr comm::DWORD SETTLE_MS = 2000;

    // Opens and configures the port; failures are printed to standard output and leave the
    // object unattached. A handle that is not a serial device is closed again at once.
    explicit SerialPort(const char* portName);
    SerialPort(const char* portName, const SerialPortOptions& options);
    ~SerialPort();

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // False once set-up failed, and from the moment a call finds the device gone (unplugged,
    // hung up); it does not turn true again.
    bool isAttached() const;

    // The system's reason set-up failed ("Device or resource busy", "Permission denied", "not
    // a serial port"); empty when it did not fail.
    const std::string& failureReason() const;

    // What went wrong, as a value a program can branch on; failureReason() keeps the words.
    enum class Error {
        NoError,          // the last call did what it was asked (or set-up attached the port)
        NotFound,         // set-up: no device by that name
        OpenFailed,       // set-up: the device would not open (held elsewhere, no permission)
        NotSerialPort,    // set-up: opened, but not a serial device; closed again at once
        SettingsRefused,  // set-up: the line settings were refused; open at the device's own
        NotOpen,          // a call on a port that set-up left closed
        NothingQueued,    // receive read nothing, and nothing failed: no bytes or no room
        ReadFailed,       // receive: the status query or the read failed; the device is there
        WriteFailed,      // send: not every byte was written; the device is there
        PulseFailed,      // pulseDtr: the device would not take the pulse
        Stopped,          // pulseDtr: a stop request cut the pulse short
        DeviceGone,       // the device went away (unplugged, hung up); every later call too
    };

    // The kind of set-up's outcome until the first receive, send or pulseDtr; from then on the
    // kind of the latest of those calls (waitForInput leaves it alone). With a reading and a
    // sending thread, it is the kind of whichever call ended last.
    Error lastError() const;

    // Reads up to maxBytes of the bytes already queued, never waiting for more. Returns the
    // count read (1 or more), or -1 when nothing was read; lastError() tells an empty queue
    // (NothingQueued) from a failure. On Linux a hang-up discards the tty's unread input (a
    // pty's when its other side closes), so nothing is left to read after it and the loss
    // shows at the next call; bytes are safe once read. Where bytes stay queued past the loss,
    // they are read first and the loss shows once they are.
    int receive(char* buffer, std::uint32_t maxBytes);

    // Waits up to the given time for bytes to read, and returns true once there are some or
    // the device has news for receive (it is gone, or never opened); false when the time passed
    // or a signal arrived, so the caller can look at its own stop request. On POSIX systems the
    // wait is poll(); on Windows the queue is looked at every millisecond.
    bool waitForInput(std::uint32_t milliseconds);

    // Something a wait may watch besides the port: a file descriptor on POSIX systems (standard
    // input, a pipe, a socket), a waitable handle on Windows (an event a reading thread sets).
#ifdef _WIN32
    using OtherInput = void*;
    static constexpr OtherInput NO_OTHER_INPUT = nullptr;
#else
    using OtherInput = int;
    static constexpr OtherInput NO_OTHER_INPUT = -1;
#endif
    struct InputReady {
        bool port = false;   // bytes to receive, or news (the device is gone, or never opened)
        bool other = false;  // `other` is ready
    };

    // waitForInput that also ends once `other` is ready: a descriptor readable, at its end or
    // failed, a handle signalled. So one thread can wait for the port and for standard input at
    // once. NO_OTHER_INPUT watches the port alone. Both false when the time passed or a signal
    // arrived. When the port has news already, it returns at once without looking at `other`.
    InputReady waitForInput(std::uint32_t milliseconds, OtherInput other);

    // True when all length bytes were written.
    bool send(const char* buffer, std::uint32_t length);

    // Raises DTR for the given time, then drops it. True when the pulse was made in full; a
    // stop request cuts the wait short (DTR is dropped all the same) and gives false.
    bool pulseDtr(std::uint32_t milliseconds);

    // The name Windows opens for portName: COM10 and above only in the device form \\.\COMn;
    // every other name is unchanged. Used on Windows; platform-independent so it tests anywhere.
    static std::string windowsDeviceName(std::string_view portName);

    // One thread may receive and wait while another sends: the calls share no written state
    // besides the two atomic flags and the atomic error kind.
  private:
    void report(const char* message);
    // Marks the device gone when the last failed call says so.
    void noteFailure();
    // Stores a call's kind; a device found gone or a port left closed outranks it.
    void setOutcome(Error kind);
    // Sleep in short slices while no stop is requested; true when the whole time passed.
    bool wait(std::uint32_t milliseconds);

    comm::HANDLE handle;
    std::atomic<bool> attached;
    // What set-up's status query stored. Later calls keep their own, so that a reading and a
    // writing thread never write the same memory.
    comm::COMSTAT status;
    comm::DWORD errors;
    std::atomic<bool> lost;  // a call found the device gone; nothing is asked of it any more
    SerialPortOptions options_;
    std::string failureReason_;
    std::atomic<Error> lastError_;
};
