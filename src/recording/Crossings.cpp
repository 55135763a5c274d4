#include "Crossings.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "WideVectors.h"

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
