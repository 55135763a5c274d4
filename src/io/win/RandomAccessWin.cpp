#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "RandomAccess.h"
#include "WindowsApi.h"

namespace io {

int openForReading(const std::string& path) {
    return _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// An open here does not wait for a pipe's writer.
int openForReadingWithoutWaiting(const std::string& path) {
    return openForReading(path);
}

std::int64_t regularFileSize(int fd) {
    struct _stat64 st {};
    if (_fstat64(fd, &st) != 0) {
        return -1;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        errno = (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
        return -1;
    }
    return static_cast<std::int64_t>(st.st_size);
}

bool readAt(int fd, std::uint64_t offset, void* bytes, std::size_t n) {
    auto* p = static_cast<char*>(bytes);
    while (n > 0) {
        // A read with its own offset: the handle's position is not shared state to guard.
        const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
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
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// No file is mapped here: the caller reads instead.
bool MappedView::map(int, std::uint64_t, std::size_t) {
    unmap();
    return false;
}

void MappedView::adviseSequential() const {}

void MappedView::unmap() {
    data_ = nullptr;
    length_ = 0;
}

}  // namespace io
