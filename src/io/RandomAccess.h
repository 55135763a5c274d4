// A file read at any position by several threads at once, and mapped windows of it: how the
// viewer reads a recording that it keeps open while serving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace io {

// A descriptor for reading, binary and not inherited by child processes; -1 with errno set.
int openForReading(const std::string& path);
// The same without waiting for a FIFO's writer; a regular file reads the same.
int openForReadingWithoutWaiting(const std::string& path);

// The size of the regular file behind `fd`; -1 with errno set (EISDIR for a folder, EINVAL for
// another kind of file).
std::int64_t regularFileSize(int fd);

// Reads `n` bytes at `offset` without a shared file position, so that threads may read at once.
// False on a short read or an error (errno set for an error).
bool readAt(int fd, std::uint64_t offset, void* bytes, std::size_t n);

// A read-only window of a file in memory: its pages are the system's cache, not copies. Where
// the system maps no files this way (Windows here), map() is false and the caller reads instead.
// A file cut short under a mapping faults when the lost pages are touched: check its size after
// mapping; MappedFileGuard.h keeps the fault from ending the process. The system's own part of
// this file is in posix/ or win/.
class MappedView {
  public:
    MappedView() = default;
    ~MappedView() { unmap(); }
    MappedView(const MappedView&) = delete;
    MappedView& operator=(const MappedView&) = delete;

    bool map(int fd, std::uint64_t offset, std::size_t length);
    void unmap();
    // Tells the system the window is read from start to end, so it reads ahead.
    void adviseSequential() const;
    const std::uint8_t* data() const { return data_; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace io
