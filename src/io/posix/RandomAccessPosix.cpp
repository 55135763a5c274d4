#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "RandomAccess.h"

namespace io {

int openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int openForReadingWithoutWaiting(const std::string& path) {
    // Not blocking: a FIFO would wait for a writer here. A regular file reads the same.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::int64_t regularFileSize(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool readAt(int fd, std::uint64_t offset, void* bytes, std::size_t n) {
    auto* p = static_cast<char*>(bytes);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool MappedView::map(int fd, std::uint64_t offset, std::size_t length) {
    unmap();
    // Without MAP_POPULATE: faulting the pages in as they are read costs less than mapping
    // them all first (measured with bench/view_bench.py).
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    if (map == MAP_FAILED) {
        return false;
    }
    data_ = static_cast<const std::uint8_t*>(map);
    length_ = length;
    return true;
}

void MappedView::adviseSequential() const {
    if (data_ != nullptr) {
        ::madvise(const_cast<std::uint8_t*>(data_), length_, MADV_SEQUENTIAL);
    }
}

void MappedView::unmap() {
    if (data_ != nullptr) {
        munmap(const_cast<std::uint8_t*>(data_), length_);
    }
    data_ = nullptr;
    length_ = 0;
}

}  // namespace io
