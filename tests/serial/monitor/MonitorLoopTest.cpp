// serial_monitor's loop over the scripted comm calls: the port's bytes printed as they come,
// raw or in hex, input handed to the sender, and each of its ends with its status.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CommFake.h"
#include "MonitorLoop.h"
#include "Sender.h"
#include "SerialPort.h"
#include "StopSignals.h"
#include "WatchedInput.h"

using namespace comm;
using commfake::Call;
using commfake::Outcome;

namespace {

using namespace std::chrono_literals;

// The bytes start 11, 48, 85 and wrap at 256, so index 7 gives 270 & 0xFF = 14. As 37 is odd, each
// run of 256 holds every value once, and a lost or repeated byte shifts the rest visibly.
std::string pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return bytes;
}

// Reads from the start wherever the stream stood and leaves it at its end. The flush and rewind
// are also what C requires between writing and reading on one stream.
std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, n);
    }
    return text;
}

// unique_ptr does not call its deleter on null, so a tmpfile() that failed is not passed to
// fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A temporary file holding `text`, at its start.
File fileWith(const std::string& text) {
    File f(std::tmpfile());
    // The watched input is given the file's descriptor and not the stream, so the text must leave
    // the stream's buffer and the position must return to the start. If no file could be made, the
    // result is empty and SetUp reports it.
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f.get());
        std::fflush(f.get());
        std::rewind(f.get());
    }
    return f;
}

class MonitorLoopTest : public testing::Test {
  protected:
    void SetUp() override {
        // Must precede the opening: a device left open by an earlier test could refuse it.
        // Outcomes scripted in a test body are queued after the opening and so are not used up by
        // it.
        commfake::reset();
        SerialPortOptions options;
        options.messages = stderr;
        port = std::make_unique<SerialPort>("COM5", options);
        ASSERT_TRUE(port->isAttached());
        ASSERT_TRUE(out && err && input);
    }

    // The port is found gone once `reads` receives have had their bytes.
    void goneAfter(int reads) {
        // Counts on each receive making one ClearCommError call. With reads at 2 the third such
        // call reports the device as removed.
        for (int i = 0; i < reads; ++i) {
            commfake::script(Call::ClearCommError, Outcome::pass());
        }
        commfake::script(Call::ClearCommError, Outcome::failure(ERROR_DEVICE_REMOVED));
    }

    // Takes the input's descriptor at the time of the call, so a test may replace input
    // beforehand. The limit becomes a fixed deadline here, counted from the call and not from the
    // test's start.
    MonitorRun run(Sender& sender, std::chrono::milliseconds limit, bool hex = false) {
        io::WatchedInput watched(fileno(input.get()));
        return monitor(*port, signals, watched, sender, ReceiveClock::now() + limit, hex, out.get(),
                       err.get());
    }

    io::StopSignals signals;
    std::unique_ptr<SerialPort> port;
    File out{std::tmpfile()};
    File err{std::tmpfile()};
    File input = fileWith("");
    std::mutex sentMutex;
    std::string sent;
    // The sender calls this from its own thread, hence the lock around sent.
    Sender::Send sink = [this](const char* bytes, std::uint32_t n) {
        const std::lock_guard<std::mutex> lock(sentMutex);
        sent.append(bytes, n);
        return true;
    };
};

TEST_F(MonitorLoopTest, PrintsEveryByteThatArrivedBeforeTheLoss) {
    const std::string bytes = pattern(70'000);  // more than one receive's room
    commfake::device().input = bytes;
    // Two receives are allowed because 70,000 bytes do not fit in one; the loss then comes on the
    // third, with nothing left to read.
    goneAfter(2);
    Sender sender(sink);
    const MonitorRun r = run(sender, 10s);
    EXPECT_STREQ(r.ended, "port lost");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.received, bytes.size());
    EXPECT_EQ(contents(out.get()), bytes);
    EXPECT_EQ(contents(err.get()), "");
}

TEST_F(MonitorLoopTest, HexPrintsTwoDigitsAndASpaceAByte) {
    // The length is given because the first byte is zero and would end the string. The literal is
    // split because \xff followed directly by A would be read as one longer hex escape.
    commfake::device().input = std::string(
        "\x00\xff"
        "A",
        3);
    goneAfter(1);
    Sender sender(sink);
    const MonitorRun r = run(sender, 10s, true);
    EXPECT_EQ(r.received, 3u);
    EXPECT_EQ(contents(out.get()), "00 ff 41 ");
}

