// Measurements over a range of blocks, the one implementation behind `blocktool stats`,
// `spectrum` and `find`, the viewer's /api/stats, /api/spectrum and /api/find and the Python
// package: per series (the words as `csv` splits them, word w to series w % columns) the exact
// statistics, the spectrum by Welch's method and the threshold crossings. Each takes blocks as
// their 512 bytes in file order, so any reader can feed it. A file of its own for each: this
// header gathers them for the interfaces that use them all.
#pragma once

#include "Crossings.h"
#include "MeasureFormats.h"
#include "MeasureRange.h"
#include "NearestCrossing.h"
#include "Spectrum.h"
#include "Statistics.h"
#include "WordStamp.h"
