// Any DCB built from the input is applied with SetCommState to a pseudo-terminal and read back
// with GetCommState. Either it asks for the link's settings (8N1 at 230400, DTR off, no flow
// control, no byte replacement) and the line comes back raw with them, or the call fails with
// ERROR_INVALID_PARAMETER and leaves the line exactly as it was.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CommApi.h"

using namespace comm;

namespace {

// Mostly the link's rate, sometimes a neighbour or any value at all.
constexpr DWORD kRates[] = {230400, 230400, 230400, 115200, 460800, 9600, 0, 230401};
constexpr DWORD kLinkRate = 230400;

struct Line {
    int master = -1;
    int slave = -1;  // the test's own view of the tty, outside the handle's exclusive hold
    HANDLE handle = INVALID_HANDLE_VALUE;
    termios pristine{};
};

[[noreturn]] void broken(const char* what, const DCB& asked, const DCB* got = nullptr) {
    const auto show = [](const char* label, const DCB& d) {
        std::fprintf(stderr,
                     "%s: BaudRate %u ByteSize %u Parity %u StopBits %u fBinary %u fParity %u "
                     "fOutxCtsFlow %u fOutxDsrFlow %u fDtrControl %u fDsrSensitivity %u fOutX %u "
                     "fInX %u fErrorChar %u fNull %u\n",
                     label, d.BaudRate, d.ByteSize, d.Parity, d.StopBits, d.fBinary, d.fParity,
                     d.fOutxCtsFlow, d.fOutxDsrFlow, d.fDtrControl, d.fDsrSensitivity, d.fOutX,
                     d.fInX, d.fErrorChar, d.fNull);
    };
    std::fprintf(stderr, "property broken: %s\n", what);
    show("asked", asked);
    if (got != nullptr) {
        show("got", *got);
    }
    std::abort();
}

[[noreturn]] void setupFailed(const char* what) {
    std::perror(what);
    std::abort();
}

bool sameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

termios current(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        setupFailed("tcgetattr");
    }
    return tio;
}

void apply(int fd, const termios& tio) {
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        setupFailed("tcsetattr");
    }
}

// One pseudo-terminal for the whole run: opening one per input would be most of the time spent.
Line& line() {
    static Line* opened = [] {
        auto* l = new Line;
        l->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (l->master < 0 || grantpt(l->master) != 0 || unlockpt(l->master) != 0) {
            setupFailed("posix_openpt");
        }
        char name[128];
        if (ptsname_r(l->master, name, sizeof name) != 0) {
            setupFailed("ptsname_r");
        }
        l->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (l->slave < 0) {
            setupFailed("open slave");
        }
        l->pristine = current(l->slave);
        l->handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (l->handle == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "CreateFileA(%s) failed: %u\n", name, GetLastError());
            std::abort();
        }
        return l;
    }();
    return *opened;
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
    DWORD word() {
        DWORD w = 0;
        for (int i = 0; i < 4; ++i) {
            w = (w << 8) | byte();
        }
        return w;
    }
};

// Mostly the link's value (0), sometimes another small one, sometimes any value at all.
BYTE smallField(Reader& in, unsigned span) {
    const std::uint8_t b = in.byte();
    if (b & 0x80) {
        return in.byte();
    }
    return static_cast<BYTE>((b & 0x40) ? b % span : 0);
}

DCB dcbFrom(Reader& in) {
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    const std::uint8_t rate = in.byte();
    constexpr std::size_t kRateCount = sizeof kRates / sizeof kRates[0];
    dcb.BaudRate = rate < 0xF0 ? kRates[rate % kRateCount] : in.word();
    dcb.ByteSize = static_cast<BYTE>(8 - smallField(in, 4));
    dcb.Parity = smallField(in, 5);
    dcb.StopBits = smallField(in, 3);
    // Most inputs leave every flag off, so the accepted path is reached often.
    const unsigned flags = (in.byte() & 1) ? static_cast<unsigned>(in.byte()) << 8 | in.byte() : 1;
    dcb.fBinary = flags & 1u;
    dcb.fParity = (flags >> 1) & 1u;
    dcb.fOutxCtsFlow = (flags >> 2) & 1u;
    dcb.fOutxDsrFlow = (flags >> 3) & 1u;
    dcb.fDtrControl = (flags >> 4) & 3u;
    dcb.fDsrSensitivity = (flags >> 6) & 1u;
    dcb.fOutX = (flags >> 7) & 1u;
    dcb.fInX = (flags >> 8) & 1u;
    dcb.fErrorChar = (flags >> 9) & 1u;
    dcb.fNull = (flags >> 10) & 1u;
    // Left as read by SerialPort; the layer does not look at them.
    dcb.fRtsControl = (flags >> 11) & 3u;
    dcb.XonChar = static_cast<char>(in.byte());
    dcb.XoffChar = static_cast<char>(in.byte());
    return dcb;
}