TEST_F(MonitorLoopTest, EndsAtItsTimeLimitWithoutAReadOnceItPassed) {
    commfake::device().input = pattern(10);
    Sender sender(sink);
    // A limit of zero puts the deadline at the moment of the call. Ten bytes are waiting, so the
    // empty ReadFile log shows that the deadline is checked before reading.
    const MonitorRun r = run(sender, 0ms);
    EXPECT_STREQ(r.ended, "time limit reached");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.received, 0u);
    EXPECT_TRUE(commfake::logText(Call::ReadFile).empty());
}

TEST_F(MonitorLoopTest, AFailedOutputEndsTheRunAndSaysWhy) {
    // A stream open for reading only: every write to it fails.
#ifdef _WIN32
    const File reading(std::fopen("NUL", "r"));
#else
    const File reading(std::fopen("/dev/null", "r"));
#endif
    ASSERT_TRUE(reading);
    std::FILE* closedForWrites = reading.get();
    commfake::device().input = pattern(10);
    Sender sender(sink);
    io::WatchedInput watched(fileno(input.get()));
    // Calls monitor() directly because run() would pass the fixture's writable output.
    const MonitorRun r = monitor(*port, signals, watched, sender, ReceiveClock::now() + 10s, false,
                                 closedForWrites, err.get());
    EXPECT_STREQ(r.ended, "standard output failed");
    EXPECT_EQ(r.status, 1);
    // Bytes were waiting on the port, but those that could not be printed are not counted as
    // received.
    EXPECT_EQ(r.received, 0u);
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // system's reason, which differs between platforms, open.
    EXPECT_EQ(contents(err.get()).rfind("serial_monitor: writing to standard output failed: ", 0),
              0u);
}

TEST_F(MonitorLoopTest, AFailedWriteToThePortEndsTheRun) {
    Sender sender([](const char*, std::uint32_t) { return false; });
    sender.queue("x", 1);
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The write fails on the sender's thread, so the test waits for the failure to show before
    // starting the loop. The ten seconds only bound a hang.
    while (!sender.failed() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(sender.failed());
    const MonitorRun r = run(sender, 10s);
    EXPECT_STREQ(r.ended, "writing to the port failed");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(sender.finish());
}

TEST_F(MonitorLoopTest, InputReadyGoesToTheSender) {
    input = fileWith("hello\n");
    commfake::device().otherReady = true;
    Sender sender(sink);
    const MonitorRun r = run(sender, 300ms);
    EXPECT_STREQ(r.ended, "time limit reached");
    EXPECT_EQ(r.status, 0);
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The loop can end before the sender's thread has written everything, so the test waits for
    // all 6 bytes of "hello\n" before finishing.
    while (sender.sent() < 6 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(sender.finish());
    EXPECT_EQ(sent, "hello\n");
    // The wait watched the input beside the port.
    bool watched = false;
    // args.at(1) is the logged flag for whether another input was passed, 1 for yes.
    for (const commfake::Record& record : commfake::log()) {
        watched = watched || (record.call == Call::WaitForInputOrOther && record.args.at(1) == 1);
    }
    EXPECT_TRUE(watched);
}

TEST_F(MonitorLoopTest, NoInputIsWatchedWhileTheBacklogIsFull) {
    input = fileWith("never read");
    commfake::device().otherReady = true;
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    // The send blocks until release is set, which keeps the backlog from draining while the loop
    // runs.
    Sender sender([&](const char*, std::uint32_t) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return release; });
        return true;
    });
    // One PIECE more than the limit, so the backlog stays at or above it even if the sender has
    // already taken a piece into the blocked send.
    const std::string backlog(MONITOR_MAX_BACKLOG + Sender::PIECE, 'b');
    sender.queue(backlog.data(), backlog.size());
    const MonitorRun r = run(sender, 100ms);
    EXPECT_STREQ(r.ended, "time limit reached");
    for (const commfake::Record& record : commfake::log()) {
        if (record.call == Call::WaitForInputOrOther) {
            // The other input is marked ready throughout, so a flag of 0 on each wait shows that
            // the loop held it back by choice. EXPECT, unlike ASSERT, lets the test go on to the
            // release below.
            EXPECT_EQ(record.args.at(1), 0u);
        }
    }
    EXPECT_GE(sender.unsent(), MONITOR_MAX_BACKLOG);
    {
        // Set under the mutex, so the change cannot fall between the sender's check and its sleep
        // and be missed. It must happen before finish(), as the send cannot return until then.
        const std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(sender.finish());
}

}  // namespace
