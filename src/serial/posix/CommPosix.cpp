// The comm calls of CommApi.h over a POSIX tty, so SerialPort drives real devices on Linux.
// Everything here is in namespace comm: no symbol of the layer is global.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include "CommApi.h"

namespace comm {
namespace {

thread_local DWORD lastError = 0;
// The system's own reason beside it, which the platform's codes would blur (busy, denied, a
// folder).
thread_local int lastErrno = 0;

BOOL fail(DWORD error, int cause) {
    lastError = error;
    lastErrno = cause;
    return FALSE;
}

DWORD errorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case EBUSY:  // a tty another program holds with TIOCEXCL
        case EWOULDBLOCK:
            return ERROR_SHARING_VIOLATION;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOTTY:
            return ERROR_INVALID_FUNCTION;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

BOOL failFromErrno() {
    const int cause = errno;
    return fail(errorFromErrno(cause), cause);
}

// On an open handle these mean the device went away (a USB adapter unplugged, a pty whose
// master closed); the names Windows gives that case tell the caller so.
DWORD deviceErrorFromErrno(int error) {
    switch (error) {
        case EIO:
            return ERROR_GEN_FAILURE;
        case ENXIO:
        case ENODEV:
            return ERROR_DEVICE_REMOVED;
        default:
            return errorFromErrno(error);
    }
}

BOOL failFromDeviceErrno() {
    const int cause = errno;
    return fail(deviceErrorFromErrno(cause), cause);
}

// A hung-up tty keeps answering some calls (FIONREAD may give 0), so the hang-up is asked for.
bool hungUp(int fd) {
    pollfd p{fd, 0, 0};
    int ready;
    do {
        ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (p.revents & POLLHUP) != 0;
}

struct Port {
    int fd;
    bool tty;
    bool exclusive;  // TIOCEXCL was set and must be undone, or it outlives the descriptor
#ifdef TIOCGICOUNT
    bool counted;
    serial_icounter_struct counts;  // line error counters as of the last ClearCommError
#endif
};

Port* portOf(HANDLE file) {
    if (file == nullptr || file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    return static_cast<Port*>(file);
}

#ifdef TIOCGICOUNT
bool readCounts(int fd, serial_icounter_struct* counts) {
    return ioctl(fd, TIOCGICOUNT, counts) == 0;
}
#endif

// The one speed, framing and line discipline SetCommState sets: the link's 8N1 at 230400,
// raw, without flow control; reads never wait (VMIN and VTIME 0), since waiting is WaitForInput's.
constexpr DWORD kLinkRate = 230400;
constexpr tcflag_t kInputBits = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                                ICRNL | IXON | IXOFF | IXANY | IMAXBEL
#ifdef IUCLC
                                | IUCLC
#endif
    ;
constexpr tcflag_t kLineBits = ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t kControlBits = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL | CLOCAL |
                                  CREAD
#ifdef CMSPAR
                                  | CMSPAR
#endif
    ;

// tcsetattr succeeds when any part of the change was made; only a read-back shows what took.
bool took(const termios& want, const termios& got) {
    return (want.c_iflag & kInputBits) == (got.c_iflag & kInputBits) &&
           (want.c_oflag & OPOST) == (got.c_oflag & OPOST) &&
           (want.c_lflag & kLineBits) == (got.c_lflag & kLineBits) &&
           (want.c_cflag & kControlBits) == (got.c_cflag & kControlBits) &&
           want.c_cc[VMIN] == got.c_cc[VMIN] && want.c_cc[VTIME] == got.c_cc[VTIME] &&
           cfgetispeed(&want) == cfgetispeed(&got) && cfgetospeed(&want) == cfgetospeed(&got);
}

int applyNow(int fd, const termios& tio) {
    int applied;
    do {
        applied = tcsetattr(fd, TCSANOW, &tio);
    } while (applied != 0 && errno == EINTR);
    return applied;
}

// Whether the record asks for exactly the link's settings; members SerialPort leaves as read
// (RTS, the flow-control characters) are not looked at.
bool isLinkSetting(const DCB& dcb) {
    return dcb.BaudRate == kLinkRate && dcb.ByteSize == 8 && dcb.Parity == NOPARITY &&
           dcb.StopBits == ONESTOPBIT && dcb.fDtrControl == DTR_CONTROL_DISABLE && !dcb.fParity &&
           !dcb.fOutxCtsFlow && !dcb.fOutxDsrFlow && !dcb.fDsrSensitivity && !dcb.fOutX &&
           !dcb.fInX && !dcb.fErrorChar && !dcb.fNull;
}

// Unix 98 pseudo-terminal slaves: majors 136 to 143 on Linux.
bool isPtySlave(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    const unsigned int devMajor = major(st.st_rdev);
    return devMajor >= 136 && devMajor <= 143;
}

// Pseudo-terminals and some adapters have no modem lines; there is nothing to drive then.
bool setModemLine(int fd, int line, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) {
        return true;
    }
    return errno == ENOTTY || errno == EINVAL;
}

// Repeats `step(offset, length)` (a read or a write) until `count` bytes have moved, the
// descriptor reports end of file (or the device's timeout ran out), or it fails; interrupted
// calls are retried. `*moved` holds the bytes moved either way; on false errno says why.
template <typename Step>
bool transferAll(Step step, DWORD count, DWORD* moved) {
    DWORD done = 0;
    while (done < count) {
        const ssize_t n = step(done, std::min<std::size_t>(count - done, SSIZE_MAX));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *moved = done;
            return n == 0;
        }
        done += static_cast<DWORD>(n);
    }
    *moved = done;
    return true;
}

}  // namespace

namespace {

// Opens an existing device for synchronous transfers, as a descriptor above the standard ones;
// -1 with the error set.
int openDevice(const char* fileName, int access) {
    // O_NONBLOCK so that a modem line without carrier cannot hold up the open.
    int opened;
    do {
        opened = open(fileName, access | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        failFromErrno();
        return -1;
    }
    // Never one of the standard descriptors: with standard output closed, the program's output
    // would otherwise go into the device.
    int fd = opened;
    if (fd <= STDERR_FILENO) {
        fd = fcntl(opened, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int dupError = errno;
        close(opened);
        if (fd < 0) {
            fail(errorFromErrno(dupError), dupError);
            return -1;
        }
    }
    // Transfers are synchronous from here on.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int cause = errno;
        close(fd);
        fail(errorFromErrno(cause), cause);
        return -1;
    }
    return fd;
}

// Why taking a port failed: the handle's error and the errno behind it; error 0 when it did not.
struct Refusal {
    DWORD error = 0;
    int cause = 0;
};

// Takes the port for this handle alone. `exclusive` tells whether TIOCEXCL was set.
Refusal takeExclusively(int fd, bool tty, bool* exclusive) {
    // The flock goes with the last descriptor, however the holder ends.
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        return errno == EWOULDBLOCK ? Refusal{ERROR_SHARING_VIOLATION, EBUSY}
                                    : Refusal{errorFromErrno(errno), errno};
    }
    // TIOCEXCL also turns away programs that ignore the lock, but a pty slave keeps it after
    // a holder killed without closing, so it is set only where the last close clears it.
    if (tty && !isPtySlave(fd)) {
        if (ioctl(fd, TIOCEXCL) != 0) {
            return {errorFromErrno(errno), errno};
        }
        *exclusive = true;
    }
    return {};
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD, HANDLE) {
    // Only existing devices are opened here; nothing is ever created.
    if (fileName == nullptr || creationDisposition != OPEN_EXISTING) {
        fail(ERROR_INVALID_PARAMETER, EINVAL);
        return INVALID_HANDLE_VALUE;
    }
    const bool reads = (desiredAccess & GENERIC_READ) != 0;
    const bool writes = (desiredAccess & GENERIC_WRITE) != 0;
    const int access = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    const int fd = openDevice(fileName, access);
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }

