// serial_monitor's sending side: input goes to the port in small pieces from a thread of its
// own, so a far end that stops reading holds up neither the printing nor the end of the run.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class Sender {
  public:
    // Small enough that a piece in flight ends soon on a live line; the run's end waits for it.
    static constexpr std::size_t PIECE = 64;
    static constexpr auto LAST_PIECE_GRACE = std::chrono::milliseconds(200);

    // True when all the bytes were written; it may block for as long as the far end does not
    // take them (SerialPort::send).
    using Send = std::function<bool(const char* bytes, std::uint32_t count)>;

    // The thread takes no SIGINT or SIGTERM: they go to the waiting loop and cut its wait short.
    explicit Sender(Send send);
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void queue(const char* bytes, std::size_t count);

    // Stops after the piece in flight, if it ends within the grace; true when it did. When it
    // did not, the object must not be destroyed while the write holds the thread.
    bool finish();

    bool failed() const { return failed_; }
    std::size_t backlog();
    std::uint64_t sent() const { return sent_; }
    // Bytes taken from input that did not go out: queued, and the piece in flight, if any.
    std::uint64_t unsent();

  private:
    void run();

    Send send_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::string pending_;
    std::size_t inFlight_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};
