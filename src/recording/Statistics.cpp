#include "Measure.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Json.h"
#include "WideVectors.h"

namespace {

// a * b in full, from 32-bit halves (no compiler's own 128-bit type on every target).
Wide128 multiply(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32;
    const std::uint64_t bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    const std::uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    Wide128 r;
    r.lo = (middle << 32) | (ll & 0xFFFFFFFFu);
    r.hi = hh + (lh >> 32) + (hl >> 32) + (middle >> 32);
    return r;
}

// a - b, for a >= b.
Wide128 subtract(const Wide128& a, const Wide128& b) {
    Wide128 r;
    r.lo = a.lo - b.lo;
    r.hi = a.hi - b.hi - (a.lo < b.lo ? 1 : 0);
    return r;
}

// An unsigned integer of up to 512 bits in 32-bit limbs, least significant first: enough for
// the products below, whose operands come from sums of at most 128 bits.
class Exact {
  public:
    static constexpr std::size_t LIMBS = 16;

    Exact() = default;
    explicit Exact(std::uint64_t v) {
        limb_[0] = static_cast<std::uint32_t>(v);
        limb_[1] = static_cast<std::uint32_t>(v >> 32);
    }
    explicit Exact(const Wide128& v) : Exact(v.lo) {
        limb_[2] = static_cast<std::uint32_t>(v.hi);
        limb_[3] = static_cast<std::uint32_t>(v.hi >> 32);
    }

    Exact operator*(const Exact& o) const {
        Exact r;
        for (std::size_t i = 0; i < LIMBS; ++i) {
            std::uint64_t carry = 0;
            for (std::size_t j = 0; i + j < LIMBS; ++j) {
                const std::uint64_t t =
                    std::uint64_t{limb_[i]} * o.limb_[j] + r.limb_[i + j] + carry;
                r.limb_[i + j] = static_cast<std::uint32_t>(t);
                carry = t >> 32;
            }
        }
        return r;
    }
    // This times 2^k; the caller keeps the result within 512 bits.
    Exact shifted(unsigned k) const {
        Exact r;
        const std::size_t whole = k / 32;
        const unsigned part = k % 32;
        for (std::size_t i = LIMBS; i-- > whole;) {
            std::uint64_t v = std::uint64_t{limb_[i - whole]} << part;
            if (part != 0 && i > whole) {
                v |= limb_[i - whole - 1] >> (32 - part);
            }
            r.limb_[i] = static_cast<std::uint32_t>(v);
        }
        return r;
    }
    int bits() const {
        for (std::size_t i = LIMBS; i-- > 0;) {
            if (limb_[i] != 0) {
                return static_cast<int>(32 * i) + std::bit_width(limb_[i]);
            }
        }
        return 0;
    }
    int compare(const Exact& o) const {
        for (std::size_t i = LIMBS; i-- > 0;) {
            if (limb_[i] != o.limb_[i]) {
                return limb_[i] < o.limb_[i] ? -1 : 1;
            }
        }
        return 0;
    }

