#include "NearestCrossing.h"

#include <vector>

namespace {

// Blocks a read, 512 KiB. Chunks start at its multiples, which are the viewer's summary buckets
// too, so that the bounds it hands over for a chunk are exact.
constexpr std::uint64_t FIND_CHUNK = 1024;

}  // namespace

bool findNearest(const BlockScan& scan, std::uint64_t blocks, unsigned columns, unsigned column,
                 Threshold threshold, std::uint64_t fromBlock, std::uint64_t fromWord, bool forward,
                 std::optional<Crossing>& out, const SeriesBounds& bounds) {
    out.reset();
    if (blocks == 0) {
        return true;
    }
    // After (fromBlock, fromWord) in file order.
    const auto after = [&](std::uint64_t block, std::uint64_t word) {
        return block > fromBlock || (block == fromBlock && word > fromWord);
    };
    // Blocks [from, to) whose samples all lie on one side of the level, so that none but the
    // first can be a crossing: the bounds (nothing where unknown) and the side.
    enum class Side { Unknown, Empty, One };
    const auto side = [&](std::uint64_t from, std::uint64_t to, std::uint16_t& value) {
        const auto b = bounds ? bounds(from, to) : std::nullopt;
        if (!b) {
            return Side::Unknown;
        }
        if (b->first > b->second) {
            return Side::Empty;
        }
        value = b->first;
        return threshold.oneSide(b->first, b->second) ? Side::One : Side::Unknown;
    };
    if (forward) {
        if (fromBlock >= blocks) {
            return true;
        }
        // From the last block before fromBlock that holds a sample of the series: it gives the
        // sample before fromBlock's first. Where bounds tell that the blocks before lie on one
        // side, a value of them stands for it.
        std::uint64_t start = fromBlock;
        std::optional<std::uint16_t> before;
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
            std::uint64_t index = from;
            std::optional<std::uint64_t> holder;
            const bool read = scan(from, start, [&](const std::uint8_t* p, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i, ++index) {
                    if (std::min<std::size_t>(decodeCount(p + i * BLOCK_SIZE), DATA_WORDS) >
                        column) {
                        holder = index;
                    }
                }
            });
            if (!read) {
                return false;
            }
            found = holder.has_value();
            start = holder.value_or(from);
        }
        CrossingScan crossings(columns, column, threshold);
        if (before) {
            crossings.setPrevious(*before);
        }
        for (std::uint64_t at = start; at < blocks && !out;) {
            const std::uint64_t to = std::min(blocks, (at / FIND_CHUNK + 1) * FIND_CHUNK);
            std::uint16_t value = 0;
            const Side s = side(at, to, value);
            // Passed over unless its first sample crosses from the one before.
            if (s == Side::Empty ||
                (s == Side::One &&
                 !(crossings.previous() && threshold.crosses(*crossings.previous(), value)))) {
                if (s == Side::One) {
                    crossings.setPrevious(value);
                }
                at = to;
                continue;
            }
            bool more = true;
            std::uint64_t index = at;
            const bool read = scan(at, to, [&](const std::uint8_t* p, std::size_t n) {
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
            if (!read) {
                return false;
            }
            at = to;
        }
        return true;
    }
    // Backward: each chunk read whole, then its samples from the last to the first; `later` is
    // the sample after the one in hand. After a chunk passed over, `later` holds a value of it
    // and `laterIn` the chunk, whose first sample it stands for.
    std::optional<Crossing> later;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> laterIn;
    const auto beforeStart = [&](const Crossing& c) {
        return laterIn ||
               (!after(c.block, c.word) && !(c.block == fromBlock && c.word == fromWord));
    };
    // The first sample of blocks [from, to), which holds one.
    const auto firstSample = [&](std::uint64_t from, std::uint64_t to, Crossing& c) {
        bool found = false;
        for (std::uint64_t at = from; at < to && !found;) {
            const std::uint64_t stop = std::min(to, at + FIND_CHUNK);
            std::uint64_t index = at;
            if (!scan(at, stop, [&](const std::uint8_t* p, std::size_t n) {
                    for (std::size_t i = 0; i < n && !found; ++i, ++index) {
                        const std::uint8_t* bytes = p + i * BLOCK_SIZE;
                        if (std::min<std::size_t>(decodeCount(bytes), DATA_WORDS) > column) {
                            c = Crossing{index, column, decodeWord(bytes, column)};
                            found = true;
                        }
                    }
                })) {
                return false;
            }
            at = stop;
        }
        return found;
    };
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t end = std::min(blocks, fromBlock + 1); end > 0 && !out;) {
        const std::uint64_t from = (end - 1) / FIND_CHUNK * FIND_CHUNK;
        std::uint16_t value = 0;
        // Only chunks wholly before fromBlock, whose samples are all before the start.
        const Side s = end <= fromBlock ? side(from, end, value) : Side::Unknown;
        if (s == Side::Empty) {
            end = from;
            continue;
        }
        if (s == Side::One &&
            !(later && beforeStart(*later) && threshold.crosses(value, later->value))) {
            later = Crossing{from, 0, value};
            laterIn = std::pair(from, end);
            end = from;
            continue;
        }
        chunk.clear();
        const bool read = scan(from, end, [&](const std::uint8_t* p, std::size_t n) {
            chunk.insert(chunk.end(), p, p + n * BLOCK_SIZE);
        });
        if (!read) {
            return false;
        }
        for (std::uint64_t b = end; b-- > from && !out;) {
            const std::uint8_t* bytes = chunk.data() + (b - from) * BLOCK_SIZE;
            const std::size_t words = std::min<std::size_t>(decodeCount(bytes), DATA_WORDS);
            if (words <= column) {
                continue;
            }
            const std::size_t top = column + (words - 1 - column) / columns * columns;
            for (std::size_t w = top + columns; w >= column + columns && !out; w -= columns) {
                const std::size_t word = w - columns;
                const std::uint16_t v = decodeWord(bytes, word);
                if (later && beforeStart(*later) && threshold.crosses(v, later->value)) {
                    out = later;
                    if (laterIn) {
                        Crossing first;
                        if (!firstSample(laterIn->first, laterIn->second, first)) {
                            return false;
                        }
                        out = first;
                    }
                }
                later = Crossing{b, static_cast<std::uint32_t>(word), v};
                laterIn.reset();
            }
        }
        end = from;
    }
    return true;
}
