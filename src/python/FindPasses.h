// find() over a recording's bytes: the crossings of one series, without Python.
#pragma once

#include <cstdint>
#include <vector>

#include "Measure.h"
#include "RecordingBytes.h"

// The crossings of one series over blocks [first, last] (first <= last < blocks, checked by the
// package) in two passes, each split over a few threads for a long range (the scan is bound by
// memory, which one core does not fill). count() counts the crossings of each piece, so that
// the caller makes its arrays at their size and each piece knows where its rows go, while the
// median interval is found beside it; fill() writes them, each block's header read once.
class FindPasses {
  public:
    // Where fill() writes the rows, count() of each: the time in Unix microseconds.
    struct Columns {
        std::int64_t* block;
        std::int64_t* word;
        std::int64_t* time;
        std::uint16_t* value;
    };

    FindPasses(const RecordingBytes& bytes, unsigned columns, unsigned column, Threshold threshold,
               std::uint64_t first, std::uint64_t last);

    std::uint64_t count();
    void fill(const Columns& out) const;

  private:
    struct Piece {
        std::uint64_t from = 0;
        std::uint64_t to = 0;  // past the last
        std::uint64_t count = 0;
        std::uint64_t at = 0;  // its first row
    };

    std::uint64_t countPiece(const Piece& piece);
    void fillPiece(const Piece& piece, Columns out) const;

    RecordingBytes bytes_;
    unsigned columns_;
    unsigned column_;
    CrossingBound bound_;
    std::uint64_t first_;
    std::vector<Piece> pieces_;
    // Which blocks hold a crossing, so that the second pass reads only those (a byte each: the
    // pieces write theirs at once).
    std::vector<std::uint8_t> crossingBlocks_;
    std::int64_t median_ = 0;
};