  private:
    std::array<std::uint32_t, LIMBS> limb_{};
};

// The sign of a - b 2^shift.
int compareScaled(const Exact& a, const Exact& b, int shift) {
    const int aBits = a.bits() + (shift < 0 ? -shift : 0);
    const int bBits = b.bits() == 0 ? 0 : b.bits() + (shift > 0 ? shift : 0);
    if (aBits != bBits) {
        return aBits < bBits ? -1 : 1;
    }
    return shift >= 0 ? a.compare(b.shifted(static_cast<unsigned>(shift)))
                      : a.shifted(static_cast<unsigned>(-shift)).compare(b);
}

// The double nearest to p / q, or to its square root with `root` (ties to even), from a
// candidate a few units in the last place off: each step compares the exact value with the
// midpoint to the neighbour, itself exact as K 2^e, in integers.
double nearest(const Exact& p, const Exact& q, bool root, double candidate) {
    if (!(candidate > 0) || !std::isfinite(candidate)) {
        return candidate;
    }
    // The sign of value - midpoint(a, b) for adjacent positive doubles a < b.
    const auto versus = [&](double a, double b) {
        int ea = 0;
        int eb = 0;
        const auto ma = static_cast<std::uint64_t>(std::ldexp(std::frexp(a, &ea), 53));
        const auto mb = static_cast<std::uint64_t>(std::ldexp(std::frexp(b, &eb), 53));
        const int e = std::min(ea, eb) - 53;
        // a + b = k 2^e, so the midpoint is k 2^(e - 1); k < 2^55.
        const Exact k(std::uint64_t{(ma << (ea - 53 - e)) + (mb << (eb - 53 - e))});
        // value ? k 2^(e-1): p ? q k 2^(e-1), or for the root p ? q k^2 2^(2e-2).
        return root ? compareScaled(p, q * k * k, 2 * (e - 1)) : compareScaled(p, q * k, e - 1);
    };
    const auto even = [](double v) {
        int e = 0;
        return (static_cast<std::uint64_t>(std::ldexp(std::frexp(v, &e), 53)) & 1) == 0;
    };
    double c = candidate;
    for (;;) {
        const double up = std::nextafter(c, INFINITY);
        const int above = versus(c, up);
        if (above > 0 || (above == 0 && even(up))) {
            c = up;
            continue;
        }
        const double down = std::nextafter(c, 0.0);
        if (down == 0) {
            return c;
        }
        const int below = versus(down, c);
        if (below < 0 || (below == 0 && even(down))) {
            c = down;
            continue;
        }
        return c;
    }
}

}  // namespace

double Wide128::toDouble() const {
    return std::ldexp(static_cast<double>(hi), 64) + static_cast<double>(lo);
}

void SeriesSums::merge(const SeriesSums& other) {
    if (other.n == 0) {
        return;
    }
    n += other.n;
    min = other.min < min ? other.min : min;
    max = other.max > max ? other.max : max;
    sum += other.sum;
    sumSquares.add(other.sumSquares);
}

SeriesStats seriesStats(const SeriesSums& s) {
    SeriesStats r;
    r.n = s.n;
    if (s.n == 0) {
        return r;
    }
    r.min = s.min;
    r.max = s.max;
    const auto n = static_cast<double>(s.n);
    // n * sumSquares - sum^2 >= 0 exactly (Cauchy-Schwarz); n and sum stay below 2^48, so it
    // fits 128 bits. std = sqrt(spread / n^2), rms = sqrt(sumSquares / n): each the double
    // nearest to the exact value, from the double estimate.
    Wide128 scaled = multiply(s.n, s.sumSquares.lo);
    scaled.hi += s.n * s.sumSquares.hi;
    const Wide128 spread = subtract(scaled, multiply(s.sum, s.sum));
    const Exact count(s.n);
    r.mean = nearest(Exact(s.sum), count, false, static_cast<double>(s.sum) / n);
    r.std = nearest(Exact(spread), count * count, true, std::sqrt(spread.toDouble()) / n);
    r.rms = nearest(Exact(s.sumSquares), count, true, std::sqrt(s.sumSquares.toDouble() / n));
    return r;
}

StatsAccumulator::StatsAccumulator() {
    laneMin_.fill(UINT16_MAX);
}

BLOCKDUMP_WIDE_VECTORS
void StatsAccumulator::addBlock(const std::uint8_t* bytes) {
    const std::size_t words = std::min<std::size_t>(decodeCount(bytes), DATA_WORDS);
    const std::uint8_t* data = bytes + HEADER_SIZE;
    const auto lanes = [&](std::size_t count) {
        for (std::size_t w = 0; w < count; ++w) {
            const std::uint16_t v = decodeWordAt(data + 2 * w);
            laneSum_[w] += v;
            laneSquares_[w] += std::uint32_t{v} * v;
            laneMin_[w] = v < laneMin_[w] ? v : laneMin_[w];
            laneMax_[w] = v > laneMax_[w] ? v : laneMax_[w];
        }
    };
    // A full block's fixed count lets the loop become vector code.
    if (words == DATA_WORDS) {
        lanes(DATA_WORDS);
    } else {
        lanes(words);
    }
    ++wordsHistogram_[words];
    ++blocks_;
    // Each block adds below 2^32 to a lane's squares.
    if (++laneBlocks_ == (std::uint64_t{1} << 31)) {
        flush();
    }
}

