/*
 * Moves queued bytes to the port on a separate thread, one piece at a time. The mutex guards the
 * queue, the in-flight count and the stop and finish flags, while failed_ and sent_ are atomic so
 * that they can be read without it.
 */
#include "Sender.h"

#include <algorithm>
#include <utility>

#include "StopSignals.h"

Sender::Sender(Send send) : send_(std::move(send)) {
    // Started in the body, once every member the thread uses has been constructed.
    thread_ = io::threadWithoutStopSignals([this] { run(); });
}

Sender::~Sender() {
    // After a finish() that returned true the thread is already joined and nothing is left to do.
    if (thread_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
}

void Sender::queue(const char* bytes, std::size_t count) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        pending_.append(bytes, count);
    }
    wake_.notify_one();
}

bool Sender::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before waiting, so a thread that finished earlier is not missed.
    const bool ended = done_.wait_for(lock, LAST_PIECE_GRACE, [this] { return finished_; });
    lock.unlock();
    if (ended) {
        thread_.join();
    }
    return ended;
}

std::size_t Sender::backlog() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

std::uint64_t Sender::unsent() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size() + inFlight_;
}

void Sender::run() {
    std::string piece;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        // Stopping wins over queued bytes: they stay in pending_ and are reported by unsent().
        if (stopping_ || failed_) {
            break;
        }
        // 150 queued bytes go out as 64, 64 and 22.
        const std::size_t n = std::min(pending_.size(), PIECE);
        piece.assign(pending_, 0, n);
        pending_.erase(0, n);
        inFlight_ = n;
        // The lock is released during the write, which may block; otherwise queue(), backlog() and
        // finish() would block with it.
        lock.unlock();
        const bool ok = send_(piece.data(), static_cast<std::uint32_t>(n));
        lock.lock();
        if (!ok) {
            // The piece stays counted as unsent.
            failed_ = true;
            break;
        }
        inFlight_ = 0;
        sent_ += n;
    }
    finished_ = true;
    done_.notify_all();
}
