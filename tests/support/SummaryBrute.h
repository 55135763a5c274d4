// What the summary's suites check against: random blocks (empty, over-long, short and full ones,
// whole 16-bit values often) and the min/max and sums over a run of them, plainly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "SampleBlock.h"
#include "Summary.h"

inline std::vector<SampleBlock> randomBlocks(std::mt19937_64& random, std::size_t n) {
    std::vector<SampleBlock> blocks(n);
    std::int64_t stamp = 852'076'800'000'000;
    for (SampleBlock& b : blocks) {
        stamp += 250'000;
        b.seconds = static_cast<std::int32_t>(stamp / 1'000'000);
        b.micros = static_cast<std::int32_t>(stamp % 1'000'000);
        const std::uint64_t c = random() % 10;
        b.count = c == 0 ? 0 : c == 1 ? 700 : c == 2 ? 1 + random() % 249 : 250;
        for (auto& w : b.data) {
            // Whole 16 bits often: the sums' widest values.
            w = static_cast<std::uint16_t>(random() % 3 == 0 ? 65535 - random() % 3 : random());
        }
    }
    return blocks;
}

// Per word position over blocks [a, b], plainly; the sums fit 64 bits here.
inline std::vector<SeriesSums> bruteTotals(const std::vector<SampleBlock>& blocks, std::uint64_t a,
                                           std::uint64_t b) {
    std::vector<SeriesSums> out(DATA_WORDS);
    for (std::uint64_t i = a; i <= b; ++i) {
        const std::size_t words = std::min<std::size_t>(blocks[i].count, DATA_WORDS);
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t v = blocks[i].data[w];
            SeriesSums& t = out[w];
            ++t.n;
            t.min = std::min<std::uint16_t>(t.min, static_cast<std::uint16_t>(v));
            t.max = std::max<std::uint16_t>(t.max, static_cast<std::uint16_t>(v));
            t.sum += v;
            t.sumSquares.lo += v * v;
        }
    }
    return out;
}

inline SeriesRange bruteSeries(const std::vector<SampleBlock>& blocks, std::uint64_t a,
                               std::uint64_t b, unsigned columns) {
    SeriesRange r(columns);
    for (std::uint64_t i = a; i <= b; ++i) {
        r.addBlock(blocks[i], columns);
    }
    return r;
}