void StatsAccumulator::flush() const {
    if (laneBlocks_ == 0) {
        return;
    }
    // Word w is in use in every block that uses more than w words.
    std::uint64_t using_ = 0;
    for (std::size_t w = DATA_WORDS; w-- > 0;) {
        using_ += wordsHistogram_[w + 1];
        if (using_ == 0) {
            continue;
        }
        SeriesSums lane;
        lane.n = using_;
        lane.min = laneMin_[w];
        lane.max = laneMax_[w];
        lane.sum = laneSum_[w];
        lane.sumSquares.add(laneSquares_[w]);
        words_[w].merge(lane);
    }
    laneBlocks_ = 0;
    wordsHistogram_.fill(0);
    laneSum_.fill(0);
    laneSquares_.fill(0);
    laneMin_.fill(UINT16_MAX);
    laneMax_.fill(0);
}

void StatsAccumulator::addWordSums(unsigned word, const SeriesSums& sums) {
    words_[word].merge(sums);
}

void StatsAccumulator::merge(const StatsAccumulator& other) {
    other.flush();
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        words_[w].merge(other.words_[w]);
    }
    blocks_ += other.blocks_;
}

std::vector<SeriesSums> StatsAccumulator::series(unsigned columns) const {
    flush();
    std::vector<SeriesSums> out(columns);
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        out[w % columns].merge(words_[w]);
    }
    return out;
}

std::optional<std::string> clipRange(std::uint64_t blocks, std::uint64_t first,
                                     std::uint64_t& last) {
    if (blocks == 0) {
        return std::string("the recording holds no blocks");
    }
    if (first >= blocks) {
        return "first " + std::to_string(first) + " is past the last block, " +
               std::to_string(blocks - 1);
    }
    if (first > last) {
        return "first " + std::to_string(first) + " is greater than last " + std::to_string(last);
    }
    last = std::min(last, blocks - 1);
    return std::nullopt;
}

std::optional<std::string> checkColumn(unsigned columns, std::uint64_t column) {
    if (column >= columns) {
        return "column " + std::to_string(column) + " is not one of the " +
               std::to_string(columns) + " series (0 to " + std::to_string(columns - 1) + ")";
    }
    return std::nullopt;
}

