// The viewer's measurements (docs/view.md): /api/stats, /api/spectrum and /api/find, computed by
// the recordings library's Measure.h as blocktool stats, spectrum and find do: the statistics
// from the model's summed buckets and the ragged ends, the crossings past the word buckets on one
// side of the level, the spectrum from the file.
#pragma once

#include <httplib.h>

#include <memory>

#include "View.h"
#include "ViewModel.h"

// What the measurements keep for one recording; `options` and `model` outlive it.
struct MeasureRecording;
std::shared_ptr<MeasureRecording> makeMeasureRecording(const ViewOptions& options,
                                                       ViewModel& model);

// The endpoints, for the route table (ViewRoutes.cpp), whose access rules (the pre-routing
// handler) apply to these too.
using MeasureAnswer = void (*)(MeasureRecording& r, const httplib::Request& req,
                               httplib::Response& res);
void answerStats(MeasureRecording& r, const httplib::Request& req, httplib::Response& res);
void answerSpectrum(MeasureRecording& r, const httplib::Request& req, httplib::Response& res);
void answerFind(MeasureRecording& r, const httplib::Request& req, httplib::Response& res);
// /api/histogram and /api/xy (ViewHistogramRoutes.cpp).
void answerHistogram(MeasureRecording& r, const httplib::Request& req, httplib::Response& res);
void answerXy(MeasureRecording& r, const httplib::Request& req, httplib::Response& res);
