/*
 * Reads fixed-size sample blocks from one regular file, through a descriptor the object holds from
 * open until its destructor. Blocks are addressed by index, so block i starts at byte i *
 * BLOCK_SIZE. Single blocks and headers go through readAt; scan hands a whole range to a callback,
 * from mapped windows where mapping works and from a read buffer otherwise. Failures come back as
 * false or -1, and size sets errno itself when the file is not a regular one.
 */
#include "BlockFile.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <memory>

BlockFile::~BlockFile() {
    if (fd_ >= 0) {
#ifdef _WIN32
        _close(fd_);
#else
        close(fd_);
#endif
    }
}

bool BlockFile::open(const std::string& path) {
#ifdef _WIN32
    fd_ = _open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd_ < 0) {
        return false;
    }
    // A POSIX open of a folder for reading succeeds, so the size query doubles as the check for a
    // regular file. On failure the descriptor stays in fd_ and the destructor closes it.
    if (size() < 0) {
        return false;
    }
    return true;
}

std::int64_t BlockFile::size() const {
#ifdef _WIN32
    struct _stat64 st {};
    if (_fstat64(fd_, &st) != 0) {
        return -1;
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        errno = EISDIR;
        return -1;
    }
#else
    struct stat st {};
    if (fstat(fd_, &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
#endif
    return static_cast<std::int64_t>(st.st_size);
}

bool BlockFile::readAt(std::uint64_t offset, void* bytes, std::size_t n) const {
    auto* p = static_cast<char*>(bytes);
#ifdef _WIN32
    // Seek and read share the descriptor's one position, so they must stay together under the lock
    // when threads share this object. pread in the other branch takes its own offset and needs no
    // lock.
    const std::lock_guard<std::mutex> lock(seekLock_);
    if (_lseeki64(fd_, static_cast<__int64>(offset), SEEK_SET) < 0) {
        return false;
    }
    while (n > 0) {
        const int got = _read(fd_, p, static_cast<unsigned>(n));
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
#else
    while (n > 0) {
        const ssize_t got = pread(fd_, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 is the end of the file: the range is not all there, so the read fails,
        // with errno left as it was.
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
#endif
    return true;
}

bool BlockFile::block(std::uint64_t index, SampleBlock& out) const {
    std::uint8_t bytes[BLOCK_SIZE];
    if (!readAt(index * BLOCK_SIZE, bytes, BLOCK_SIZE)) {
        return false;
    }
    out = decodeBlock(std::span<const std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE));
    return true;
}

bool BlockFile::header(std::uint64_t index, SampleBlock& out) const {
    std::uint8_t bytes[BLOCK_SIZE];
    if (!readAt(index * BLOCK_SIZE, bytes, HEADER_SIZE)) {
        return false;
    }
    decodeHeader(std::span<const std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE), out);
    return true;
}

bool BlockFile::scan(
    std::uint64_t from, std::uint64_t to,
    const std::function<void(const std::uint8_t* blocks, std::size_t n)>& visit) const {
#ifndef _WIN32
    // A window of the file at a time, mapped: its pages are the system's cache, not copies.
    constexpr std::uint64_t WINDOW = 1 << 15;  // blocks: 16 MiB
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t n = std::min(WINDOW, to - at);
        const std::size_t length = static_cast<std::size_t>(n * BLOCK_SIZE);
        // Without MAP_POPULATE: faulting the pages in as they are read costs less than mapping
        // them all first (measured with bench/view_bench.py).
        void* map =
            mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(at * BLOCK_SIZE));
        // An offset that is not a multiple of the page size also ends here: with 4 KiB pages and
        // 512-byte blocks, from = 3 gives byte 1536, and the whole range is then read below.
        if (map == MAP_FAILED) {
            break;  // read instead, below
        }
        // A file cut short under the mapping would fault: its size is checked after mapping.
        const std::int64_t now = size();
        if (now < 0 || static_cast<std::uint64_t>(now) < (at + n) * BLOCK_SIZE) {
            // Kept across munmap, which may set errno itself.
            const int error = now < 0 ? errno : EIO;
            munmap(map, length);
            errno = error;
            return false;
        }
        visit(static_cast<const std::uint8_t*>(map), static_cast<std::size_t>(n));
        munmap(map, length);
        at += n;
        // The read loop below starts at from, so moving it past each finished window keeps a later
        // fallback from visiting blocks twice.
        from = at;
    }
    if (from >= to) {
        return true;
    }
#endif
    constexpr std::uint64_t CHUNK = 256;
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[CHUNK * BLOCK_SIZE]);
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t n = std::min(CHUNK, to - at);
        if (!readAt(at * BLOCK_SIZE, buffer.get(), static_cast<std::size_t>(n * BLOCK_SIZE))) {
            if (errno == 0) {
                errno = EIO;
            }
            return false;
        }
        // The buffer is refilled for the next chunk, so visit must use or copy the bytes before it
        // returns; a mapped window is likewise gone after its call.
        visit(buffer.get(), static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}
