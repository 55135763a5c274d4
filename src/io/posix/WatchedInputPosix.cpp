/*
 * Takes input from a descriptor one chunk at a time for a caller that does its own waiting, then
 * reports how much was left. Once a read moves the phase from Open to Ended or Failed, waitable
 * offers nothing more to wait on and leftUnread returns at once.
 */
#include <cerrno>
#include <chrono>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "WatchedInput.h"

namespace io {

namespace {

constexpr std::size_t INPUT_CHUNK = 4096;
constexpr int DRAIN_GAP_MS = 10;
constexpr auto DRAIN_LIMIT = std::chrono::milliseconds(100);

enum class Phase { Open, Ended, Failed };

}  // namespace

struct WatchedInput::State {
    int fd;
    Phase phase = Phase::Open;
};

WatchedInput::WatchedInput(int fd) : state_(std::make_shared<State>(State{fd})) {}

WatchedInput::~WatchedInput() = default;

// Without room the descriptor is held back, so the bytes stay with the system until the caller can
// take them.
Waitable WatchedInput::waitable(bool room) const {
    return room && state_->phase == Phase::Open ? state_->fd : NOT_WAITABLE;
}

bool WatchedInput::failed() const {
    return state_->phase == Phase::Failed;
}

// One read, after a wait found the input ready.
void WatchedInput::read(std::string* into) {
    char chunk[INPUT_CHUNK];
    const ssize_t n = ::read(state_->fd, chunk, sizeof chunk);
    if (n > 0) {
        into->append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
        state_->phase = Phase::Ended;
    } else if (errno != EINTR && errno != EAGAIN) {
        // An interrupted or unready read leaves the phase Open, to be tried after the next wait.
        state_->phase = Phase::Failed;
    }
}

Unread WatchedInput::leftUnread() {
    const int fd = state_->fd;
    if (state_->phase != Phase::Open) {
        return {};
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            // At position 4096 of 10000 bytes, 5904 are left; a position past the end gives 0
            // instead of wrapping.
            return {at < st.st_size ? static_cast<std::uint64_t>(st.st_size - at) : 0, true};
        }
    }
    Unread unread{0, false};
    const auto until = std::chrono::steady_clock::now() + DRAIN_LIMIT;
    char chunk[1 << 16];
    // Counting here consumes the bytes. It stops at the end of input, after 10 ms of silence, on
    // an error or after about 100 ms; only the end of input makes the count exact.
    while (std::chrono::steady_clock::now() < until) {
        // A writer that was held up by the full pipe gets a moment to go on.
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, DRAIN_GAP_MS);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return unread;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            unread.bytes += static_cast<std::uint64_t>(n);
        } else if (n == 0) {
            unread.exact = true;
            return unread;
        } else if (errno != EINTR) {
            return unread;
        }
    }
    return unread;
}

}  // namespace io
