// An input read as it arrives, beside a serial port: serial_monitor's standard input. A wait
// watches it (waitable()) together with the port, and it is read once the wait says it is
// ready, so one thread serves both without sleeping on either.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace io {

// What a wait may watch besides a port, as SerialPort::OtherInput takes it: a descriptor on
// POSIX systems, a waitable handle on Windows.
#ifdef _WIN32
using Waitable = void*;
inline constexpr Waitable NOT_WAITABLE = nullptr;
#else
using Waitable = int;
inline constexpr Waitable NOT_WAITABLE = -1;
#endif

// What was left of an input at the end: `bytes` that nothing read, exactly so when `exact`,
// else at least so (a pipe or terminal that may still bring more).
struct Unread {
    std::uint64_t bytes = 0;
    bool exact = true;
};

class WatchedInput {
  public:
    // Reads descriptor `fd`, which stays open. On Windows a thread of its own reads it (a
    // console or pipe read cannot be waited on beside a port) and may still be blocked in a read
    // when the program ends; the process takes it.
    explicit WatchedInput(int fd);
    ~WatchedInput();
    WatchedInput(const WatchedInput&) = delete;
    WatchedInput& operator=(const WatchedInput&) = delete;

    // What a wait watches; NOT_WAITABLE without `room`, or once nothing more can come, so that
    // nothing is read while the reader has no room for it.
    Waitable waitable(bool room) const;
    bool failed() const;
    // Appends what arrived to `into`, after a wait found the input ready.
    void read(std::string* into);
    // What is left of the input. A regular file says it without a read; a pipe or a terminal
    // is read for as long as it has something, and is exact only when its end comes.
    Unread leftUnread();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace io
