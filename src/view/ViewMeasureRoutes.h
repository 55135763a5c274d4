// The viewer's measurements (docs/view.md): /api/stats, /api/spectrum and /api/find, computed by
// the recordings library's Measure.h as blocktool stats, spectrum and find do: the statistics
// from the model's summed buckets and the ragged ends, the crossings past the word buckets on one
// side of the level, the spectrum from the file.
#pragma once

#include <httplib.h>

#include "View.h"
#include "ViewModel.h"

// Adds the three endpoints to `server`; `options` and `model` outlive it. The access rules of
// the other routes (the pre-routing handler) apply to these too.
void installMeasureRoutes(httplib::Server& server, const ViewOptions& options, ViewModel& model);
