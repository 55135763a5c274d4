// The integrity report of a recording as one JSON object: what `blocktool info --json` prints
// and the Python package's info() returns.
#pragma once

#include <string>

#include "Analysis.h"

// The object for the recording named `file`, newline included.
std::string infoJson(const std::string& file, const RecordingStats& stats);
