/*
 * Holds an exclusive lock on a file's first byte until unlock or destruction. The open handle is
 * kept in handle_ while the lock is held, and lock releases an earlier one before it tries. A
 * failed attempt leaves an errno value in error_.
 */
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "FileLock.h"
#include "WinErrors.h"
#include "WindowsApi.h"

namespace io {

FileLock::~FileLock() {
    unlock();
}

bool FileLock::lock(const std::string& path, unsigned waitMs) {
    unlock();
    error_ = 0;
    // A missing file is created, and stays after unlock or a failed attempt.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error_ = errorOfLastCall();
        return false;
    }
    // Polled, as on POSIX, so that a stalled holder keeps no one waiting past the bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            handle_ = reinterpret_cast<std::intptr_t>(file);
            return true;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION) {
            error_ = errorOfLastCall();
            break;
        }
        // Tested after an attempt, so a wait of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = ETIMEDOUT;
            break;
        }
        std::this_thread::sleep_for(pause);
        // Sleeps run 200, 400, 800, 1600, 3200, 6400, then 10000 microseconds each.
        pause = std::min(pause * 2, std::chrono::microseconds(10'000));
    }
    CloseHandle(file);
    return false;
}

void FileLock::unlock() {
    if (handle_ == NONE) {
        return;
    }
    const auto file = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at{};
    // The range must match the one locked: one byte at offset 0.
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
    handle_ = NONE;
}

}  // namespace io
