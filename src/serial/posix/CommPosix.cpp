// The comm calls of CommApi.h over a POSIX tty, so SerialPort drives real devices on Linux.
// Everything here is in namespace comm: no symbol of the layer is global.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <ctime>
#include <new>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include "CommApi.h"

namespace comm {
namespace {

thread_local DWORD lastError = 0;

BOOL fail(DWORD error) {
    lastError = error;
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
        case EBUSY:  // a tty another program holds with TIOCEXCL
            return ERROR_ACCESS_DENIED;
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
    return fail(errorFromErrno(errno));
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
    return fail(deviceErrorFromErrno(errno));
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

struct Speed {
    DWORD rate;
    speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

bool speedCode(DWORD rate, speed_t* code) {
    for (const Speed& s : kSpeeds) {
        if (s.rate == rate) {
            *code = s.code;
            return true;
        }
    }
    return false;
}

// 0 for a speed the table does not hold (B0 among them).
DWORD speedRate(speed_t code) {
    for (const Speed& s : kSpeeds) {
        if (s.code == code) {
            return s.rate;
        }
    }
    return 0;
}

// The bits SetCommState decides; anything else in the record is the driver's own.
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

// tcsetattr succeeds when any part of the change was made: a pseudo-terminal, for one, keeps
// eight data bits and no parity whatever it is asked. Only a read-back shows what took.
bool took(const termios& want, const termios& got) {
    const bool flowChars =
        (want.c_iflag & (IXON | IXOFF)) == 0 ||
        (want.c_cc[VSTART] == got.c_cc[VSTART] && want.c_cc[VSTOP] == got.c_cc[VSTOP]);
    return (want.c_iflag & kInputBits) == (got.c_iflag & kInputBits) &&
           (want.c_oflag & OPOST) == (got.c_oflag & OPOST) &&
           (want.c_lflag & kLineBits) == (got.c_lflag & kLineBits) &&
           (want.c_cflag & kControlBits) == (got.c_cflag & kControlBits) &&
           cfgetispeed(&want) == cfgetispeed(&got) && cfgetospeed(&want) == cfgetospeed(&got) &&
           flowChars;
}

int applyNow(int fd, const termios& tio) {
    int applied;
    do {
        applied = tcsetattr(fd, TCSANOW, &tio);
    } while (applied != 0 && errno == EINTR);
    return applied;
}

struct ByteSize {
    BYTE bits;
    tcflag_t flag;
};

constexpr ByteSize kByteSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

bool byteSizeFlag(BYTE bits, tcflag_t* flag) {
    for (const ByteSize& b : kByteSizes) {
        if (b.bits == bits) {
            *flag = b.flag;
            return true;
        }
    }
    return false;
}

// The four CSIZE values cover every bit pattern of the field.
BYTE byteSizeBits(tcflag_t flag) {
    for (const ByteSize& b : kByteSizes) {
        if (b.flag == flag) {
            return b.bits;
        }
    }
    return 8;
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

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD, HANDLE) {
    // Only existing devices are opened here; nothing is ever created.
    if (fileName == nullptr || creationDisposition != OPEN_EXISTING) {
        fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool reads = (desiredAccess & GENERIC_READ) != 0;
    const bool writes = (desiredAccess & GENERIC_WRITE) != 0;
    const int access = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;

    // O_NONBLOCK so that a modem line without carrier cannot hold up the open.
    int fd;
    do {
        fd = open(fileName, access | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failFromErrno();
        return INVALID_HANDLE_VALUE;
    }

    const auto abandon = [fd](DWORD error) {
        close(fd);
        fail(error);
        return INVALID_HANDLE_VALUE;
    };

    // Transfers are synchronous from here on.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return abandon(errorFromErrno(errno));
    }

    const bool tty = isatty(fd) != 0;
    bool exclusive = false;
    if (shareMode == 0) {
        // flock binds every process, root included; TIOCEXCL also turns away programs that open
        // the tty without asking for the lock.
        int locked;
        do {
            locked = flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            return abandon(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : errorFromErrno(errno));
        }
        if (tty) {
            if (ioctl(fd, TIOCEXCL) != 0) {
                return abandon(errorFromErrno(errno));
            }
            exclusive = true;
        }
    }

    Port* port = new (std::nothrow) Port{};
    if (port == nullptr) {
        if (exclusive) {
            ioctl(fd, TIOCNXCL);
        }
        return abandon(ERROR_NOT_ENOUGH_MEMORY);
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

BOOL GetCommState(HANDLE file, DCB* dcb) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (dcb == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    termios tio{};
    if (tcgetattr(port->fd, &tio) != 0) {
        return failFromErrno();
    }
    int lines = 0;
    const bool hasLines = ioctl(port->fd, TIOCMGET, &lines) == 0;

    DCB out{};
    out.DCBlength = sizeof(DCB);
    out.BaudRate = speedRate(cfgetospeed(&tio));
    out.fBinary = TRUE;
    out.fParity = (tio.c_iflag & INPCK) != 0;
    out.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
    out.fOutX = (tio.c_iflag & IXON) != 0;
    out.fInX = (tio.c_iflag & IXOFF) != 0;
    // Without modem lines HUPCL tells whether DTR would follow the port's open and close.
    const bool dtrOn = hasLines ? (lines & TIOCM_DTR) != 0 : (tio.c_cflag & HUPCL) != 0;
    out.fDtrControl = dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    if (tio.c_cflag & CRTSCTS) {
        out.fRtsControl = RTS_CONTROL_HANDSHAKE;
    } else {
        const bool rtsOn = !hasLines || (lines & TIOCM_RTS) != 0;
        out.fRtsControl = rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    }
    out.ByteSize = byteSizeBits(tio.c_cflag & CSIZE);
    if (!(tio.c_cflag & PARENB)) {
        out.Parity = NOPARITY;
    } else {
        const bool odd = (tio.c_cflag & PARODD) != 0;
#ifdef CMSPAR
        if (tio.c_cflag & CMSPAR) {
            out.Parity = odd ? MARKPARITY : SPACEPARITY;
        } else
#endif
        {
            out.Parity = odd ? ODDPARITY : EVENPARITY;
        }
    }
    out.StopBits = (tio.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    out.XonChar = static_cast<char>(tio.c_cc[VSTART]);
    out.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
    *dcb = out;
    return TRUE;
}

BOOL SetCommState(HANDLE file, DCB* dcb) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (dcb == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    speed_t speed;
    if (!speedCode(dcb->BaudRate, &speed)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    tcflag_t size;
    if (!byteSizeFlag(dcb->ByteSize, &size)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    tcflag_t parity;
    switch (dcb->Parity) {
        case NOPARITY:
            parity = 0;
            break;
        case ODDPARITY:
            parity = PARENB | PARODD;
            break;
        case EVENPARITY:
            parity = PARENB;
            break;
#ifdef CMSPAR
        case MARKPARITY:
            parity = PARENB | CMSPAR | PARODD;
            break;
        case SPACEPARITY:
            parity = PARENB | CMSPAR;
            break;
#endif
        default:
            return fail(ERROR_INVALID_PARAMETER);
    }
    // termios has no 1.5 stop bits, no DSR or DTR flow control, no RTS toggling and no
    // replacement or removal of received bytes.
    if ((dcb->StopBits != ONESTOPBIT && dcb->StopBits != TWOSTOPBITS) || dcb->fOutxDsrFlow ||
        dcb->fDsrSensitivity || dcb->fDtrControl > DTR_CONTROL_ENABLE ||
        dcb->fRtsControl == RTS_CONTROL_TOGGLE || dcb->fErrorChar || dcb->fNull) {
        return fail(ERROR_INVALID_PARAMETER);
    }

    termios before{};
    if (tcgetattr(port->fd, &before) != 0) {
        return failFromErrno();
    }
    termios tio = before;
    // Raw: every byte passes unchanged both ways, whatever the tty was left with.
    tio.c_iflag &= ~kInputBits;
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~kLineBits;
    tio.c_cflag &= ~kControlBits;
    tio.c_cflag |= CLOCAL | CREAD | size | parity;
    if (dcb->StopBits == TWOSTOPBITS) {
        tio.c_cflag |= CSTOPB;
    }
    if (dcb->fParity) {
        tio.c_iflag |= INPCK;
    }
    if (dcb->fOutX) {
        tio.c_iflag |= IXON;
    }
    if (dcb->fInX) {
        tio.c_iflag |= IXOFF;
    }
    if (dcb->fOutX || dcb->fInX) {
        tio.c_cc[VSTART] = static_cast<cc_t>(dcb->XonChar);
        tio.c_cc[VSTOP] = static_cast<cc_t>(dcb->XoffChar);
    }
    // CRTSCTS gates sending on CTS and drives RTS for receiving; termios cannot do the second
    // alone, so an RTS handshake without CTS flow control just keeps RTS raised.
    if (dcb->fOutxCtsFlow) {
        tio.c_cflag |= CRTSCTS;
    }
    // With HUPCL the driver would raise DTR again on the next open and drop it on close.
    if (dcb->fDtrControl == DTR_CONTROL_ENABLE) {
        tio.c_cflag |= HUPCL;
    }
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0) {
        return failFromErrno();
    }
    if (applyNow(port->fd, tio) != 0) {
        const DWORD error = errorFromErrno(errno);
        applyNow(port->fd, before);
        return fail(error);
    }
    // Anything refused fails the call and leaves the line as it was, not half changed.
    termios now{};
    if (tcgetattr(port->fd, &now) != 0 || !took(tio, now)) {
        applyNow(port->fd, before);
        return fail(ERROR_INVALID_PARAMETER);
    }

    const bool dtrSet = setModemLine(port->fd, TIOCM_DTR, dcb->fDtrControl == DTR_CONTROL_ENABLE);
    const bool rtsSet =
        dtrSet && ((dcb->fOutxCtsFlow && dcb->fRtsControl == RTS_CONTROL_HANDSHAKE) ||
                   setModemLine(port->fd, TIOCM_RTS, dcb->fRtsControl != RTS_CONTROL_DISABLE));
    if (!rtsSet) {
        const DWORD error = errorFromErrno(errno);
        applyNow(port->fd, before);
        return fail(error);
    }
    return TRUE;
}

BOOL ClearCommError(HANDLE file, DWORD* errors, COMSTAT* stat) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (port->tty && hungUp(port->fd)) {
        return fail(ERROR_DEVICE_REMOVED);
    }
    int queuedIn = 0;
    if (ioctl(port->fd, FIONREAD, &queuedIn) != 0) {
        return failFromDeviceErrno();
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

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // Handles here are never opened for overlapped I/O.
    if (overlapped != nullptr || bytesRead == nullptr || (buffer == nullptr && bytesToRead > 0)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    char* bytes = static_cast<char*>(buffer);
    const auto step = [&](DWORD at, std::size_t n) { return read(port->fd, bytes + at, n); };
    if (!transferAll(step, bytesToRead, bytesRead)) {
        return failFromDeviceErrno();
    }
    // A tty reads short of what was queued only once it is hung up.
    if (*bytesRead < bytesToRead && port->tty && hungUp(port->fd)) {
        return fail(ERROR_DEVICE_REMOVED);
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
        return fail(ERROR_INVALID_HANDLE);
    }
    if (overlapped != nullptr || bytesWritten == nullptr ||
        (buffer == nullptr && bytesToWrite > 0)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    const char* bytes = static_cast<const char*>(buffer);
    // write() may take part of the buffer; the call returns only once the driver took it all.
    const auto step = [&](DWORD at, std::size_t n) { return write(port->fd, bytes + at, n); };
    return transferAll(step, bytesToWrite, bytesWritten) ? TRUE : failFromDeviceErrno();
}

BOOL EscapeCommFunction(HANDLE file, DWORD function) {
    Port* port = portOf(file);
    if (port == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (function != SETDTR && function != CLRDTR) {
        return fail(ERROR_INVALID_PARAMETER);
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
        return fail(ERROR_INVALID_HANDLE);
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
        return fail(errorFromErrno(releaseError));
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
