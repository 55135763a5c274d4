// SerialPort on a real tty: the slave side of a pseudo-terminal pair, with the test playing the
// device on the master side. The port attached by the suite is shared, so the settle wait after
// set-up is paid once.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "SerialPort.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(3);

struct Pty {
    int master = -1;
    int slave = -1;  // kept open so the tty outlives the port, as a device node does
    std::string name;

    Pty() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
            return;
        }
        char path[256];
        if (ttyname_r(slave, path, sizeof path) != 0) {
            ADD_FAILURE() << "ttyname_r: " << std::strerror(errno);
            return;
        }
        name = path;
    }
    ~Pty() {
        if (master >= 0) {
            close(master);
        }
        if (slave >= 0) {
            close(slave);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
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
    int exclusive = 0;
    ASSERT_EQ(ioctl(pty->slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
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

TEST_F(SerialPortPtyTest, HeldPortCannotBeOpenedAgain) {
    std::string second;
    EXPECT_FALSE(openPort(pty->name, &second)->isAttached());
    EXPECT_EQ(second, "ERROR!!!");
}

TEST_F(SerialPortPtyTest, DtrPulseFailsWithoutModemLines) {
    // A pseudo-terminal has no DTR to raise.
    EXPECT_FALSE(port->pulseDtr(1));
}

TEST(SerialPortDevice, MissingDeviceIsReportedByName) {
    const std::string name = "/dev/blockdump-no-such-port";
    std::string printed;
    EXPECT_FALSE(openPort(name, &printed)->isAttached());
    EXPECT_EQ(printed, "ERROR: Handle was not attached. Reason: " + name + " not available.\n");
}

TEST(SerialPortDevice, FileThatIsNotATtyIsOpenedButNotAttachedAndThenReleased) {
    char path[] = "/tmp/serialport-notatty-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    std::string printed;
    {
        auto first = openPort(path, &printed);
        EXPECT_FALSE(first->isAttached());
        EXPECT_EQ(printed, "failed to get current serial parameters!");
        // Held exclusively while the first object lives...
        EXPECT_FALSE(openPort(path, &printed)->isAttached());
        EXPECT_EQ(printed, "ERROR!!!");
    }
    // ...and released by its destruction although it never attached.
    EXPECT_FALSE(openPort(path, &printed)->isAttached());
    EXPECT_EQ(printed, "failed to get current serial parameters!");
    unlink(path);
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

}  // namespace
