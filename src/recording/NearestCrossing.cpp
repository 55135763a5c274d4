#include "NearestCrossing.h"

#include <vector>

#include "Summary.h"

namespace {

// Blocks a read, 512 KiB: chunks are the summary's word buckets, so that the bounds it hands
// over for a chunk are exact.
constexpr std::uint64_t FIND_CHUNK = std::uint64_t{1} << Summary::WORD_SHIFT;

// What the bounds tell of a run of blocks: nothing, that it holds no sample of the series, or
// that its samples all lie on one side of the level, so that none but the first can cross.
enum class Side { Unknown, Empty, One };

// One search from the sample at (fromBlock, fromWord), either way.
class NearestSearch {
  public:
    NearestSearch(const BlockScan& scan, std::uint64_t blocks, unsigned columns, unsigned column,
                  Threshold threshold, std::uint64_t fromBlock, std::uint64_t fromWord,
                  const SeriesBounds& bounds)
        : scan_(scan),
          bounds_(bounds),
          blocks_(blocks),
          columns_(columns),
          column_(column),
          threshold_(threshold),
          fromBlock_(fromBlock),
          fromWord_(fromWord) {}

    bool forward(std::optional<Crossing>& out);
    bool backward(std::optional<Crossing>& out);

  private:
    // After (fromBlock, fromWord) in file order.
    bool after(std::uint64_t block, std::uint64_t word) const {
        return block > fromBlock_ || (block == fromBlock_ && word > fromWord_);
    }
    bool holds(const std::uint8_t* bytes) const {
        return std::min<std::size_t>(decodeCount(bytes), DATA_WORDS) > column_;
    }
    // The side of blocks [from, to), and a value of them where they lie on one.
    Side side(std::uint64_t from, std::uint64_t to, std::uint16_t& value) const;

    bool forwardStart(std::uint64_t& start, std::optional<std::uint16_t>& before) const;
    bool lastHolder(std::uint64_t from, std::uint64_t to,
                    std::optional<std::uint64_t>& holder) const;
    bool passForward(std::uint64_t at, std::uint64_t to, CrossingScan& crossings) const;
    bool readForward(std::uint64_t at, std::uint64_t to, CrossingScan& crossings,
                     std::optional<Crossing>& out) const;

    bool beforeStart(const Crossing& c) const {
        return laterIn_ ||
               (!after(c.block, c.word) && !(c.block == fromBlock_ && c.word == fromWord_));
    }
    bool passBackward(std::uint64_t from, std::uint64_t end);
    bool readBackward(std::uint64_t from, std::uint64_t end, std::optional<Crossing>& out);
    bool firstSample(std::uint64_t from, std::uint64_t to, Crossing& c) const;

    const BlockScan& scan_;
    const SeriesBounds& bounds_;
    std::uint64_t blocks_;
    unsigned columns_;
    unsigned column_;
    Threshold threshold_;
    std::uint64_t fromBlock_;
    std::uint64_t fromWord_;
    // Backward: `later_` is the sample after the one in hand. After a chunk passed over, it holds
    // a value of that chunk and `laterIn_` the chunk, whose first sample it stands for.
    std::optional<Crossing> later_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> laterIn_;
    std::vector<std::uint8_t> chunk_;
};

Side NearestSearch::side(std::uint64_t from, std::uint64_t to, std::uint16_t& value) const {
    const auto b = bounds_ ? bounds_(from, to) : std::nullopt;
    if (!b) {
        return Side::Unknown;
    }
    if (b->first > b->second) {
        return Side::Empty;
    }
    value = b->first;
    return threshold_.oneSide(b->first, b->second) ? Side::One : Side::Unknown;
}

// Where a forward search starts: the last block before fromBlock that holds a sample of the
// series, which gives the sample before fromBlock's first. Where bounds tell that the blocks
// before lie on one side, a value of them (`before`) stands for it.
bool NearestSearch::forwardStart(std::uint64_t& start, std::optional<std::uint16_t>& before) const {
    start = fromBlock_;
    for (bool found = false; start > 0 && !found && !before;) {
        const std::uint64_t from = (start - 1) / FIND_CHUNK * FIND_CHUNK;
        std::uint16_t value = 0;
        const Side s = side(from, start, value);
        if (s == Side::Empty) {
            start = from;
            continue;
        }
        if (s == Side::One) {
            before = value;
            continue;
        }
        std::optional<std::uint64_t> holder;
        if (!lastHolder(from, start, holder)) {
            return false;
        }
        found = holder.has_value();
        start = holder.value_or(from);
    }
    return true;
}

// The last of blocks [from, to) that holds a sample of the series, if any.
bool NearestSearch::lastHolder(std::uint64_t from, std::uint64_t to,
                               std::optional<std::uint64_t>& holder) const {
    std::uint64_t index = from;
    return scan_(from, to, [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++index) {
            if (holds(p + i * BLOCK_SIZE)) {
                holder = index;
            }
        }
    });
}

// Whether blocks [at, to) are passed over unread: true where they hold no sample, or lie on one
// side and their first sample does not cross from the one before.
bool NearestSearch::passForward(std::uint64_t at, std::uint64_t to, CrossingScan& crossings) const {
    std::uint16_t value = 0;
    const Side s = side(at, to, value);
    if (s == Side::Empty) {
        return true;
    }
    if (s == Side::One &&
        !(crossings.previous() && threshold_.crosses(*crossings.previous(), value))) {
        crossings.setPrevious(value);
        return true;
    }
    return false;
}

