// The JSON answer of /api/data, written by hand for speed: a wide answer holds a million numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ViewModel.h"

// `blocks` the recording's block count now; `d` holds the values of all its series.
std::string dataJson(const DataBins& d, std::uint64_t blocks);

// Hands on a piece of the answer; false when it cannot be taken.
using DataPut = std::function<bool(const char* bytes, std::size_t n)>;
// Makes the bins again with the values of series [from, to) in `out`.
using DataValues = std::function<bool(unsigned from, unsigned to, DataBins& out)>;

// The same bytes, handed to `put` in pieces of about 64 KiB as they are made, `group` series
// at a time, so that a wide answer never holds all its values: `d` holds the bins and the values
// of series [0, group), and `values` makes those of the others (each group twice: for "min",
// then for "max"). False when `put` or `values` fails, or when `values` gives other bins than
// `d`'s (the file was replaced meanwhile).
bool writeDataJson(DataBins& d, std::uint64_t blocks, unsigned group, const DataValues& values,
                   const DataPut& put);
