// Places in a recording and its own times of them, for notes: a place's time is its sample's, as
// find, plot and the viewer spread a block's samples (wordStamp), so a note given by time lands
// on the sample the viewer shows there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Notes.h"

namespace notes {

// The stamps (blockStamp64) of `places` in the recording `file` read as `columns` words a sample
// time, in one pass over its headers: nothing for a place past its last block. False with
// `error` set when it cannot be read; `blocks` gets its number of blocks.
bool timesOf(const std::string& file, unsigned columns, const std::vector<Place>& places,
             std::vector<std::optional<std::int64_t>>& stamps, std::uint64_t& blocks, int& error);

// The place of the sample whose time span holds `stamp64` (the first in file order where times
// step back), or the first sample after it where it falls in a gap; nothing where it lies before
// the recording or after its last sample. False with `error` set when it cannot be read.
bool placeOf(const std::string& file, unsigned columns, std::int64_t stamp64,
             std::optional<Place>& place, int& error);

// A time as blocktool writes it, into a blockStamp64: UTC or with an offset,
// 2027-01-04T21:40:00[.ffffff](Z|+HH:MM|-HH:MM), or Unix seconds [-]S[.ffffff]. Nothing for any
// other text.
std::optional<std::int64_t> parseTimeText(std::string_view text);

}  // namespace notes