bool NearestSearch::readForward(std::uint64_t at, std::uint64_t to, CrossingScan& crossings,
                                std::optional<Crossing>& out) const {
    bool more = true;
    std::uint64_t index = at;
    return scan_(at, to, [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n && more; ++i, ++index) {
            more = crossings.addBlock(index, p + i * BLOCK_SIZE, [&](const Crossing& c) {
                if (!after(c.block, c.word)) {
                    return true;
                }
                out = c;
                return false;
            });
        }
    });
}

bool NearestSearch::forward(std::optional<Crossing>& out) {
    if (fromBlock_ >= blocks_) {
        return true;
    }
    std::uint64_t start = 0;
    std::optional<std::uint16_t> before;
    if (!forwardStart(start, before)) {
        return false;
    }
    CrossingScan crossings(columns_, column_, threshold_);
    if (before) {
        crossings.setPrevious(*before);
    }
    for (std::uint64_t at = start; at < blocks_ && !out;) {
        const std::uint64_t to = std::min(blocks_, (at / FIND_CHUNK + 1) * FIND_CHUNK);
        if (!passForward(at, to, crossings) && !readForward(at, to, crossings, out)) {
            return false;
        }
        at = to;
    }
    return true;
}

// Whether blocks [from, end) are passed over unread. Only chunks wholly before fromBlock, whose
// samples are all before the start, are: one without a sample of the series, or one on a side
// whose first sample does not cross to the sample after it.
bool NearestSearch::passBackward(std::uint64_t from, std::uint64_t end) {
    std::uint16_t value = 0;
    const Side s = end <= fromBlock_ ? side(from, end, value) : Side::Unknown;
    if (s == Side::Empty) {
        return true;
    }
    if (s == Side::One &&
        !(later_ && beforeStart(*later_) && threshold_.crosses(value, later_->value))) {
        later_ = Crossing{from, 0, value};
        laterIn_ = std::pair(from, end);
        return true;
    }
    return false;
}

// Blocks [from, end) read whole, then their samples from the last to the first.
bool NearestSearch::readBackward(std::uint64_t from, std::uint64_t end,
                                 std::optional<Crossing>& out) {
    chunk_.clear();
    if (!scan_(from, end, [&](const std::uint8_t* p, std::size_t n) {
            chunk_.insert(chunk_.end(), p, p + n * BLOCK_SIZE);
        })) {
        return false;
    }
    for (std::uint64_t b = end; b-- > from && !out;) {
        const std::uint8_t* bytes = chunk_.data() + (b - from) * BLOCK_SIZE;
        const std::size_t words = std::min<std::size_t>(decodeCount(bytes), DATA_WORDS);
        if (words <= column_) {
            continue;
        }
        const std::size_t top = column_ + (words - 1 - column_) / columns_ * columns_;
        for (std::size_t w = top + columns_; w >= column_ + columns_ && !out; w -= columns_) {
            const std::size_t word = w - columns_;
            const std::uint16_t v = decodeWord(bytes, word);
            if (later_ && beforeStart(*later_) && threshold_.crosses(v, later_->value)) {
                out = later_;
                if (laterIn_) {
                    // A chunk passed over: the crossing is at its first sample.
                    Crossing first;
                    if (!firstSample(laterIn_->first, laterIn_->second, first)) {
                        return false;
                    }
                    out = first;
                }
            }
            later_ = Crossing{b, static_cast<std::uint32_t>(word), v};
            laterIn_.reset();
        }
    }
    return true;
}

// The first sample of blocks [from, to), which holds one.
bool NearestSearch::firstSample(std::uint64_t from, std::uint64_t to, Crossing& c) const {
    bool found = false;
    for (std::uint64_t at = from; at < to && !found;) {
        const std::uint64_t stop = std::min(to, at + FIND_CHUNK);
        std::uint64_t index = at;
        if (!scan_(at, stop, [&](const std::uint8_t* p, std::size_t n) {
                for (std::size_t i = 0; i < n && !found; ++i, ++index) {
                    const std::uint8_t* bytes = p + i * BLOCK_SIZE;
                    if (holds(bytes)) {
                        c = Crossing{index, column_, decodeWord(bytes, column_)};
                        found = true;
                    }
                }
            })) {
            return false;
        }
        at = stop;
    }
    return found;
}

bool NearestSearch::backward(std::optional<Crossing>& out) {
    for (std::uint64_t end = std::min(blocks_, fromBlock_ + 1); end > 0 && !out;) {
        const std::uint64_t from = (end - 1) / FIND_CHUNK * FIND_CHUNK;
        if (!passBackward(from, end) && !readBackward(from, end, out)) {
            return false;
        }
        end = from;
    }
    return true;
}

}  // namespace

bool findNearest(const BlockScan& scan, std::uint64_t blocks, unsigned columns, unsigned column,
                 Threshold threshold, std::uint64_t fromBlock, std::uint64_t fromWord, bool forward,
                 std::optional<Crossing>& out, const SeriesBounds& bounds) {
    out.reset();
    if (blocks == 0) {
        return true;
    }
    NearestSearch search(scan, blocks, columns, column, threshold, fromBlock, fromWord, bounds);
    return forward ? search.forward(out) : search.backward(out);
}
