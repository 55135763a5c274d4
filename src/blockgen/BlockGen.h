// The synthetic recording that blockgen writes: eight interleaved 12-bit channels of triangle
// waves (or N channels that start afresh in every block), stamped at a fixed period, with gaps
// and overruns where asked. Integer arithmetic only, so every host writes the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>

#include "SampleBlock.h"

struct Generator {
    std::uint64_t blocks = 16;
    std::uint64_t count = 249;
    std::int64_t start = 852'076'800;  // 2027-01-01 00:00:00 UTC
    std::uint64_t periodMicros = 250'000;
    std::map<std::uint64_t, std::uint64_t> delays;    // extra microseconds after a block
    std::map<std::uint64_t, std::uint16_t> overruns;  // overrun count of a block
    unsigned channels = 0;                            // 0: eight channels running on
};

// Block `b` of the recording; `delayed` is the sum of the delays after the blocks before it.
SampleBlock generateBlock(const Generator& g, std::uint64_t b, std::uint64_t delayed);

// Writes every block to `out`. False at the first write that fails, with errno set.
bool generate(const Generator& g, std::FILE* out);
