// serial_monitor's sender: pieces in order, what a failed or held-up write leaves unsent, and
// that its end does not wait for a far end that does not read.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Sender.h"

namespace {

using namespace std::chrono_literals;

std::string pattern(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    }
    return bytes;
}

// The far end: takes pieces, fails the nth, or holds a piece up until let go.
struct FarEnd {
    std::mutex mutex;
    std::condition_variable changed;
    std::string got;
    std::vector<std::uint32_t> pieces;
    int failOn = -1;  // the piece, 0-based, whose write fails
    int holdOn = -1;  // the piece that waits for letGo()
    bool held = false;
    bool released = false;

    bool send(const char* bytes, std::uint32_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        const int index = static_cast<int>(pieces.size());
        pieces.push_back(n);
        if (index == holdOn) {
            held = true;
            changed.notify_all();
            changed.wait(lock, [this] { return released; });
        }
        if (index == failOn) {
            return false;
        }
        got.append(bytes, n);
        changed.notify_all();
        return true;
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, done);
    }
    void letGo() {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    Sender::Send sink() {
        return [this](const char* b, std::uint32_t n) { return send(b, n); };
    }
};

TEST(Sender, SendsInPiecesInOrder) {
    FarEnd far;
    Sender sender(far.sink());
    const std::string input = pattern(200);
    sender.queue(input.data(), input.size());
    ASSERT_TRUE(far.waitFor([&] { return far.got.size() == input.size(); }));
    EXPECT_TRUE(sender.finish());
    EXPECT_EQ(far.got, input);
    EXPECT_EQ(far.pieces, (std::vector<std::uint32_t>{64, 64, 64, 8}));
    EXPECT_EQ(sender.sent(), 200u);
    EXPECT_EQ(sender.unsent(), 0u);
    EXPECT_EQ(sender.backlog(), 0u);
    EXPECT_FALSE(sender.failed());
}

TEST(Sender, AFailedWriteLeavesItsPieceAndTheRestUnsent) {
    FarEnd far;
    far.failOn = 1;
    Sender sender(far.sink());
    const std::string input = pattern(200);
    sender.queue(input.data(), input.size());
    ASSERT_TRUE(far.waitFor([&] { return far.pieces.size() == 2; }));
    ASSERT_TRUE(sender.finish());
    EXPECT_TRUE(sender.failed());
    EXPECT_EQ(sender.sent(), 64u);
    EXPECT_EQ(sender.unsent(), 136u);
    EXPECT_EQ(far.pieces.size(), 2u);  // nothing more after the failure
}

TEST(Sender, TheEndWaitsNoLongerThanTheGraceForAPieceHeldUp) {
    FarEnd far;
    far.holdOn = 1;
    Sender sender(far.sink());
    const std::string input = pattern(150);
    sender.queue(input.data(), input.size());
    ASSERT_TRUE(far.waitFor([&] { return far.held; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sender.finish());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, Sender::LAST_PIECE_GRACE);
    EXPECT_LT(took, 5s);
    // The piece in flight and the one queued behind it.
    EXPECT_EQ(sender.sent(), 64u);
    EXPECT_EQ(sender.unsent(), 86u);
    far.letGo();  // so the sender can be destroyed
}

TEST(Sender, StoppingLeavesWhatIsQueuedUnsent) {
    FarEnd far;
    far.holdOn = 0;
    Sender sender(far.sink());
    const std::string input = pattern(130);
    sender.queue(input.data(), input.size());
    ASSERT_TRUE(far.waitFor([&] { return far.held; }));
    std::thread release([&] {
        std::this_thread::sleep_for(20ms);
        far.letGo();
    });
    EXPECT_TRUE(sender.finish());
    release.join();
    EXPECT_EQ(far.pieces, (std::vector<std::uint32_t>{64}));
    EXPECT_EQ(sender.sent(), 64u);
    EXPECT_EQ(sender.unsent(), 66u);
}

}  // namespace
