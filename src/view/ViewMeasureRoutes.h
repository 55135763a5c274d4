// The viewer's measurements (docs/view.md): /api/stats, /api/spectrum and /api/find, computed by
// the recordings library's Measure.h as blocktool stats, spectrum and find do: the statistics
// from the model's summed buckets and the ragged ends, the crossings past the word buckets on one
// side of the level, the spectrum from the file.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>

#include "View.h"
#include "ViewModel.h"

// What the measurements keep for one recording; `options` and `model` outlive it.
struct MeasureRecording;
std::shared_ptr<MeasureRecording> makeMeasureRecording(const ViewOptions& options,
                                                       ViewModel& model);

// The recording a request is for, held while it is answered; null with the answer made (a 404).
using MeasurePick =
    std::function<std::shared_ptr<MeasureRecording>(const httplib::Request&, httplib::Response&)>;

// Adds the three endpoints to `server`. The access rules of the other routes (the pre-routing
// handler) apply to these too.
void installMeasureRoutes(httplib::Server& server, MeasurePick pick);
