#include "Recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "FileIo.h"

RecordingReader::~RecordingReader() {
    if (ownsFile_ && file_ != nullptr) {
        std::fclose(file_);
    }
}

bool RecordingReader::open(const std::string& path) {
    if (path == STDIN_NAME) {
        displayName_ = "standard input";
        file_ = stdin;
        io::setBinary(stdin);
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
    const io::FileInfo kind = io::inspect(file_);
    if (kind.folder) {
        error_ = EISDIR;
        return false;
    }
    // Reads go straight into the chunk buffer, so the stream's own buffer would be a second copy.
    // (Before anything else is done with the stream, as setvbuf must be.)
    if (unbuffer) {
        std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    // A regular file is read from where the stream stands (standard input may have been read
    // into already), so its blocks are counted from there.
    if (kind.regular) {
        const std::optional<std::uint64_t> at = io::tell(file_);
        rewindable_ = at.has_value();
        startOffset_ = at.value_or(0);
        knownSize_ = kind.size > startOffset_ ? kind.size - startOffset_ : 0;
    }
    seekable_ = knownSize_ > 0;
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(CHUNK_BLOCKS * BLOCK_SIZE);
    return true;
}

bool RecordingReader::fill() {
    // Keeps the bytes of a piece of a block that the last read ended inside.
    const std::size_t kept = end_ - begin_;
    std::memmove(buffer_.get(), buffer_.get() + begin_, kept);
    begin_ = 0;
    end_ = kept;
    const std::size_t capacity = CHUNK_BLOCKS * BLOCK_SIZE;
    while (end_ < capacity && !atEnd_) {
        errno = 0;
        const std::size_t got = std::fread(buffer_.get() + end_, 1, capacity - end_, file_);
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
    const std::span<const std::uint8_t, BLOCK_SIZE> bytes(buffer_.get() + begin_, BLOCK_SIZE);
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
        // Beyond the blocks the file had when opened, the reads below go on from its end (it
        // may have grown); the index is compared before it is multiplied, so no offset wraps.
        const std::uint64_t whole = knownSize_ / BLOCK_SIZE;
        const std::uint64_t target = std::min(index, whole);
        const std::uint64_t offset = target * BLOCK_SIZE;
        if (target > position_ && io::seek(file_, startOffset_ + offset)) {
            position_ = target;
            bytes_ = offset;
            if (position_ == index) {
                return true;
            }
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

bool RecordingReader::rewind() {
    if (file_ == nullptr || !rewindable_ || !io::seek(file_, startOffset_)) {
        if (error_ == 0) {
            error_ = errno != 0 ? errno : ESPIPE;
        }
        return false;
    }
    error_ = 0;
    atEnd_ = false;
    position_ = 0;
    bytes_ = 0;
    trailing_ = 0;
    begin_ = 0;
    end_ = 0;
    return true;
}
