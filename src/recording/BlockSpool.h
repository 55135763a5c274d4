// A temporary file that keeps the blocks of a stream (a pipe, a device) for a second pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "SampleBlock.h"

class BlockSpool {
  public:
    BlockSpool() = default;
    ~BlockSpool();
    BlockSpool(const BlockSpool&) = delete;
    BlockSpool& operator=(const BlockSpool&) = delete;

    // Creates the file (see io::openTemporary for where), removed when closed. False with error()
    // set.
    bool create();
    // Keeps a block's bytes as read. False once a write has failed, from the write that failed.
    bool add(std::span<const std::uint8_t, BLOCK_SIZE> bytes) {
        if (error_ != 0) {
            return false;
        }
        std::memcpy(buffer_.get() + held_ * BLOCK_SIZE, bytes.data(), BLOCK_SIZE);
        return ++held_ < BUFFER_BLOCKS || flush();
    }
    // Writes what is held and rewinds; then release() hands the file over for reading.
    bool finish();
    std::FILE* release();

    int error() const { return error_; }
    // The folder the file is in, for messages.
    const std::string& folder() const { return folder_; }

  private:
    bool flush();

    static constexpr std::size_t BUFFER_BLOCKS = 128;
    std::FILE* file_ = nullptr;
    int error_ = 0;
    std::string folder_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t held_ = 0;
};
