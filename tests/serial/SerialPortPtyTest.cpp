// SerialPort on a real tty: the slave side of a pseudo-terminal pair, with the test playing the
// device on the master side. The port attached by the suite is shared, so the settle wait after
// set-up is paid once.

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CommApi.h"
#include "PseudoTerminal.h"
#include "ScratchFolder.h"
#include "SerialPort.h"

extern char** environ;

using namespace comm;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(3);

// The suites' pty, a failure to make one reported as the test's.
struct Pty : PseudoTerminal {
    Pty() {
        if (!ok()) {
            ADD_FAILURE() << failure;
        }
    }
};

std::unique_ptr<SerialPort> openPort(const std::string& name, std::string* printed) {
    testing::internal::CaptureStdout();
    auto port = std::make_unique<SerialPort>(name.c_str());
    *printed = testing::internal::GetCapturedStdout();
    return port;
}

std::string everyByteValue(int times) {
    std::string bytes;
    for (int t = 0; t < times; ++t) {
        for (int v = 0; v < 256; ++v) {
            bytes.push_back(static_cast<char>(v));
        }
    }
    return bytes;
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ADD_FAILURE() << "write to the device side: " << std::strerror(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// What arrives on fd until length bytes came or the patience ran out.
std::string readUpTo(int fd, std::size_t length) {
    std::string got;
    const auto deadline = Clock::now() + kPatience;
    char chunk[512];
    while (got.size() < length && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        const ssize_t n = read(fd, chunk, std::min(sizeof chunk, length - got.size()));
        if (n > 0) {
            got.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return got;
}

int queuedOn(int fd) {
    int n = -1;
    if (ioctl(fd, FIONREAD, &n) != 0) {
        ADD_FAILURE() << "FIONREAD: " << std::strerror(errno);
    }
    return n;
}

bool waitQueued(int fd, int count) {
    const auto deadline = Clock::now() + kPatience;
    while (queuedOn(fd) < count) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// `stty -a` as an outside program sees the tty; it reads the tty on its standard input, so it
// needs no open of its own past the port's exclusive hold.
std::string sttyOn(int fd) {
    int out[2];
    if (pipe(out) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char arg0[] = "stty";
    char arg1[] = "-a";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "stty", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (spawned != 0) {
        ADD_FAILURE() << "spawn stty: " << std::strerror(spawned);
    } else {
        char chunk[1024];
        ssize_t n;
        while ((n = read(out[0], chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    }
    close(out[0]);
    return text;
}

class SerialPortPtyTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        pty = new Pty;
        // Another program left the tty cooked, slow, with software and hardware flow control.
        termios tio{};
        ASSERT_EQ(tcgetattr(pty->slave, &tio), 0);
        tio.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP;
        tio.c_oflag |= OPOST | ONLCR;
        tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
        tio.c_cflag |= CRTSCTS | HUPCL;
        cfsetispeed(&tio, B9600);
        cfsetospeed(&tio, B9600);
        ASSERT_EQ(tcsetattr(pty->slave, TCSANOW, &tio), 0);

        port = openPort(pty->name, &printed).release();
    }
    static void TearDownTestSuite() {
        delete port;
        delete pty;
    }

    static Pty* pty;
    static SerialPort* port;
    static std::string printed;
};

Pty* SerialPortPtyTest::pty = nullptr;
SerialPort* SerialPortPtyTest::port = nullptr;
std::string SerialPortPtyTest::printed;

TEST_F(SerialPortPtyTest, AttachesExclusivelyAndQuietly) {
    EXPECT_TRUE(port->isAttached());
    EXPECT_EQ(printed, "");
    // Held by a lock the kernel drops with the holder; a pty slave keeps TIOCEXCL past a holder
    // killed without closing, so it is not set there.
    const int other = open(pty->name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(other);
    int exclusive = -1;
    ASSERT_EQ(ioctl(pty->slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

TEST_F(SerialPortPtyTest, LineIsRawAt230400WithoutFlowControl) {
    termios tio{};
    ASSERT_EQ(tcgetattr(pty->slave, &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), B230400);
    EXPECT_EQ(cfgetospeed(&tio), B230400);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK |
                             PARMRK | BRKINT | IGNBRK),
              0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    // Reads never wait: waiting is waitForInput's.
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);

    const std::string stty = sttyOn(pty->slave);
    EXPECT_NE(stty.find("speed 230400 baud"), std::string::npos) << stty;
    std::set<std::string> words;
    std::istringstream in(stty);
    for (std::string w; in >> w;) {
        words.insert(w);
    }
    for (const char* flag : {"cs8", "-parenb", "-cstopb", "-crtscts", "-hupcl", "clocal", "cread",
                             "-ixon", "-ixoff", "-ixany", "-icrnl", "-inlcr", "-istrip", "-opost",
                             "-icanon", "-echo", "-isig", "-iexten"}) {
        EXPECT_EQ(words.count(flag), 1u) << flag << " missing from:\n" << stty;
    }
}

TEST_F(SerialPortPtyTest, EveryByteValueReachesTheDevice) {
    const std::string bytes = everyByteValue(4);
    ASSERT_TRUE(port->send(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    EXPECT_EQ(readUpTo(pty->master, bytes.size()), bytes);
}

TEST_F(SerialPortPtyTest, EveryByteValueArrivesFromTheDevice) {
    const std::string bytes = everyByteValue(4);
    ASSERT_TRUE(writeAll(pty->master, bytes));
    std::string got;
    char chunk[300];
    const auto deadline = Clock::now() + kPatience;
    while (got.size() < bytes.size() && Clock::now() < deadline) {
        const int n = port->receive(chunk, sizeof chunk);
        if (n > 0) {
            ASSERT_LE(n, static_cast<int>(sizeof chunk));
            got.append(chunk, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_EQ(got, bytes);
}

TEST_F(SerialPortPtyTest, ReceiveTakesAtMostWhatIsAskedAndLeavesTheRest) {
    char buffer[64];
    EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);

    const std::string bytes = "0123456789";
    ASSERT_TRUE(writeAll(pty->master, bytes));
    ASSERT_TRUE(waitQueued(pty->slave, 10));
    ASSERT_EQ(port->receive(buffer, 0), -1);
    ASSERT_EQ(port->receive(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(queuedOn(pty->slave), 6);
    ASSERT_EQ(port->receive(buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
}

// Position-dependent, so a lost, repeated, swapped or altered byte changes it.
struct Checksum {
    std::uint64_t hash = 1469598103934665603ull;
    std::size_t length = 0;
    void add(const char* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
        }
        length += n;
    }
    bool operator==(const Checksum&) const = default;
};

std::string noise(std::size_t length, std::uint32_t seed) {
    std::string bytes(length, '\0');
    std::uint32_t x = seed;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::size_t firstDifference(const std::string& a, const std::string& b) {
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return static_cast<std::size_t>(diff.first - a.begin());
}

TEST_F(SerialPortPtyTest, MebibyteEachWayAtFullSpeedConcurrently) {
    constexpr std::size_t kSize = 1 << 20;
    const std::string out = noise(kSize, 0x2545F491u);
    const std::string in = noise(kSize, 0x9E3779B9u);
    char buffer[65536];
    while (port->receive(buffer, sizeof buffer) > 0) {
    }
    const auto deadline = Clock::now() + std::chrono::seconds(20);

    // The device side: one thread takes what the port sends, another feeds what it receives.
    std::string atDevice;
    Checksum deviceGot;
    std::thread reader([&] {
        atDevice.reserve(kSize);
        char chunk[65536];
        while (atDevice.size() < kSize && Clock::now() < deadline) {
            pollfd p{pty->master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = read(pty->master, chunk, sizeof chunk);
            if (n > 0) {
                atDevice.append(chunk, static_cast<std::size_t>(n));
                deviceGot.add(chunk, static_cast<std::size_t>(n));
            }
        }
    });
    Checksum deviceSent;
    std::thread writer([&] {
        for (std::size_t done = 0; done < kSize;) {
            const ssize_t n =
                write(pty->master, in.data() + done, std::min<std::size_t>(kSize - done, 4096));
            if (n > 0) {
                deviceSent.add(in.data() + done, static_cast<std::size_t>(n));
                done += static_cast<std::size_t>(n);
            } else if (errno != EINTR) {
                ADD_FAILURE() << "device write: " << std::strerror(errno);
                return;
            }
        }
    });

    // The port side, on one thread as the class expects: send a slice, take what has arrived.
    const auto start = Clock::now();
    std::string atPort;
    atPort.reserve(kSize);
    Checksum portSent;
    Checksum portGot;
    std::size_t sent = 0;
    bool sendsOk = true;
    while ((sent < kSize || atPort.size() < kSize) && Clock::now() < deadline) {
        if (sent < kSize) {
            const std::uint32_t slice =
                static_cast<std::uint32_t>(std::min<std::size_t>(kSize - sent, 8192));
            sendsOk = sendsOk && port->send(out.data() + sent, slice);
            portSent.add(out.data() + sent, slice);
            sent += slice;
        }
        const int n = port->receive(buffer, sizeof buffer);
        if (n > 0) {
            atPort.append(buffer, static_cast<std::size_t>(n));
            portGot.add(buffer, static_cast<std::size_t>(n));
        } else if (sent == kSize) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    writer.join();
    reader.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    EXPECT_TRUE(sendsOk);
    EXPECT_EQ(portSent, deviceGot);
    EXPECT_EQ(deviceSent, portGot);
    ASSERT_EQ(atDevice.size(), kSize);
    ASSERT_EQ(atPort.size(), kSize);
    EXPECT_EQ(firstDifference(atDevice, out), kSize);
    EXPECT_EQ(firstDifference(atPort, in), kSize);
    std::printf("pty link: %zu bytes each way in %.3f s, %.1f MiB/s each way\n", kSize, seconds,
                static_cast<double>(kSize) / (1 << 20) / seconds);
    RecordProperty("seconds", std::to_string(seconds));
}

TEST_F(SerialPortPtyTest, HeldPortCannotBeOpenedAgain) {
    std::string second;
    EXPECT_FALSE(openPort(pty->name, &second)->isAttached());
    EXPECT_EQ(second, "ERROR!!!");
}

TEST_F(SerialPortPtyTest, DtrPulseFailsWithoutModemLines) {
    // A pseudo-terminal has no DTR to raise.
    EXPECT_FALSE(port->pulseDtr(1));
}

// The comm calls on a pseudo-terminal of their own, without SerialPort's settle wait.
class CommLayerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(pty.name.empty());
        handle = CreateFileA(pty.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
        DCB dcb{};
        ASSERT_TRUE(GetCommState(handle, &dcb));
        dcb.BaudRate = 230400;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutxCtsFlow = dcb.fOutX = dcb.fInX = dcb.fParity = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        ASSERT_TRUE(SetCommState(handle, &dcb));
    }
    void TearDown() override {
        if (handle != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(handle));
        }
    }

    Pty pty;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

termios attrs(int fd) {
    termios tio{};
    EXPECT_EQ(tcgetattr(fd, &tio), 0);
    return tio;
}

bool sameLine(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct RefusedCase {
    const char* label;
    std::function<void(DCB&)> change;
};

TEST_F(CommLayerTest, AnySettingButTheLinksFailsAndLeavesTheLineAsItWas) {
    // The layer sets the link's 8N1 at 230400 without flow control and nothing else.
    const std::vector<RefusedCase> cases = {
        {"seven data bits", [](DCB& d) { d.ByteSize = 7; }},
        {"even parity", [](DCB& d) { d.Parity = EVENPARITY; }},
        {"two stop bits, other rate too",
         [](DCB& d) {
             d.StopBits = TWOSTOPBITS;
             d.BaudRate = 9600;
         }},
        {"other rate", [](DCB& d) { d.BaudRate = 115200; }},
        {"CTS flow control", [](DCB& d) { d.fOutxCtsFlow = TRUE; }},
        {"XON/XOFF", [](DCB& d) { d.fOutX = TRUE; }},
        {"DTR on", [](DCB& d) { d.fDtrControl = DTR_CONTROL_ENABLE; }},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        DCB dcb{};
        ASSERT_TRUE(GetCommState(handle, &dcb));
        const termios before = attrs(pty.slave);
        c.change(dcb);
        EXPECT_FALSE(SetCommState(handle, &dcb));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        const termios after = attrs(pty.slave);
        EXPECT_TRUE(sameLine(before, after));
        EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    }
}

std::atomic<int> interruptions{0};

void countInterruption(int) {
    interruptions.fetch_add(1, std::memory_order_relaxed);
}

// Interrupts a thread's blocking calls: no SA_RESTART, so each signal that lands in a waiting
// read or write makes it return EINTR.
class Interrupter {
  public:
    Interrupter() {
        struct sigaction act {};
        act.sa_handler = countInterruption;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;
        sigaction(SIGUSR1, &act, &previous);
        interruptions = 0;
    }
    ~Interrupter() { sigaction(SIGUSR1, &previous, nullptr); }
    Interrupter(const Interrupter&) = delete;
    Interrupter& operator=(const Interrupter&) = delete;

    // Signals the thread every millisecond until `count` signals have landed: counted rather
    // than timed, since a loaded machine sleeps longer than asked and a fixed time then sends
    // too few. Gives up after `patience`.
    static void pester(pthread_t thread, int count, std::chrono::milliseconds patience) {
        const auto until = Clock::now() + patience;
        while (interruptions.load() < count && Clock::now() < until) {
            pthread_kill(thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    struct sigaction previous {};
};

struct InterruptedCase {
    const char* label;
    bool writes;  // true: WriteFile into a device that takes nothing yet; false: ReadFile waiting
    std::size_t length;
};

TEST_F(CommLayerTest, InterruptedTransfersCarryOnWithEveryByteOnce) {
    const std::vector<InterruptedCase> cases = {
        {"write larger than the tty's buffers", true, 256 * 1024},
    };
    for (const InterruptedCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bytes = noise(c.length, static_cast<std::uint32_t>(c.length));
        Interrupter interrupter;
        std::string got(c.length, '\0');
        std::atomic<bool> finished{false};
        BOOL result = FALSE;
        DWORD moved = 0;
        DWORD error = 0;
        std::thread transfer([&] {
            result =
                c.writes
                    ? WriteFile(handle, bytes.data(), static_cast<DWORD>(c.length), &moved, nullptr)
                    : ReadFile(handle, got.data(), static_cast<DWORD>(c.length), &moved, nullptr);
            error = GetLastError();
            finished = true;
        });
        // The call is blocked for this while: the device neither reads nor sends.
        Interrupter::pester(transfer.native_handle(), 60, std::chrono::milliseconds(5000));
        EXPECT_FALSE(finished);

        std::thread pesterer([&] {
            while (!finished) {
                pthread_kill(transfer.native_handle(), SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        if (c.writes) {
            got = readUpTo(pty.master, c.length);
        } else {
            // Slices, so the read waits again between them.
            for (std::size_t at = 0; at < c.length && !finished; at += 4096) {
                EXPECT_TRUE(writeAll(pty.master, bytes.substr(at, 4096)));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        }
        const auto deadline = Clock::now() + kPatience;
        while (!finished && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!finished) {
            // Unblock the call so the thread can be joined; the test has failed by now.
            ADD_FAILURE() << "transfer did not finish";
            if (c.writes) {
                readUpTo(pty.master, c.length);
            } else {
                fcntl(pty.master, F_SETFL, O_NONBLOCK);
                const std::string filler(4096, 'x');
                for (int i = 0; i < 1000 && !finished; ++i) {
                    EXPECT_GE(write(pty.master, filler.data(), filler.size()), -1);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
        pesterer.join();
        transfer.join();
        EXPECT_GT(interruptions.load(), 50);
        EXPECT_TRUE(result) << "error " << error;
        EXPECT_EQ(moved, c.length);
        EXPECT_EQ(firstDifference(got, bytes), c.length);
    }
}

TEST(SerialPortDevice, MissingDeviceIsReportedByName) {
    const std::string name = "/dev/blockdump-no-such-port";
    std::string printed;
    EXPECT_FALSE(openPort(name, &printed)->isAttached());
    EXPECT_EQ(printed, "ERROR: Handle was not attached. Reason: " + name + " not available.\n");
}

struct NotAPortCase {
    const char* label;
    std::function<std::string(const std::string& dir)> make;  // gives the path
    std::function<std::string(const std::string& path)> contents;
};

std::string fileContents(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
        return text;
    }
    char chunk[256];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

TEST(SerialPortDevice, WhatIsNotASerialDeviceIsReleasedAtOnceAndNeverWrittenOrRead) {
    const ScratchFolder scratch("serialport-notaport");
    ASSERT_FALSE(scratch.path().empty());
    const std::string dir = scratch.path().string();
    const std::string written = "recorded data, not a port\n";
    const std::vector<NotAPortCase> cases = {
        {"regular file",
         [&](const std::string& d) {
             const std::string path = d + "/file";
             const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             EXPECT_GE(fd, 0);
             EXPECT_EQ(write(fd, written.data(), written.size()),
                       static_cast<ssize_t>(written.size()));
             close(fd);
             return path;
         },
         fileContents},
        {"FIFO",
         [](const std::string& d) {
             const std::string path = d + "/fifo";
             EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
             return path;
         },
         nullptr},
        {"/dev/null", [](const std::string&) { return std::string("/dev/null"); }, nullptr},
    };
    for (const NotAPortCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = c.make(dir);
        // A FIFO shows what was written to it only to a reader that is open meanwhile.
        const bool fifo = std::string(c.label) == "FIFO";
        const int fifoReader = fifo ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        std::string printed;
        auto port = openPort(path, &printed);
        EXPECT_FALSE(port->isAttached());
        EXPECT_EQ(printed, "failed to get current serial parameters!");
        const std::string before = c.contents ? c.contents(path) : "";

        EXPECT_FALSE(port->send("XYZ", 3));
        char buffer[64];
        EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
        if (c.contents) {
            EXPECT_EQ(c.contents(path), before);
            EXPECT_EQ(before, written);
        } else if (fifo) {
            // Empty, and no writer left: the port's descriptor is closed already.
            ASSERT_GE(fifoReader, 0) << std::strerror(errno);
            EXPECT_EQ(read(fifoReader, buffer, sizeof buffer), 0);
        }
        // Released at set-up, not held until the object goes: a second object gets as far.
        EXPECT_FALSE(openPort(path, &printed)->isAttached());
        EXPECT_EQ(printed, "failed to get current serial parameters!");
        if (fifoReader >= 0) {
            close(fifoReader);
        }
        if (path.rfind(dir, 0) == 0) {
            unlink(path.c_str());
        }
    }
}

TEST(SerialPortDevice, DestroyedPortCanBeOpenedAgain) {
    Pty pty;
    std::string printed;
    auto first = openPort(pty.name, &printed);
    ASSERT_TRUE(first->isAttached()) << printed;
    first.reset();
    int exclusive = 1;
    ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);

    auto second = openPort(pty.name, &printed);
    EXPECT_TRUE(second->isAttached());
    EXPECT_EQ(printed, "");
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    }
    return count;
}

// The far end of the link goes away (a USB adapter pulled out): the master side of the pty
// closes while SerialPort reads from or writes to the slave side.
enum class Busy { Reading, Writing };

struct UnplugCase {
    const char* label;
    Busy busy;
};

TEST(SerialPortUnplug, FarEndGoneIsSeenWithinASecondAndThePortStillCloses) {
    const std::vector<UnplugCase> cases = {{"while reading", Busy::Reading},
                                           {"while writing", Busy::Writing}};
    for (const UnplugCase& c : cases) {
        SCOPED_TRACE(c.label);
        Pty pty;
        std::string printed;
        const std::size_t fdsBefore = openDescriptors();
        auto port = openPort(pty.name, &printed);
        ASSERT_TRUE(port->isAttached()) << printed;

        std::atomic<bool> done{false};
        std::atomic<bool> sawData{false};
        std::atomic<long long> endedAtNs{0};
        std::thread worker([&] {
            char buffer[4096];
            const std::string chunk(256, 'w');
            while (port->isAttached()) {
                if (c.busy == Busy::Reading) {
                    if (port->receive(buffer, sizeof buffer) > 0) {
                        sawData = true;
                    } else {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                } else if (port->send(chunk.data(), static_cast<std::uint32_t>(chunk.size()))) {
                    sawData = true;
                }
            }
            endedAtNs = Clock::now().time_since_epoch().count();
            done = true;
        });

        if (c.busy == Busy::Reading) {
            ASSERT_TRUE(writeAll(pty.master, "some bytes before the unplug"));
        } else {
            // Take a little, then stop reading so the writer blocks on a full buffer.
            EXPECT_FALSE(readUpTo(pty.master, 1000).empty());
        }
        const auto waitFor = [](const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
            const auto deadline = Clock::now() + limit;
            while (!flag && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return flag.load();
        };
        EXPECT_TRUE(waitFor(sawData, std::chrono::seconds(3)));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(done);

        const auto closedAt = Clock::now();
        close(pty.master);
        pty.master = -1;
        if (!waitFor(done, std::chrono::seconds(3))) {
            ADD_FAILURE() << "the loop over isAttached() did not end";
            // The worker still uses the port; the process cannot go on safely.
            std::abort();
        }
        worker.join();
        const auto seen = Clock::time_point(Clock::duration(endedAtNs.load())) - closedAt;
        EXPECT_LT(seen, std::chrono::seconds(1));
        RecordProperty(
            std::string("ms_") + (c.busy == Busy::Reading ? "reading" : "writing"),
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(seen).count()));

        // Lost for good, and every operation fails at once.
        char buffer[16];
        EXPECT_EQ(port->receive(buffer, sizeof buffer), -1);
        EXPECT_FALSE(port->send("x", 1));
        EXPECT_FALSE(port->isAttached());

        // The destructor returns at once and releases the port's descriptor.
        const auto destroyAt = Clock::now();
        port.reset();
        EXPECT_LT(Clock::now() - destroyAt, std::chrono::seconds(1));
        EXPECT_EQ(openDescriptors(), fdsBefore - 1);  // less the master closed above
    }
}

TEST_F(CommLayerTest, HungUpLineFailsTheStatusQueryAndTransfersAsGone) {
    close(pty.master);
    pty.master = -1;
    DWORD errors = 0;
    COMSTAT stat{};
    EXPECT_FALSE(ClearCommError(handle, &errors, &stat));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    DWORD moved = 0;
    EXPECT_FALSE(WriteFile(handle, "x", 1, &moved, nullptr));
    const DWORD writeError = GetLastError();
    EXPECT_TRUE(writeError == ERROR_GEN_FAILURE || writeError == ERROR_DEVICE_REMOVED)
        << writeError;
    char byte;
    EXPECT_FALSE(ReadFile(handle, &byte, 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_REMOVED);
    EXPECT_EQ(moved, 0u);
}

// A port on a pty of its own without the settle wait: a stop requested before set-up ends it.
std::unique_ptr<SerialPort> quickPort(const std::string& name) {
    static const std::atomic<bool> stopped{true};
    SerialPortOptions options;
    options.stop = &stopped;
    testing::internal::CaptureStdout();
    auto port = std::make_unique<SerialPort>(name.c_str(), options);
    testing::internal::GetCapturedStdout();
    return port;
}

struct ReadCase {
    const char* label;
    std::size_t queued;
    DWORD asked;
};

TEST_F(CommLayerTest, ReadNeverWaitsForMoreThanIsQueued) {
    const std::vector<ReadCase> cases = {
        {"nothing queued", 0, 10},
        {"less queued than asked", 3, 10},
        {"as much as asked", 10, 10},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(writeAll(pty.master, std::string(c.queued, 'q')));
        ASSERT_TRUE(waitQueued(pty.slave, static_cast<int>(c.queued)));
        char buffer[16];
        DWORD moved = 99;
        const auto start = Clock::now();
        EXPECT_TRUE(ReadFile(handle, buffer, c.asked, &moved, nullptr));
        // A read that waited would wait for bytes that never come: any bound far below the
        // test's own time-out tells, however busy the machine.
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(moved, c.queued);
    }
}

TEST(SerialPortDescriptors, PortNeverTakesAStandardDescriptor) {
    Pty pty;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(1);
        close(2);
        const HANDLE handle = CreateFileA(pty.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        int code = handle == INVALID_HANDLE_VALUE ? 3 : 0;
        for (int fd = 0; fd <= 2; ++fd) {
            if (fcntl(fd, F_GETFD) != -1) {
                code = 4 + fd;
            }
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not opened; 4 to 6: took descriptor code-4";
}

struct HolderEndCase {
    const char* label;
    int signal;
};

TEST(SerialPortHolder, HolderEndedBySignalLeavesThePortFree) {
    const std::vector<HolderEndCase> cases = {{"SIGKILL", SIGKILL}, {"SIGHUP", SIGHUP}};
    for (const HolderEndCase& c : cases) {
        SCOPED_TRACE(c.label);
        Pty pty;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const HANDLE handle =
                CreateFileA(pty.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            const char held = handle == INVALID_HANDLE_VALUE ? '0' : '1';
            if (write(ready[1], &held, 1) != 1) {
                _exit(1);
            }
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        char held = 0;
        ASSERT_EQ(read(ready[0], &held, 1), 1);
        close(ready[0]);
        EXPECT_EQ(held, '1');
        // Held while the holder lives.
        const HANDLE refused = CreateFileA(pty.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(refused, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(LastErrorText(), std::strerror(EBUSY));

        kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Nothing of the hold outlives the holder, for root and everyone else alike.
        int exclusive = -1;
        ASSERT_EQ(ioctl(pty.slave, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
        const HANDLE again = CreateFileA(pty.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        if (again != INVALID_HANDLE_VALUE) {
            CloseHandle(again);
        }
    }
}

// What a reader that waits with waitForInput gets of a burst sent just before a hang-up.
std::string readUntilLost(SerialPort& port) {
    std::string got;
    char buffer[4096];
    for (;;) {
        port.waitForInput(100);
        const int n = port.receive(buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (!port.isAttached()) {
            return got;
        }
    }
}

TEST(SerialPortHangUp, BurstBeforeAHangUpArrivesWhole) {
    constexpr int kRuns = 20;
    const std::string burst = everyByteValue(4).substr(0, 1000);
    int whole = 0;
    for (int run = 0; run < kRuns; ++run) {
        Pty pty;
        auto port = quickPort(pty.name);
        ASSERT_TRUE(port->isAttached());
        std::string got;
        std::thread reader([&] { got = readUntilLost(*port); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(writeAll(pty.master, burst));
        // The tty drops what is unread when it is hung up: a reader must take the bytes as
        // they come, well within a sleeping poller's 10 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        close(pty.master);
        pty.master = -1;
        reader.join();
        whole += got == burst ? 1 : 0;
    }
    // A reader that sleeps 10 ms between looks keeps the burst in about 3 runs of 10; one that
    // waits on the port keeps every one unless the machine is too busy to wake it in 3 ms.
    EXPECT_GE(whole, kRuns * 4 / 5) << whole << " of " << kRuns << " runs arrived whole";
}

struct WaitCase {
    const char* label;
    int sendAfterMs;  // -1: nothing is sent
    bool signalled;   // a signal arrives during the wait
    bool ready;
    int atMostMs;
};

extern "C" void ignoreSignal(int) {}

// SIGUSR2 caught and dropped while it lives, so that a signal only interrupts a wait; the old
// handler is back when the test returns, also through a failed ASSERT.
class InterruptingSignal {
  public:
    InterruptingSignal() {
        struct sigaction act {};
        act.sa_handler = ignoreSignal;
        sigemptyset(&act.sa_mask);
        sigaction(SIGUSR2, &act, &previous_);
    }
    ~InterruptingSignal() { sigaction(SIGUSR2, &previous_, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

  private:
    struct sigaction previous_ {};
};

TEST(SerialPortWait, WaitForInputEndsWithTheFirstByteTheTimeOrASignal) {
    const std::vector<WaitCase> cases = {
        // A byte or a signal ends the wait before its 300 ms; nothing, at about its end (the
        // upper bound leaves a busy machine room: only a wait far past the time is a fault).
        {"nothing comes", -1, false, false, 1300},
        {"a byte comes", 50, false, true, 290},
        {"a signal comes", -1, true, false, 290},
    };
    const InterruptingSignal interrupting;
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.label);
        Pty pty;
        auto port = quickPort(pty.name);
        ASSERT_TRUE(port->isAttached());
        const pthread_t waiter = pthread_self();
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (c.sendAfterMs >= 0) {
                writeAll(pty.master, "x");
            }
            if (c.signalled) {
                pthread_kill(waiter, SIGUSR2);
            }
        });
        const auto start = Clock::now();
        const bool ready = port->waitForInput(300);
        const auto took = Clock::now() - start;
        other.join();
        EXPECT_EQ(ready, c.ready);
        EXPECT_LT(took, std::chrono::milliseconds(c.atMostMs));
        if (!c.ready && !c.signalled) {
            EXPECT_GE(took, std::chrono::milliseconds(290));
        }
    }
}

struct WaitBothCase {
    const char* label;
    bool watchPipe;     // the pipe is given as the other input
    bool pipeBefore;    // a byte is in the pipe before the wait
    bool portBefore;    // a byte is on the port before the wait
    bool pipeDuring;    // a byte goes into the pipe during the wait
    bool closeDuring;   // the pipe's write end closes during the wait
    bool portDuring;    // a byte arrives on the port during the wait
    bool signalDuring;  // a signal arrives during the wait
    std::uint32_t waitMs;
    bool port;
    bool other;
};

// The port and a pipe, as the monitor waits for the port and its standard input. Waits that
// something ends are long, so only what was found ready tells how they ended.
TEST(SerialPortWait, WaitForInputOrOtherEndsWithEither) {
    const std::vector<WaitBothCase> cases = {
        {"a byte into the pipe", true, false, false, true, false, false, false, 10000, false, true},
        {"a byte on the port", true, false, false, false, false, true, false, 10000, true, false},
        {"the pipe at its end", true, false, false, false, true, false, false, 10000, false, true},
        {"both ready before", true, true, true, false, false, false, false, 10000, true, true},
        {"the pipe not watched", false, true, false, false, false, true, false, 10000, true, false},
        {"a signal", true, false, false, false, false, false, true, 10000, false, false},
        {"nothing comes", true, false, false, false, false, false, false, 100, false, false},
    };
    const InterruptingSignal interrupting;
    for (const WaitBothCase& c : cases) {
        SCOPED_TRACE(c.label);
        Pty pty;
        auto port = quickPort(pty.name);
        ASSERT_TRUE(port->isAttached());
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        if (c.pipeBefore) {
            ASSERT_TRUE(writeAll(pipeEnds[1], "p"));
        }
        if (c.portBefore) {
            ASSERT_TRUE(writeAll(pty.master, "x"));
            // The byte is on the port once the tty reports it queued.
            int queued = 0;
            const auto deadline = Clock::now() + kPatience;
            while (queued == 0 && Clock::now() < deadline) {
                ioctl(pty.slave, FIONREAD, &queued);
            }
        }
        const pthread_t waiter = pthread_self();
        std::thread other([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            if (c.pipeDuring) {
                writeAll(pipeEnds[1], "p");
            }
            if (c.closeDuring) {
                close(pipeEnds[1]);
                pipeEnds[1] = -1;
            }
            if (c.portDuring) {
                writeAll(pty.master, "x");
            }
            if (c.signalDuring) {
                pthread_kill(waiter, SIGUSR2);
            }
        });
        const auto start = Clock::now();
        const SerialPort::InputReady ready =
            port->waitForInput(c.waitMs, c.watchPipe ? pipeEnds[0] : SerialPort::NO_OTHER_INPUT);
        const auto took = Clock::now() - start;
        other.join();
        EXPECT_EQ(ready.port, c.port);
        EXPECT_EQ(ready.other, c.other);
        if (!c.port && !c.other && !c.signalDuring) {
            EXPECT_GE(took, std::chrono::milliseconds(c.waitMs - 5));
        }
        // What was ready is still there to read: the wait took nothing.
        char byte;
        EXPECT_EQ(port->receive(&byte, 1), c.portBefore || c.portDuring ? 1 : -1);
        close(pipeEnds[0]);
        if (pipeEnds[1] >= 0) {
            close(pipeEnds[1]);
        }
    }
}

// One thread receives while another sends, and both find the device gone: the calls share no
// written state (ThreadSanitizer's stage runs this).
TEST(SerialPortThreads, ReceivingAndSendingThreadsMeetAHangUp) {
    Pty pty;
    auto port = quickPort(pty.name);
    ASSERT_TRUE(port->isAttached());
    std::atomic<bool> sent{false};
    std::thread reader([&] { readUntilLost(*port); });
    std::thread writer([&] {
        const std::string chunk(4096, 'w');
        while (port->send(chunk.data(), static_cast<std::uint32_t>(chunk.size()))) {
            sent = true;
        }
    });
    ASSERT_TRUE(writeAll(pty.master, "bytes for the reader"));
    const auto deadline = Clock::now() + kPatience;
    while (!sent && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The writer blocks on a full buffer, the reader waits: the hang-up ends both.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(pty.master);
    pty.master = -1;
    reader.join();
    writer.join();
    EXPECT_TRUE(sent);
    EXPECT_FALSE(port->isAttached());
}

}  // namespace

// The kind lastError() gives on a real tty, where the layer's own errors decide it.
struct KindOnTtyCase {
    const char* label;
    std::function<std::unique_ptr<SerialPort>(Pty& pty)> open;
    SerialPort::Error afterSetUp;
    // One call; any kind but NoError comes with the call's failure result.
    std::function<bool(Pty& pty, SerialPort& port)> call;
    SerialPort::Error afterCall;
};

TEST(SerialPortErrorKinds, TtyOutcomesGiveTheirKinds) {
    using Error = SerialPort::Error;
    char buffer[16];
    const auto onPty = [](Pty& pty) { return quickPort(pty.name); };
    const auto receives = [&](Pty&, SerialPort& port) {
        return port.receive(buffer, sizeof buffer) > 0;
    };
    const auto sends = [](Pty&, SerialPort& port) { return port.send("xyz", 3); };
    std::unique_ptr<SerialPort> holder;
    char fileTemplate[] = "/tmp/blockdump-kinds-XXXXXX";
    const int plainFd = mkstemp(fileTemplate);
    ASSERT_GE(plainFd, 0) << std::strerror(errno);
    close(plainFd);
    const std::string plainFile = fileTemplate;
    const std::vector<KindOnTtyCase> cases = {
        {"nothing queued", onPty, Error::NoError, receives, Error::NothingQueued},
        {"bytes queued", onPty, Error::NoError,
         [&](Pty& pty, SerialPort& port) {
             EXPECT_TRUE(writeAll(pty.master, "abc"));
             EXPECT_TRUE(waitQueued(pty.slave, 3));
             return port.receive(buffer, sizeof buffer) == 3;
         },
         Error::NoError},
        {"far end hung up", onPty, Error::NoError,
         [&](Pty& pty, SerialPort& port) {
             close(pty.master);
             pty.master = -1;
             return port.receive(buffer, sizeof buffer) > 0;
         },
         Error::DeviceGone},
        {"sent", onPty, Error::NoError, sends, Error::NoError},
        {"no modem lines to pulse", onPty, Error::NoError,
         [](Pty&, SerialPort& port) { return port.pulseDtr(1); }, Error::PulseFailed},
        {"held by another port",
         [&](Pty& pty) {
             holder = quickPort(pty.name);
             return quickPort(pty.name);
         },
         Error::OpenFailed, receives, Error::NotOpen},
        {"no such device", [](Pty&) { return quickPort("/dev/blockdump-no-such-port"); },
         Error::NotFound, sends, Error::NotOpen},
        // A file of the test's own: /dev/null's lock is shared with every other process.
        {"not a serial device", [&](Pty&) { return quickPort(plainFile); }, Error::NotSerialPort,
         receives, Error::NotOpen},
    };
    for (const KindOnTtyCase& c : cases) {
        SCOPED_TRACE(c.label);
        Pty pty;
        std::unique_ptr<SerialPort> port = c.open(pty);
        holder.reset();
        EXPECT_EQ(port->lastError(), c.afterSetUp) << port->failureReason();
        const bool done = c.call(pty, *port);
        EXPECT_EQ(port->lastError(), c.afterCall);
        EXPECT_EQ(done, c.afterCall == Error::NoError);
    }
    unlink(plainFile.c_str());
}
