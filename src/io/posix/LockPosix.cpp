#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "FileLock.h"

namespace io {

FileLock::~FileLock() {
    unlock();
}

bool FileLock::lock(const std::string& path, unsigned waitMs) {
    unlock();
    error_ = 0;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    // Polled rather than blocking, so that a holder that stalls cannot keep this waiting past
    // its bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error_ = errno;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = ETIMEDOUT;
            break;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10'000));
    }
    ::close(fd);
    return false;
}

void FileLock::unlock() {
    if (handle_ == NONE) {
        return;
    }
    // Closing the descriptor lets go of the lock.
    ::close(static_cast<int>(handle_));
    handle_ = NONE;
}

}  // namespace io
