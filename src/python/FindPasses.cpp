#include "FindPasses.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "Analysis.h"
#include "BlockStamps.h"
#include "SampleBlock.h"
#include "Threads.h"
#include "TimeText.h"

namespace {

// The last sample of the series in blocks [from, to), -1 where they hold none.
std::int32_t sampleBefore(const RecordingBytes& bytes, unsigned columns, unsigned column,
                          std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t b = to; b-- > from;) {
        const std::uint8_t* block = bytes.block(b).data();
        const std::size_t words = std::min<std::size_t>(decodeCount(block), DATA_WORDS);
        if (words > column) {
            return decodeWord(block, column + (words - 1 - column) / columns * columns);
        }
    }
    return -1;
}

// Where the samples of block b lie in time, as wordStamp places them: row i of `lines` at
// stamp + i * spread / lines, here i * q + (i * r) / lines, that division by a multiply
// (i * r < 2^16, lines <= 250).
struct RowTimes {
    std::int64_t base;  // Unix microseconds
    std::uint64_t q;
    std::uint64_t r;
    std::uint64_t inverse;

    std::int64_t at(std::uint64_t i) const {
        return base + static_cast<std::int64_t>(i * q + ((i * r * inverse) >> 24));
    }
};

RowTimes rowTimes(const RecordingBytes& bytes, std::uint64_t b, unsigned columns,
                  std::int64_t median) {
    const std::uint8_t* block = bytes.block(b).data();
    const std::int64_t stamp = stampAt(block);
    std::optional<std::int64_t> next;
    if (b + 1 < bytes.blocks()) {
        next = stampAt(bytes.block(b + 1).data()) - stamp;
    }
    const std::size_t used = std::min<std::size_t>(decodeCount(block), DATA_WORDS);
    const auto lines = static_cast<std::uint64_t>((used + columns - 1) / columns);
    const auto spread = static_cast<std::uint64_t>(sampleSpread(next, median));
    return {unixMicros(stamp), spread / lines, spread % lines,
            ((std::uint64_t{1} << 24) + lines - 1) / lines};
}

}  // namespace

FindPasses::FindPasses(const RecordingBytes& bytes, unsigned columns, unsigned column,
                       Threshold threshold, std::uint64_t first, std::uint64_t last)
    : bytes_(bytes),
      columns_(columns),
      column_(column),
      bound_(crossingBound(threshold)),
      first_(first),
      crossingBlocks_(static_cast<std::size_t>(last - first + 1)) {
    constexpr std::uint64_t PIECE_MIN = 1 << 13;  // blocks: below this a thread costs more
    const std::uint64_t span = last - first + 1;
    const auto pieces = static_cast<unsigned>(std::clamp<std::uint64_t>(
        span / PIECE_MIN, 1, std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
    pieces_.resize(pieces);
    for (unsigned i = 0; i < pieces; ++i) {
        pieces_[i].from = first + span * i / pieces;
        pieces_[i].to = first + span * (i + 1) / pieces;
    }
}

std::uint64_t FindPasses::count() {
    const auto pieces = static_cast<unsigned>(pieces_.size());
    // The median as one more piece of work, beside the count, where there are pieces.
    onThreads(pieces > 1 ? pieces + 1 : 1, [&](unsigned i) {
        if (i == pieces) {
            median_ = medianInterval(bytes_);
            return;
        }
        pieces_[i].count = countPiece(pieces_[i]);
    });
    std::uint64_t count = 0;
    for (Piece& p : pieces_) {
        p.at = count;
        count += p.count;
    }
    if (pieces == 1 && count > 0) {
        median_ = medianInterval(bytes_);
    }
    return count;
}

std::uint64_t FindPasses::countPiece(const Piece& piece) {
    std::int32_t previous = sampleBefore(bytes_, columns_, column_, first_, piece.from);
    std::uint64_t n = 0;
    for (std::uint64_t b = piece.from; b < piece.to; ++b) {
        const std::size_t k =
            crossingRows(bytes_.block(b).data(), columns_, column_, bound_, previous, nullptr);
        crossingBlocks_[static_cast<std::size_t>(b - first_)] = k != 0 ? 1 : 0;
        n += k;
    }
    return n;
}

void FindPasses::fill(const Columns& out) const {
    onThreads(static_cast<unsigned>(pieces_.size()),
              [&](unsigned p) { fillPiece(pieces_[p], out); });
}

void FindPasses::fillPiece(const Piece& piece, Columns out) const {
    std::int32_t previous = sampleBefore(bytes_, columns_, column_, first_, piece.from);
    std::uint64_t left = piece.count;
    const auto at = static_cast<std::size_t>(piece.at);
    out = {out.block + at, out.word + at, out.time + at, out.value + at};
    std::uint8_t rows[DATA_WORDS];
    std::uint64_t after = piece.from;  // `previous` is the sample before this block
    for (std::uint64_t b = piece.from; b < piece.to && left > 0; ++b) {
        // Only the blocks the count found crossings in, the sample before them found again
        // where blocks were passed over.
        if (!crossingBlocks_[static_cast<std::size_t>(b - first_)]) {
            continue;
        }
        if (after != b) {
            const std::int32_t between = sampleBefore(bytes_, columns_, column_, after, b);
            previous = between >= 0 ? between : previous;
        }
        after = b + 1;
        const std::uint8_t* block = bytes_.block(b).data();
        // At most the room counted, should the bytes have changed since.
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(
            left, crossingRows(block, columns_, column_, bound_, previous, rows)));
        if (k == 0) {
            continue;
        }
        left -= k;
        const RowTimes times = rowTimes(bytes_, b, columns_, median_);
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t word = column_ + std::size_t{rows[j]} * columns_;
            out.block[j] = static_cast<std::int64_t>(b);
            out.word[j] = static_cast<std::int64_t>(word);
            out.time[j] = times.at(rows[j]);
            out.value[j] = decodeWord(block, word);
        }
        out = {out.block + k, out.word + k, out.time + k, out.value + k};
    }
    // Rows left unfilled where the bytes changed between the passes: the check after reports
    // a file that shrank; zeros rather than what the memory held.
    std::fill(out.block, out.block + left, 0);
    std::fill(out.word, out.word + left, 0);
    std::fill(out.time, out.time + left, 0);
    std::fill(out.value, out.value + left, 0);
}
