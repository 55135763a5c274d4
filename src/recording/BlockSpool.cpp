/*
 * Collects a stream's blocks in memory and writes them in large pieces to a temporary file, by
 * calls to create, add, finish and release in that order; an error, once set, stays.
 */
#include "BlockSpool.h"

#include <cerrno>

#include "FileIo.h"

BlockSpool::~BlockSpool() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool BlockSpool::create() {
    file_ = io::openTemporary(folder_);
    if (file_ == nullptr) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    // Blocks go out in large pieces from buffer_, and the reader reads large pieces too.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    buffer_ = std::make_unique<std::uint8_t[]>(BUFFER_BLOCKS * BLOCK_SIZE);
    return true;
}

bool BlockSpool::flush() {
    errno = 0;
    if (held_ > 0 && std::fwrite(buffer_.get(), BLOCK_SIZE, held_, file_) != held_) {
        error_ = errno != 0 ? errno : EIO;
    }
    // Emptied even after a failed write, so finish does not write the same blocks again.
    held_ = 0;
    return error_ == 0;
}

bool BlockSpool::finish() {
    if (!flush()) {
        return false;
    }
    errno = 0;
    if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
        error_ = errno != 0 ? errno : EIO;
    }
    return error_ == 0;
}

std::FILE* BlockSpool::release() {
    std::FILE* file = file_;
    // The caller now owns the file, and the destructor leaves it open.
    file_ = nullptr;
    return file;
}