std::string jsonDouble(double v) {
    if (!std::isfinite(v)) {
        return "null";
    }
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

std::string statsJson(const std::string& file, std::uint64_t first, std::uint64_t last,
                      unsigned columns, const std::vector<SeriesSums>& series) {
    std::string j = "{\"file\":" + jsonString(file) + ",\"first\":" + std::to_string(first) +
                    ",\"last\":" + std::to_string(last) +
                    ",\"columns\":" + std::to_string(columns) + ",\"series\":[";
    for (std::size_t c = 0; c < series.size(); ++c) {
        const SeriesStats s = seriesStats(series[c]);
        j += c ? ",{" : "{";
        j += "\"name\":\"v" + std::to_string(c) + "\",\"n\":" + std::to_string(s.n);
        if (s.n == 0) {
            j += ",\"min\":null,\"max\":null,\"mean\":null,\"std\":null,\"rms\":null}";
            continue;
        }
        j += ",\"min\":" + std::to_string(s.min) + ",\"max\":" + std::to_string(s.max);
        j += ",\"mean\":" + jsonDouble(s.mean) + ",\"std\":" + jsonDouble(s.std) +
             ",\"rms\":" + jsonDouble(s.rms) + "}";
    }
    j += "]}\n";
    return j;
}

std::string statsText(const std::string& file, std::uint64_t first, std::uint64_t last,
                      unsigned columns, const std::vector<SeriesSums>& series) {
    char line[256];
    std::string t = "file    " + file + "\n";
    std::snprintf(line, sizeof line, "blocks  %llu to %llu, %u series\n",
                  static_cast<unsigned long long>(first), static_cast<unsigned long long>(last),
                  columns);
    t += line;
    std::snprintf(line, sizeof line, "%-7s %12s %6s %6s %14s %14s %14s\n", "series", "n", "min",
                  "max", "mean", "std", "rms");
    t += line;
    for (std::size_t c = 0; c < series.size(); ++c) {
        const SeriesStats s = seriesStats(series[c]);
        char name[24];
        std::snprintf(name, sizeof name, "v%zu", c);
        if (s.n == 0) {
            std::snprintf(line, sizeof line, "%-7s %12s %6s %6s %14s %14s %14s\n", name, "0", "-",
                          "-", "-", "-", "-");
        } else {
            std::snprintf(line, sizeof line, "%-7s %12llu %6u %6u %14.6f %14.6f %14.6f\n", name,
                          static_cast<unsigned long long>(s.n), s.min, s.max, s.mean, s.std, s.rms);
        }
        t += line;
    }
    return t;
}

std::int64_t wordStamp(std::int64_t stamp, std::uint16_t count, std::optional<std::int64_t> next,
                       std::int64_t medianUs, std::size_t word, unsigned columns) {
    const std::size_t words = std::min<std::size_t>(count, DATA_WORDS);
    const auto rows = static_cast<std::int64_t>((words + columns - 1) / columns);
    if (rows == 0) {
        return stamp;
    }
    const std::int64_t spread =
        sampleSpread(next ? std::optional(*next - stamp) : std::nullopt, medianUs);
    return stamp + static_cast<std::int64_t>(word / columns) * spread / rows;
}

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

std::string crossingJson(const std::optional<Crossing>& c, std::int64_t unixUs) {
    if (!c) {
        return "null\n";
    }
    return "{\"block\":" + std::to_string(c->block) + ",\"word\":" + std::to_string(c->word) +
           ",\"time_us\":" + std::to_string(unixUs) + ",\"value\":" + std::to_string(c->value) +
           "}\n";
}

CrossingBound crossingBound(Threshold threshold) {
    CrossingBound b;
    b.above = threshold.above;
    // Whole samples: v > level is v > floor(level), v < level is v < ceil(level).
    if (threshold.above) {
        const double lo = std::floor(threshold.level);
        b.possible = lo >= 0 && lo < UINT16_MAX;
        b.bound = b.possible ? static_cast<std::uint16_t>(lo) : 0;
    } else {
        const double hi = std::ceil(threshold.level);
        b.possible = hi > 0 && hi <= UINT16_MAX;
        b.bound = b.possible ? static_cast<std::uint16_t>(hi) : 0;
    }
    return b;
}

BLOCKDUMP_WIDE_VECTORS
std::size_t crossingRows(const std::uint8_t* bytes, unsigned columns, unsigned column,
                         const CrossingBound& level, std::int32_t& previous, std::uint8_t* rows) {
    const std::size_t words = std::min<std::size_t>(decodeCount(bytes), DATA_WORDS);
    if (words <= column) {
        return 0;
    }
    const std::size_t n = (words - column - 1) / columns + 1;
    // The series' samples after the one before them, in a row, so that the comparisons below
    // are vector code.
    std::uint16_t x[DATA_WORDS + 1];
    const std::uint8_t* data = bytes + HEADER_SIZE + 2 * std::size_t{column};
    if (columns == 1) {
        for (std::size_t i = 0; i < n; ++i) {
            x[i + 1] = decodeWordAt(data + 2 * i);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            x[i + 1] = decodeWordAt(data + 2 * columns * i);
        }
    }
    // Without a sample before, the first compares with itself, which is no crossing.
    x[0] = previous < 0 ? x[1] : static_cast<std::uint16_t>(previous);
    previous = x[n];
    if (!level.possible) {
        return 0;
    }
    // Padded to whole 8-byte words with no crossings, read a word at a time below.
    alignas(8) std::uint8_t hit[DATA_WORDS + 6] = {};
    const std::uint16_t b = level.bound;
    if (level.above) {
        for (std::size_t i = 0; i < n; ++i) {
            hit[i] = static_cast<std::uint8_t>((x[i] <= b) & (x[i + 1] > b));
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            hit[i] = static_cast<std::uint8_t>((x[i] >= b) & (x[i + 1] < b));
        }
    }
    if (rows == nullptr) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < n; ++i) {
            k += hit[i];
        }
        return k;
    }
    // Eight samples at a time, most of which hold no crossing.
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, hit + i, sizeof m);
        while (m != 0) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(m)
                                                                       : std::countl_zero(m);
            rows[k++] = static_cast<std::uint8_t>(i + static_cast<std::size_t>(bit) / 8);
            m &= std::endian::native == std::endian::little ? m - 1
                                                            : ~(std::uint64_t{1} << (63 - bit));
        }
    }
    return k;
}
