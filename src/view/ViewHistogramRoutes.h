// The viewer's /api/histogram and /api/xy (docs/view.md), computed by the recordings library's
// Histogram.h and XyGrid.h as blocktool histogram and xy do: every sample of the range read from
// the file and counted.
#pragma once

#include <httplib.h>

#include "View.h"
#include "ViewModel.h"

class HistogramRoutes {
  public:
    HistogramRoutes(const ViewOptions& options, ViewModel& model)
        : options_(options), model_(model) {}

    // `attempt`: the answers made so far of a file cut short under them, plus one.
    void histogram(const httplib::Request& req, httplib::Response& res, int attempt = 1) const;
    void xy(const httplib::Request& req, httplib::Response& res, int attempt = 1) const;

  private:
    const ViewOptions& options_;
    ViewModel& model_;
};