// Exactly the link's settings, from the members' meaning alone.
bool isLinkSetting(const DCB& d) {
    return d.BaudRate == kLinkRate && d.ByteSize == 8 && d.Parity == NOPARITY &&
           d.StopBits == ONESTOPBIT && d.fDtrControl == DTR_CONTROL_DISABLE && !d.fParity &&
           !d.fOutxCtsFlow && !d.fOutxDsrFlow && !d.fDsrSensitivity && !d.fOutX && !d.fInX &&
           !d.fErrorChar && !d.fNull;
}

void checkReadBack(const DCB& asked, const DCB& got) {
    if (got.DCBlength != sizeof(DCB) || got.fBinary != 1 || !isLinkSetting(got)) {
        broken("read-back is not the link's settings", asked, &got);
    }
}

void checkRaw(const DCB& asked, const termios& tio) {
    const tcflag_t cooking =
        ICRNL | INLCR | IGNCR | ISTRIP | IXANY | IXON | IXOFF | INPCK | BRKINT | PARMRK | IGNBRK;
    if ((tio.c_iflag & cooking) != 0 || (tio.c_oflag & OPOST) != 0 ||
        (tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) != 0 ||
        (tio.c_cflag & (CLOCAL | CREAD)) != (CLOCAL | CREAD) ||
        (tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL)) != CS8 ||
        cfgetospeed(&tio) != B230400 || cfgetispeed(&tio) != B230400 || tio.c_cc[VMIN] != 0 ||
        tio.c_cc[VTIME] != 0) {
        broken("line not raw 8N1 at 230400 after a successful SetCommState", asked);
    }
}

// A line another program left cooked, with flow control and odd framing.
termios dirty(const termios& base) {
    termios tio = base;
    tio.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP | INPCK;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    tio.c_cflag |= CRTSCTS | HUPCL | CSTOPB;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    return tio;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Line& l = line();
    Reader in{data, size};
    // Each input starts from a known line, so a finding replays from its file alone.
    apply(l.slave, (in.byte() & 1) ? dirty(l.pristine) : l.pristine);

    DCB asked = dcbFrom(in);
    const DCB copy = asked;
    const termios before = current(l.slave);
    const BOOL set = SetCommState(l.handle, &asked);
    if (std::memcmp(&asked, &copy, sizeof asked) != 0) {
        broken("SetCommState changed the record it was given", copy);
    }
    const bool shouldTake = isLinkSetting(asked);
    if (!set) {
        if (shouldTake) {
            broken("the link's settings were refused", asked);
        }
        if (GetLastError() != ERROR_INVALID_PARAMETER) {
            std::fprintf(stderr, "GetLastError %u\n", GetLastError());
            broken("refusal without ERROR_INVALID_PARAMETER", asked);
        }
        if (!sameTermios(before, current(l.slave))) {
            broken("a refused SetCommState changed the line", asked);
        }
        return 0;
    }
    if (!shouldTake) {
        broken("a setting other than the link's was accepted", asked);
    }
    checkRaw(asked, current(l.slave));

    DCB got{};
    if (!GetCommState(l.handle, &got)) {
        broken("GetCommState failed after a successful SetCommState", asked);
    }
    checkReadBack(asked, got);

    // What was read back is itself a setting, and applying it changes nothing.
    const termios settled = current(l.slave);
    DCB again = got;
    DCB reread{};
    if (!SetCommState(l.handle, &again) || !GetCommState(l.handle, &reread) ||
        std::memcmp(&reread, &got, sizeof got) != 0 || !sameTermios(settled, current(l.slave))) {
        broken("applying the read-back record is not a fixed point", got, &reread);
    }
    return 0;
}
