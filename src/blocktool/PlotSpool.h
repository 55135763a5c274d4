// A temporary file that keeps the blocks of standard input for a second pass over them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

#include "SampleBlock.h"

class BlockSpool {
  public:
    BlockSpool() = default;
    ~BlockSpool();
    BlockSpool(const BlockSpool&) = delete;
    BlockSpool& operator=(const BlockSpool&) = delete;

    // Creates the file, removed when closed. False with error() set.
    bool create();
    // Keeps a block's bytes as read; a write failure is remembered in error().
    void add(std::span<const std::uint8_t, BLOCK_SIZE> bytes);
    // Writes what is held and rewinds; then release() hands the file over for reading.
    bool finish();
    std::FILE* release();

    int error() const { return error_; }

  private:
    void flush();

    static constexpr std::size_t BUFFER_BLOCKS = 128;
    std::FILE* file_ = nullptr;
    int error_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t held_ = 0;
};
