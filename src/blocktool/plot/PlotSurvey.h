// plot's first pass: what the recording and the chosen blocks hold, learnt from their headers.
#pragma once

#include <cstdint>
#include <optional>

#include "Analysis.h"
#include "BlockRange.h"
#include "TwoPassReader.h"

// What the first pass learns about the recording and the chosen blocks.
struct Survey {
    RecordingStats stats;
    bool any = false;  // some block is chosen
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::int64_t firstStamp = 0;
    std::int64_t lastStamp = 0;
    std::optional<std::int64_t> stampBefore;  // of the block before the first chosen
    std::optional<std::int64_t> stampAfter;   // of the block after the last chosen
    std::int64_t median = 0;
    // Time range of the chosen samples, with their spread.
    std::int64_t xMin = 0;
    std::int64_t xMax = 0;
    // Among the chosen blocks.
    std::uint64_t gaps = 0;
    std::uint64_t overruns = 0;
    std::uint64_t backwards = 0;
};

// Reads every header of `input`, keeping the chosen blocks for the second pass. False where a
// read or the keeping failed (input.failure() tells which), at once.
bool survey(TwoPassReader& input, const BlockRange& range, Survey& s);
