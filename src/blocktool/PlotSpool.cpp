#include "PlotSpool.h"

#include <cerrno>
#include <cstring>
#include <span>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// The C runtime's tmpfile puts its file in the root of the drive, where a user may not write;
// this one goes to the user's temporary folder and is deleted when closed ("D").
std::FILE* openTemporaryFile() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    if (n == 0 || n > MAX_PATH || GetTempFileNameW(folder, L"btl", 0, name) == 0) {
        errno = EACCES;
        return nullptr;
    }
    std::FILE* file = _wfopen(name, L"w+bTD");
    if (file == nullptr) {
        DeleteFileW(name);
    }
    return file;
}
#else
std::FILE* openTemporaryFile() {
    return std::tmpfile();
}
#endif

}  // namespace

BlockSpool::~BlockSpool() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool BlockSpool::create() {
    errno = 0;
    file_ = openTemporaryFile();
    if (file_ == nullptr) {
        error_ = errno != 0 ? errno : EIO;
        return false;
    }
    // Blocks go out in large pieces from buffer_, and the reader reads large pieces too.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    buffer_ = std::make_unique<std::uint8_t[]>(BUFFER_BLOCKS * BLOCK_SIZE);
    return true;
}

void BlockSpool::add(std::span<const std::uint8_t, BLOCK_SIZE> bytes) {
    if (error_ != 0) {
        return;
    }
    std::memcpy(buffer_.get() + held_ * BLOCK_SIZE, bytes.data(), BLOCK_SIZE);
    if (++held_ == BUFFER_BLOCKS) {
        flush();
    }
}

void BlockSpool::flush() {
    errno = 0;
    if (held_ > 0 && std::fwrite(buffer_.get(), BLOCK_SIZE, held_, file_) != held_) {
        error_ = errno != 0 ? errno : EIO;
    }
    held_ = 0;
}

bool BlockSpool::finish() {
    flush();
    errno = 0;
    if (error_ == 0 && (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)) {
        error_ = errno != 0 ? errno : EIO;
    }
    return error_ == 0;
}

std::FILE* BlockSpool::release() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
}
