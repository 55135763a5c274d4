// The integrity report of a recording as one JSON object: what `blocktool info --json` prints
// and the Python package's info() returns.
#pragma once

#include <string>

#include "Analysis.h"
#include "Description.h"

// The object for the recording named `file`, newline included. A description present adds a
// member "description" (its file, title, columns and series); without one the object is as
// it always was.
std::string infoJson(const std::string& file, const RecordingStats& stats,
                     const Description& description = Description());
