#include "BlockFile.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>

#include "FileIo.h"
#include "MappedFileGuard.h"

namespace {

// Hands a mapped run to `visit`; false where the file was cut short under it, which ends the
// visit there. The visitors hold nothing to undo.
bool visitMapped(const std::uint8_t* blocks, std::size_t n,
                 const std::function<void(const std::uint8_t* blocks, std::size_t n)>& visit) {
    auto read = [&] { visit(blocks, n); };
    return io::readMapped(read);
}

}  // namespace

BlockFile::~BlockFile() {
    if (fd_ >= 0) {
        io::closeFile(fd_);
    }
}

bool BlockFile::open(const std::string& path, Fifo fifo) {
    fd_ = fifo == Fifo::NoWait ? io::openForReadingWithoutWaiting(path) : io::openForReading(path);
    return fd_ >= 0 && size() >= 0;
}

bool BlockFile::mapWhole(io::MappedView& view, std::size_t length) const {
    if (!view.map(fd_, 0, length)) {
        return false;
    }
    view.adviseSequential();
    return true;
}

io::FileId BlockFile::identity() const {
    return io::identifyDescriptor(fd_);
}

std::int64_t BlockFile::size() const {
    return io::regularFileSize(fd_);
}

// By the system's own file identity (volume and file index on Windows, where fstat and stat
// disagree on the device).
bool BlockFile::identity(FileIdentity& out) const {
    out.id = io::identifyDescriptor(fd_);
    return out.id.known;
}

bool BlockFile::identityOf(const std::string& path, FileIdentity& out) {
    out.id = io::identify(path);
    return out.id.known;
}

bool BlockFile::readAt(std::uint64_t offset, void* bytes, std::size_t n) const {
    return io::readAt(fd_, offset, bytes, n);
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
    // A window of the file at a time, mapped where the system allows it.
    constexpr std::uint64_t WINDOW = 1 << 15;  // blocks: 16 MiB
    io::MappedView view;
    while (from < to) {
        const std::uint64_t n = std::min(WINDOW, to - from);
        if (!view.map(fd_, from * BLOCK_SIZE, static_cast<std::size_t>(n * BLOCK_SIZE))) {
            break;  // read instead, below
        }
        // A file cut short under the mapping would fault: its size is checked after mapping.
        const std::int64_t now = size();
        if (now < 0 || static_cast<std::uint64_t>(now) < (from + n) * BLOCK_SIZE) {
            const int error = now < 0 ? errno : EIO;
            view.unmap();
            errno = error;
            return false;
        }
        if (!visitMapped(view.data(), static_cast<std::size_t>(n), visit)) {
            view.unmap();
            errno = EIO;
            return false;
        }
        from += n;
    }
    view.unmap();
    if (from >= to) {
        return true;
    }
    constexpr std::uint64_t CHUNK = 256;
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(CHUNK * BLOCK_SIZE);
    for (std::uint64_t at = from; at < to;) {
        const std::uint64_t n = std::min(CHUNK, to - at);
        if (!readAt(at * BLOCK_SIZE, buffer.get(), static_cast<std::size_t>(n * BLOCK_SIZE))) {
            if (errno == 0) {
                errno = EIO;
            }
            return false;
        }
        visit(buffer.get(), static_cast<std::size_t>(n));
        at += n;
    }
    return true;
}
