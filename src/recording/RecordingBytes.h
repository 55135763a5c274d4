// A recording held in memory, a mapped file or a buffer, read in place: the passes the Python
// package makes over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Analysis.h"
#include "CsvRows.h"
#include "SampleBlock.h"

// Where csvColumns puts the rows: each column `rows` long, the word columns one after another.
struct CsvColumns {
    std::uint64_t rows = 0;
    std::uint16_t* values = nullptr;  // the words, 0 in an empty field
    bool* missing = nullptr;          // true for an empty field
    std::int64_t* blocks = nullptr;   // the block of each row
    std::int64_t* index = nullptr;    // the row's index within its block
    std::int64_t* stamps = nullptr;   // the block's stamp (blockStamp64)
};

class RecordingBytes {
  public:
    RecordingBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t size() const { return size_; }
    std::uint64_t blocks() const { return size_ / BLOCK_SIZE; }
    std::uint64_t trailingBytes() const { return size_ % BLOCK_SIZE; }
    std::span<const std::uint8_t, BLOCK_SIZE> block(std::uint64_t index) const {
        return std::span<const std::uint8_t, BLOCK_SIZE>(data_ + index * BLOCK_SIZE, BLOCK_SIZE);
    }

    // The stamp of every block, blocks() of them.
    void stamps(std::int64_t* out) const;
    // Adds every block to `analysis` (headers only) and returns what it found.
    RecordingStats analyse(RecordingAnalysis& analysis) const;

    // The CSV rows of blocks [first, last] (as far as there are blocks).
    std::uint64_t csvRowCount(const CsvRows& layout, std::uint64_t first, std::uint64_t last) const;
    // Fills `out` with those rows, at most out.rows of them; true when a field is empty.
    bool csvColumns(const CsvRows& layout, std::uint64_t first, std::uint64_t last,
                    const CsvColumns& out) const;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};