    const auto abandon = [fd](DWORD error, int cause) {
        close(fd);
        fail(error, cause);
        return INVALID_HANDLE_VALUE;
    };
    const bool tty = isatty(fd) != 0;
    bool exclusive = false;
    if (shareMode == 0) {
        if (const Refusal r = takeExclusively(fd, tty, &exclusive); r.error != 0) {
            return abandon(r.error, r.cause);
        }
    }

    Port* port = new (std::nothrow) Port{};
    if (port == nullptr) {
        if (exclusive) {
            ioctl(fd, TIOCNXCL);
        }
        return abandon(ERROR_NOT_ENOUGH_MEMORY, ENOMEM);
    }
    port->fd = fd;
    port->tty = tty;
    port->exclusive = exclusive;
#ifdef TIOCGICOUNT
    // Errors from before the open are not this handle's to report.
    port->counted = tty && readCounts(fd, &port->counts);
#endif
    return port;
}

DWORD GetLastError() {
    return lastError;
}

std::string LastErrorText() {
    return std::strerror(lastErrno);
}

BOOL GetCommState(HANDLE file, DCB* dcb) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE, EBADF);
    }
    if (dcb == nullptr) {
        return fail(ERROR_INVALID_PARAMETER, EINVAL);
    }
    termios tio{};
    if (tcgetattr(port->fd, &tio) != 0) {
        return failFromErrno();
    }
    int lines = 0;
    const bool hasLines = ioctl(port->fd, TIOCMGET, &lines) == 0;

    // The members SetCommState decides, as the line has them; a speed or character size other
    // than the link's reads as 0.
    DCB out{};
    out.DCBlength = sizeof(DCB);
    out.BaudRate = cfgetospeed(&tio) == B230400 ? kLinkRate : 0;
    out.ByteSize = (tio.c_cflag & CSIZE) == CS8 ? 8 : 0;
    out.Parity = (tio.c_cflag & PARENB) ? ODDPARITY : NOPARITY;
    out.StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    out.fBinary = TRUE;
    out.fParity = (tio.c_iflag & INPCK) != 0;
    out.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
    out.fOutX = (tio.c_iflag & IXON) != 0;
    out.fInX = (tio.c_iflag & IXOFF) != 0;
    // Without modem lines HUPCL tells whether DTR would follow the port's open and close.
    const bool dtrOn = hasLines ? (lines & TIOCM_DTR) != 0 : (tio.c_cflag & HUPCL) != 0;
    out.fDtrControl = dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    *dcb = out;
    return TRUE;
}

