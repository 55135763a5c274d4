// The viewer's measurements (docs/view.md): /api/stats, /api/spectrum and /api/find, computed by
// the recordings library's Measure.h from the file, as blocktool stats, spectrum and find do.
#pragma once

#include <httplib.h>

#include "View.h"
#include "ViewModel.h"

// Adds the three endpoints to `server`; `options` and `model` outlive it. The access rules of
// the other routes (the pre-routing handler) apply to these too.
void installMeasureRoutes(httplib::Server& server, const ViewOptions& options, ViewModel& model);
