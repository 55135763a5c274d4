// blockdump._core's notes: the notes beside a recording file (src/recording/Notes.h), through
// the same library and lock as blocktool's note and notes.
#pragma once

#include <pybind11/pybind11.h>

void addNoteFunctions(pybind11::module_& m);