BOOL SetCommState(HANDLE file, DCB* dcb) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE, EBADF);
    }
    if (dcb == nullptr || !isLinkSetting(*dcb)) {
        return fail(ERROR_INVALID_PARAMETER, EINVAL);
    }
    termios before{};
    if (tcgetattr(port->fd, &before) != 0) {
        return failFromErrno();
    }
    termios tio = before;
    // Raw: every byte passes unchanged both ways, whatever the tty was left with. Without HUPCL
    // the driver does not raise DTR again on the next open.
    tio.c_iflag &= ~kInputBits;
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~kLineBits;
    tio.c_cflag &= ~kControlBits;
    tio.c_cflag |= CLOCAL | CREAD | CS8;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, B230400) != 0 || cfsetospeed(&tio, B230400) != 0) {
        return failFromErrno();
    }
    if (applyNow(port->fd, tio) != 0) {
        const int cause = errno;
        applyNow(port->fd, before);
        return fail(errorFromErrno(cause), cause);
    }
    // Anything refused fails the call and leaves the line as it was, not half changed.
    termios now{};
    if (tcgetattr(port->fd, &now) != 0 || !took(tio, now)) {
        applyNow(port->fd, before);
        return fail(ERROR_INVALID_PARAMETER, EINVAL);
    }
    if (!setModemLine(port->fd, TIOCM_DTR, false)) {
        const int cause = errno;
        applyNow(port->fd, before);
        return fail(errorFromErrno(cause), cause);
    }
    return TRUE;
}

BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE, EBADF);
    }
    // Bytes that arrived before a hang-up are still the caller's to read: the hang-up is
    // reported only once nothing is queued.
    int queuedIn = 0;
    if (ioctl(port->fd, FIONREAD, &queuedIn) != 0) {
        if (port->tty && hungUp(port->fd)) {
            return fail(ERROR_DEVICE_REMOVED, EIO);
        }
        return failFromDeviceErrno();
    }
    if (queuedIn == 0 && port->tty && hungUp(port->fd)) {
        return fail(ERROR_DEVICE_REMOVED, EIO);
    }
    int queuedOut = 0;
    if (port->tty && ioctl(port->fd, TIOCOUTQ, &queuedOut) != 0) {
        return failFromDeviceErrno();
    }

    DWORD mask = 0;
#ifdef TIOCGICOUNT
    // The driver keeps running totals; what grew since the last call is what this call reports.
    serial_icounter_struct now{};
    if (port->counted && readCounts(port->fd, &now)) {
        const serial_icounter_struct& was = port->counts;
        if (now.buf_overrun != was.buf_overrun) {
            mask |= CE_RXOVER;
        }
        if (now.overrun != was.overrun) {
            mask |= CE_OVERRUN;
        }
        if (now.parity != was.parity) {
            mask |= CE_RXPARITY;
        }
        if (now.frame != was.frame) {
            mask |= CE_FRAME;
        }
        if (now.brk != was.brk) {
            mask |= CE_BREAK;
        }
        port->counts = now;
    }
#endif
    if (errors != nullptr) {
        *errors = mask;
    }
    if (stat != nullptr) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<DWORD>(queuedIn);
        stat->cbOutQue = static_cast<DWORD>(queuedOut);
    }
    return TRUE;
}

