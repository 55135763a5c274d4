#include "Statistics.h"

#include <algorithm>
#include <bit>
#include <cmath>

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
