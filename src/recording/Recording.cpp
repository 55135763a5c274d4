#include "Recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <utility>

#include <sys/stat.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// What the stream reads from: a folder (which cannot be read as a recording), or a regular file
// whose size is known in advance (0 for a pipe, a terminal, a device).
struct InputKind {
    bool folder = false;
    std::uint64_t regularSize = 0;
};

InputKind inspect(std::FILE* file) {
#ifdef _WIN32
    struct _stat64 info;
    if (_fstat64(_fileno(file), &info) != 0) {
        return {};
    }
    const bool folder = (info.st_mode & _S_IFDIR) != 0;
    const bool regular = (info.st_mode & _S_IFREG) != 0;
#else
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
        return {};
    }
    const bool folder = S_ISDIR(info.st_mode);
    const bool regular = S_ISREG(info.st_mode);
#endif
    return {folder, regular ? static_cast<std::uint64_t>(info.st_size) : 0};
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace

RecordingReader::~RecordingReader() {
    if (ownsFile_ && file_ != nullptr) {
        std::fclose(file_);
    }
    delete[] buffer_;
}

bool RecordingReader::open(const std::string& path) {
    if (path == STDIN_NAME) {
        displayName_ = "standard input";
        file_ = stdin;
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        displayName_ = path;
        errno = 0;
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) {
            error_ = errno != 0 ? errno : ENOENT;
            return false;
        }
        ownsFile_ = true;
    }
    return start(true);
}

bool RecordingReader::adopt(std::FILE* file, std::string displayName) {
    displayName_ = std::move(displayName);
    file_ = file;
    ownsFile_ = true;
    return start(false);
}

bool RecordingReader::start(bool unbuffer) {
    const InputKind kind = inspect(file_);
    if (kind.folder) {
        error_ = EISDIR;
        return false;
    }
    knownSize_ = kind.regularSize;
    seekable_ = knownSize_ > 0;
    // Reads go straight into the chunk buffer, so the stream's own buffer would be a second copy.
    if (unbuffer) {
        std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    buffer_ = new std::uint8_t[CHUNK_BLOCKS * BLOCK_SIZE];
    return true;
}

bool RecordingReader::fill() {
    // Keeps the bytes of a piece of a block that the last read ended inside.
    const std::size_t kept = end_ - begin_;
    std::memmove(buffer_, buffer_ + begin_, kept);
    begin_ = 0;
    end_ = kept;
    const std::size_t capacity = CHUNK_BLOCKS * BLOCK_SIZE;
    while (end_ < capacity && !atEnd_) {
        errno = 0;
        const std::size_t got = std::fread(buffer_ + end_, 1, capacity - end_, file_);
        end_ += got;
        bytes_ += got;
        if (got == 0 || std::feof(file_) || std::ferror(file_)) {
            if (std::ferror(file_)) {
                error_ = errno != 0 ? errno : EIO;
            }
            atEnd_ = true;
        }
    }
    if (atEnd_ && end_ < BLOCK_SIZE) {
        trailing_ = end_;
    }
    return end_ >= BLOCK_SIZE;
}

bool RecordingReader::next(SampleBlock& block) {
    return advance(block, true);
}

bool RecordingReader::nextHeader(SampleBlock& block) {
    return advance(block, false);
}

bool RecordingReader::advance(SampleBlock& block, bool withData) {
    if (file_ == nullptr || failed()) {
        return false;
    }
    if (end_ - begin_ < BLOCK_SIZE && !fill()) {
        return false;
    }
    const std::span<const std::uint8_t, BLOCK_SIZE> bytes(buffer_ + begin_, BLOCK_SIZE);
    if (withData) {
        block = decodeBlock(bytes);
    } else {
        decodeHeader(bytes, block);
    }
    begin_ += BLOCK_SIZE;
    ++position_;
    return true;
}

bool RecordingReader::skipTo(std::uint64_t index) {
    if (file_ == nullptr || failed()) {
        return false;
    }
    if (index <= position_) {
        return true;
    }
    // Blocks already in the buffer are passed over first.
    const std::uint64_t buffered = (end_ - begin_) / BLOCK_SIZE;
    const std::uint64_t inBuffer = std::min(buffered, index - position_);
    begin_ += static_cast<std::size_t>(inBuffer) * BLOCK_SIZE;
    position_ += inBuffer;
    if (position_ == index) {
        return true;
    }
    if (seekable_ && begin_ == end_) {
        const std::uint64_t offset = index * BLOCK_SIZE;
        if (offset + BLOCK_SIZE <= knownSize_ && seekTo(file_, offset)) {
            position_ = index;
            bytes_ = offset;
            return true;
        }
    }
    SampleBlock ignored;
    while (position_ < index) {
        if (!next(ignored)) {
            return false;
        }
    }
    return true;
}