BOOL WaitForInput(HANDLE file, DWORD milliseconds) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE, EBADF);
    }
    pollfd p{port->fd, POLLIN, 0};
    const int wait = static_cast<int>(std::min<DWORD>(milliseconds, INT_MAX));
    // A signal ends the wait, so the caller can look at what it asked to stop.
    const int ready = poll(&p, 1, wait);
    if (ready > 0) {
        return TRUE;
    }
    if (ready == 0) {
        return fail(WAIT_TIMEOUT, ETIMEDOUT);
    }
    if (errno == EINTR) {
        return failFromErrno();
    }
    // Anything else is the next call's to report.
    return TRUE;
}

DWORD WaitForInputOrOther(HANDLE file, OTHER_INPUT other, DWORD milliseconds) {
    Port* port = portOf(file);
    if (port == nullptr) {
        fail(ERROR_INVALID_HANDLE, EBADF);
        return 0;
    }
    // poll() passes over a negative descriptor, so NO_OTHER_INPUT needs no case of its own.
    pollfd p[2] = {{port->fd, POLLIN, 0}, {other, POLLIN, 0}};
    const int wait = static_cast<int>(std::min<DWORD>(milliseconds, INT_MAX));
    const int ready = poll(p, 2, wait);
    if (ready > 0) {
        return (p[0].revents != 0 ? INPUT_ON_PORT : 0) | (p[1].revents != 0 ? INPUT_ON_OTHER : 0);
    }
    if (ready == 0) {
        fail(WAIT_TIMEOUT, ETIMEDOUT);
        return 0;
    }
    if (errno == EINTR) {
        failFromErrno();
        return 0;
    }
    // Anything else is the next call's to report.
    return INPUT_ON_PORT;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE, EBADF);
    }
    // Handles here are never opened for overlapped I/O.
    if (overlapped != nullptr || bytesRead == nullptr || (buffer == nullptr && bytesToRead > 0)) {
        return fail(ERROR_INVALID_PARAMETER, EINVAL);
    }
    char* bytes = static_cast<char*>(buffer);
    const auto step = [&](DWORD at, std::size_t n) { return read(port->fd, bytes + at, n); };
    // Bytes read before a failure or a hang-up are delivered; the next call reports it.
    if (!transferAll(step, bytesToRead, bytesRead) && *bytesRead == 0) {
        return failFromDeviceErrno();
    }
    // Reads never wait, so a short one is normal; nothing at all from a hung-up tty is its end.
    if (*bytesRead == 0 && bytesToRead > 0 && port->tty && hungUp(port->fd)) {
        return fail(ERROR_DEVICE_REMOVED, EIO);
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped) {
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE, EBADF);
    }
    if (overlapped != nullptr || bytesWritten == nullptr ||
        (buffer == nullptr && bytesToWrite > 0)) {
        return fail(ERROR_INVALID_PARAMETER, EINVAL);
    }
    const char* bytes = static_cast<const char*>(buffer);
    // write() may take part of the buffer; the call returns only once the driver took it all.
    const auto step = [&](DWORD at, std::size_t n) { return write(port->fd, bytes + at, n); };
    return transferAll(step, bytesToWrite, bytesWritten) ? TRUE : failFromDeviceErrno();
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE, EBADF);
    }
    if (function != SETDTR && function != CLRDTR) {
        return fail(ERROR_INVALID_PARAMETER, EINVAL);
    }
    int line = TIOCM_DTR;
    if (ioctl(port->fd, function == SETDTR ? TIOCMBIS : TIOCMBIC, &line) != 0) {
        return failFromDeviceErrno();
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE file) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE, EBADF);
    }
    const int fd = port->fd;
    const bool exclusive = port->exclusive;
    delete port;
    // TIOCEXCL belongs to the tty, not the descriptor: left set, it would turn away the next
    // open while anything else keeps the tty open. The flock goes with the descriptor.
    int released = exclusive ? ioctl(fd, TIOCNXCL) : 0;
    const int releaseError = errno;
    // A hung-up tty refuses the call, but no later open can find it held either.
    if (released != 0 && releaseError == EIO) {
        released = 0;
    }
    // On Linux the descriptor is released even when close() reports EINTR.
    if (close(fd) != 0 && errno != EINTR) {
        return failFromErrno();
    }
    if (released != 0) {
        return fail(errorFromErrno(releaseError), releaseError);
    }
    return TRUE;
}

void Sleep(DWORD milliseconds) {
    timespec left{static_cast<std::time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace comm
