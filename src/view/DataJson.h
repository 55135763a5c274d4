// The JSON answer of /api/data, written by hand for speed: a wide answer holds a million numbers.
#pragma once

#include <cstdint>
#include <string>

#include "ViewModel.h"

// `blocks` the recording's block count now.
std::string dataJson(const DataBins& d, std::uint64_t blocks);
