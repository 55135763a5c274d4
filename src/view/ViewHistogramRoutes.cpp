/*
 * Answers two measurements over a range of blocks: the counts of one column's values, and a grid
 * of the pairs of two columns. Both first let rangeOf bring the model up to date and check the
 * shared parameters, then check their own, and only then open the file and scan it. When a scan
 * fails, the model is updated and the method calls itself with the next attempt number, so the
 * range is worked out afresh from the request. The body is set only once a whole answer has been
 * made.
 */
#include "ViewHistogramRoutes.h"

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "BlockFile.h"
#include "CliNumber.h"
#include "Histogram.h"
#include "Measure.h"
#include "OptionLimits.h"
#include "ViewRequest.h"
#include "XyGrid.h"

namespace {

using httplib::Request;
using httplib::Response;

// Answers made of a file cut short under their reads: the model takes the file in again before
// each next one, as for the other measurements.
constexpr int READ_TRIES = 3;

// first, last (clipped to the recording), columns and the named series; false with a 400.
bool rangeOf(const Request& req, Response& res, const ViewOptions& options, ViewModel& model,
             RequestRange& r,
             std::initializer_list<std::pair<const char*, std::uint64_t*>> series) {
    // Refreshed before blocks() is read, so that the default and the clipping of last go by the
    // current length.
    model.refresh();
    const std::uint64_t blocks = model.blocks();
    std::string error;
    // last is inclusive: 100 blocks give a default of 99. An empty recording gives 0 rather than
    // wrapping below zero, and is left to clipRange.
    if (!wholeParam(req, "first", 0, 0, UINT64_MAX, r.first, error) ||
        !wholeParam(req, "last", blocks > 0 ? blocks - 1 : 0, 0, UINT64_MAX, r.last, error) ||
        !columnsParam(req, options.columns, r.columns, error)) {
        fail(res, 400, error);
        return false;
    }
    // Comes after the columns are parsed, because each series is checked against their number. No
    // default is passed for a series.
    for (const auto& [name, column] : series) {
        if (!wholeParam(req, name, std::nullopt, 0, UINT64_MAX, *column, error)) {
            fail(res, 400, error);
            return false;
        }
        if (const auto reason = checkColumn(static_cast<unsigned>(r.columns), *column)) {
            fail(res, 400, std::string(name) + ": " + *reason);
            return false;
        }
    }
    if (const auto reason = clipRange(blocks, r.first, r.last)) {
        fail(res, 400, *reason);
        return false;
    }
    return true;
}

}  // namespace

void HistogramRoutes::histogram(const Request& req, Response& res, int attempt) const {
    const Timing timing("histogram");
    RequestRange r;
    std::uint64_t column = 0;
    std::uint64_t bins = 0;
    std::string error;
    if (!rangeOf(req, res, options_, model_, r, {{"column", &column}})) {
        return;
    }
    // Parsed with the full 64-bit range, so that a number too large gets its message from
    // checkHistogramBins and is refused before the cast to unsigned below.
    if (!wholeParam(req, "bins", HISTOGRAM_BINS_DEFAULT, 0, UINT64_MAX, bins, error)) {
        fail(res, 400, error);
        return;
    }
    if (const auto reason = checkHistogramBins(bins)) {
        fail(res, 400, *reason);
        return;
    }
    // Stays empty when the request names no range, which histogram() is told as such.
    std::optional<ValueRange> range;
    if (req.has_param("range")) {
        ValueRange v;
        if (const auto reason = parseValueRange(req.get_param_value("range"), v)) {
            fail(res, 400, "range " + *reason);
            return;
        }
        range = v;
    }
    BlockFile file;
    if (!file.open(options_.file, BlockFile::Fifo::NoWait)) {
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    ValueCounts counts(static_cast<unsigned>(r.columns), static_cast<unsigned>(column));
    // scan takes an end past the last block, while r.last is the last one itself: first 10 and
    // last 19 read 10 to 20, ten blocks.
    if (!file.scan(r.first, r.last + 1, [&](const std::uint8_t* blocks, std::size_t n) {
            counts.addBlocks(blocks, n);
        })) {
        // attempt starts at 1, so the first and second failures are tried again and the third is
        // answered with 500.
        if (attempt < READ_TRIES) {
            // Cut short since the range was clipped: asked again of what is left.
            model_.update();
            histogram(req, res, attempt + 1);
            return;
        }
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    // The leading :: picks the free function; the bare name would find this method.
    const std::string body =
        histogramJson(::histogram(counts.counts(), static_cast<unsigned>(bins), range));
    timing.set(res);
    res.set_content(body, "application/json");
}

// Reads the range twice: the first pass finds the bounds of the values, the second counts the
// pairs into cells laid over those bounds. The grid is thus sized without holding the samples in
// memory, but both passes must see the same blocks.
void HistogramRoutes::xy(const Request& req, Response& res, int attempt) const {
    const Timing timing("xy");
    RequestRange r;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string error;
    if (!rangeOf(req, res, options_, model_, r, {{"x", &x}, {"y", &y}})) {
        return;
    }
    if (!wholeParam(req, "width", 128, 0, UINT64_MAX, width, error) ||
        !wholeParam(req, "height", 128, 0, UINT64_MAX, height, error)) {
        fail(res, 400, error);
        return;
    }
    // Both sizes are checked before the counter is made, so the casts to unsigned there get only
    // accepted values.
    for (const auto& [what, cells] : {std::pair{"width", width}, std::pair{"height", height}}) {
        if (const auto reason = checkXySize(what, cells)) {
            fail(res, 400, *reason);
            return;
        }
    }
    BlockFile file;
    if (!file.open(options_.file, BlockFile::Fifo::NoWait)) {
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    XyCounter counter(static_cast<unsigned>(r.columns), static_cast<unsigned>(x),
                      static_cast<unsigned>(y), static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
    bool read = file.scan(r.first, r.last + 1, [&](const std::uint8_t* blocks, std::size_t n) {
        counter.bound(blocks, n);
    });
    // Skipped after a failed first pass, whose bounds would cover only part of the range.
    if (read) {
        counter.startCounting();
        read = file.scan(r.first, r.last + 1, [&](const std::uint8_t* blocks, std::size_t n) {
            counter.count(blocks, n);
        });
    }
    // The number of pairs the bounds were taken from, noted before finish() and compared with the
    // number counted in the second pass.
    const std::uint64_t pairs = counter.bounds().n;
    const XyGrid grid = counter.finish();
    // Blocks rewritten between the passes would hold other pairs than the bounds were taken of.
    if (!read || grid.n != pairs) {
        // Starts over with both passes, since bounds from the old contents are of no use for the
        // new.
        if (attempt < READ_TRIES) {
            model_.update();
            this->xy(req, res, attempt + 1);
            return;
        }
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    const std::string body = xyJson(grid);
    timing.set(res);
    res.set_content(body, "application/json");
}
