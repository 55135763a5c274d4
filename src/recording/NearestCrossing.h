// The crossing nearest to a sample, either way, over a recording read at any place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "Crossings.h"

// Hands blocks [from, to) to `visit` in runs of whole blocks, as BlockFile::scan does; false on a
// read error.
using BlockScan = std::function<bool(
    std::uint64_t from, std::uint64_t to,
    const std::function<void(const std::uint8_t* blocks, std::size_t n)>& visit)>;

// The least and greatest value of the series over blocks [from, to) where known without
// reading them (a summary's buckets), lo > hi where they hold no sample; nothing where unknown.
using SeriesBounds = std::function<std::optional<std::pair<std::uint16_t, std::uint16_t>>(
    std::uint64_t from, std::uint64_t to)>;

// The crossing nearest after (`forward`) or before the sample at (fromBlock, fromWord) in a
// recording of `blocks` blocks: nothing when there is none. False on a read error. Where
// `bounds` tells that a run of blocks lies on one side of the level, it is passed over unread.
bool findNearest(const BlockScan& scan, std::uint64_t blocks, unsigned columns, unsigned column,
                 Threshold threshold, std::uint64_t fromBlock, std::uint64_t fromWord, bool forward,
                 std::optional<Crossing>& out, const SeriesBounds& bounds = {});
