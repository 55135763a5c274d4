/*
 * Opens a file for reading, finds its size, and then either copies ranges out of it or maps them.
 * The functions share no state beyond the descriptor the caller passes in, which none of them
 * closes. Each read carries its own offset, so threads need no lock around a seek. On Windows
 * map() returns false for every request, which leaves readAt as the way to the bytes.
 */
#include "RandomAccess.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "WindowsApi.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace io {

int openForReading(const std::string& path) {
#ifdef _WIN32
    return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

std::int64_t regularFileSize(int fd) {
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) {
        return -1;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        errno = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
        return -1;
    }
#else
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        // fstat succeeded, so errno holds no reason yet and is set by hand.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
#endif
    return static_cast<std::int64_t>(st.st_size);
}

bool readAt(int fd, std::uint64_t offset, void* bytes, std::size_t n) {
    auto* p = static_cast<char*>(bytes);
    while (n > 0) {
#ifdef _WIN32
        // A read with its own offset: the handle's position is not shared state to guard.
        const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        // The offset is split into 32-bit halves: 0x100000010 gives OffsetHigh 1 and Offset 0x10.
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        if (handle == INVALID_HANDLE_VALUE || !ReadFile(handle, p, want, &got, &at)) {
            if (handle == INVALID_HANDLE_VALUE || GetLastError() != ERROR_HANDLE_EOF) {
                errno = EIO;
            }
            return false;
        }
        if (got == 0) {
            return false;
        }
#else
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended before `n` bytes came. errno is left untouched then, so a
        // caller that tells the two failures apart clears it beforehand.
        if (got <= 0) {
            return false;
        }
#endif
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool MappedView::map([[maybe_unused]] int fd, [[maybe_unused]] std::uint64_t offset,
                     [[maybe_unused]] std::size_t length) {
    // The old window goes first, so a failed map() leaves the view empty.
    unmap();
#ifdef _WIN32
    return false;
#else
    // Without MAP_POPULATE: faulting the pages in as they are read costs less than mapping
    // them all first (measured with bench/view_bench.py).
    void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    // mmap refuses a zero length and an offset that is not a multiple of the page size.
    if (map == MAP_FAILED) {
        return false;
    }
    data_ = static_cast<const std::uint8_t*>(map);
    length_ = length;
    return true;
#endif
}

void MappedView::unmap() {
#ifndef _WIN32
    if (data_ != nullptr) {
        munmap(const_cast<std::uint8_t*>(data_), length_);
    }
#endif
    data_ = nullptr;
    length_ = 0;
}

}  // namespace io
