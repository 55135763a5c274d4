// The receive loop of capture and serial_monitor over the scripted comm calls: what ends it,
// in which order, and that a loss shows only once every queued byte was taken.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CommFake.h"
#include "ReceiveLoop.h"
#include "SerialPort.h"
#include "StopSignals.h"

using namespace comm;
using commfake::Call;
using commfake::Outcome;

namespace {

std::string pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return bytes;
}

// A pass that records what the loop asked of it and ends where it is told to.
struct RecordingPass {
    std::uint32_t roomFor = 1 << 16;
    int endBeforeRound = -1;        // the round whose before() ends the loop
    std::size_t endAfterBytes = 0;  // take() ends once this many arrived (0: never)
    int rounds = 0;
    std::string taken;
    std::vector<std::uint32_t> sizes;
    std::vector<bool> waits;  // `received` of each wait

    ReceiveEnd before(ReceiveClock::time_point) {
        return rounds++ == endBeforeRound ? ReceiveEnd{"own limit", false} : ReceiveEnd{};
    }
    std::uint32_t room(std::uint32_t size) const { return std::min(size, roomFor); }
    ReceiveEnd take(const char* bytes, std::size_t n) {
        taken.append(bytes, n);
        sizes.push_back(static_cast<std::uint32_t>(n));
        return endAfterBytes != 0 && taken.size() >= endAfterBytes
                   ? ReceiveEnd{"taken enough", true}
                   : ReceiveEnd{};
    }
    void wait(SerialPort&, ReceiveClock::time_point, bool received) { waits.push_back(received); }
};

class ReceiveLoopTest : public testing::Test {
  protected:
    void SetUp() override {
        commfake::reset();
        SerialPortOptions options;
        options.messages = stderr;
        port = std::make_unique<SerialPort>("COM5", options);
        ASSERT_TRUE(port->isAttached());
    }
    ReceiveEnd run(RecordingPass& pass) {
        return receiveUntilEnd(*port, signals, buffer, sizeof buffer, pass);
    }

    io::StopSignals signals;
    std::unique_ptr<SerialPort> port;
    char buffer[64];
};

TEST_F(ReceiveLoopTest, TakesEveryQueuedByteBeforeTheLossShows) {
    const std::string queued = pattern(150);
    commfake::device().input = queued;
    // The device is found gone at the status query after the bytes were read: 150 bytes in
    // rooms of 40 are four reads.
    for (int i = 0; i < 4; ++i) {
        commfake::script(Call::ClearCommError, Outcome::pass());
    }
    commfake::script(Call::ClearCommError, Outcome::failure(ERROR_DEVICE_REMOVED));
    RecordingPass pass;
    pass.roomFor = 40;
    const ReceiveEnd end = run(pass);
    EXPECT_STREQ(end.reason, "port lost");
    EXPECT_TRUE(end.failed);
    EXPECT_EQ(pass.taken, queued);
    EXPECT_EQ(pass.sizes, (std::vector<std::uint32_t>{40, 40, 40, 30}));
    EXPECT_EQ(pass.waits, (std::vector<bool>{true, true, true, true}));
}

TEST_F(ReceiveLoopTest, TheBufferBoundsARead) {
    commfake::device().input = pattern(100);
    RecordingPass pass;
    pass.endAfterBytes = 100;
    const ReceiveEnd end = run(pass);
    EXPECT_STREQ(end.reason, "taken enough");
    EXPECT_TRUE(end.failed);
    EXPECT_EQ(pass.sizes, (std::vector<std::uint32_t>{64, 36}));
    // The end came from the take: no wait after it.
    EXPECT_EQ(pass.waits, (std::vector<bool>{true}));
}

TEST_F(ReceiveLoopTest, ThePassEndsItBeforeAReceive) {
    commfake::device().input = pattern(10);
    RecordingPass pass;
    pass.endBeforeRound = 2;
    const ReceiveEnd end = run(pass);
    EXPECT_STREQ(end.reason, "own limit");
    EXPECT_FALSE(end.failed);
    EXPECT_EQ(pass.taken, pattern(10));
    // Round 0 read the bytes, round 1 found none and waited, round 2 ended before a read.
    EXPECT_EQ(pass.waits, (std::vector<bool>{true, false}));
    EXPECT_EQ(commfake::logText(Call::ReadFile).size(), 1u);
}

TEST_F(ReceiveLoopTest, AStopSignalEndsItFirstWithItsName) {
    struct Case {
        int signal;
        const char* reason;
    };
    for (const Case c : {Case{SIGINT, "interrupted"}, Case{SIGTERM, "terminated"}}) {
        SCOPED_TRACE(c.reason);
        io::StopSignals stops;
        commfake::device().input = pattern(10);
        ASSERT_EQ(std::raise(c.signal), 0);
        RecordingPass pass;
        const ReceiveEnd end = receiveUntilEnd(*port, stops, buffer, sizeof buffer, pass);
        EXPECT_STREQ(end.reason, c.reason);
        EXPECT_FALSE(end.failed);
        EXPECT_EQ(pass.rounds, 0);
        EXPECT_EQ(pass.taken, "");
    }
}

TEST(WaitUntil, AtLeastOneMillisecondAtMostTheLongest) {
    const auto now = ReceiveClock::now();
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    struct Case {
        ReceiveClock::duration left;
        std::uint32_t wait;
    };
    for (const Case c : {Case{-milliseconds(5), 1}, Case{milliseconds(0), 1},
                         Case{microseconds(200), 1}, Case{microseconds(29'500), 30},
                         Case{milliseconds(50), 50}, Case{milliseconds(500), 50}}) {
        EXPECT_EQ(waitUntil(now, now + c.left, 50), c.wait)
            << std::chrono::duration_cast<microseconds>(c.left).count() << " us";
    }
}

}  // namespace
