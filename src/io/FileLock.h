// An exclusive lock between processes, held on a lock file of its own beside what it guards:
// flock on POSIX, LockFileEx on Windows. The lock file stays when unlocked, since removing it
// would let a second process lock a new file while a third still holds the old one.
#pragma once

#include <cstdint>
#include <string>

namespace io {

class FileLock {
  public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens `path` (creating it) and takes the lock, waiting at most `waitMs` milliseconds for
    // another holder to let go. False with error() set: ETIMEDOUT when still held then, else why
    // the file could not be opened or locked (EACCES, EROFS: a folder the caller cannot write).
    bool lock(const std::string& path, unsigned waitMs);
    // Lets go; also done by the destructor.
    void unlock();
    bool locked() const { return handle_ != NONE; }
    int error() const { return error_; }

  private:
    static constexpr std::intptr_t NONE = -1;
    std::intptr_t handle_ = NONE;  // a descriptor, or a HANDLE on Windows
    int error_ = 0;
};

}  // namespace io
