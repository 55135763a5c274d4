#include "ViewMeasureRoutes.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Analysis.h"
#include "BlockFile.h"
#include "Measure.h"
#include "OptionLimits.h"
#include "TimeText.h"
#include "ViewHistogramRoutes.h"
#include "ViewRequest.h"

namespace {

using httplib::Request;
using httplib::Response;

// Most samples of its series a spectrum's range may hold, so that one answer holds a server
// thread for at most about 0.35 s (docs/view.md); twice the 2^20 it must take.
constexpr std::uint64_t SPECTRUM_SAMPLES_MAX = std::uint64_t{1} << 21;

// Answers made of a file cut short under their reads: the model takes the file in again before
// each next one, as for /api/data and /api/stats.
constexpr int READ_TRIES = 3;

class MeasureRoutes {
  public:
    MeasureRoutes(const ViewOptions& options, ViewModel& model)
        : options_(options), model_(model) {}

    void stats(const Request& req, Response& res) const;
    // `attempt`: the answers made so far of a file cut short under them, plus one.
    void spectrum(const Request& req, Response& res, int attempt = 1) const;
    void find(const Request& req, Response& res, int attempt = 1) const;

  private:
    using Range = RequestRange;
    // first, last (clipped to the recording) and columns; false with a 400 answered.
    bool range(const Request& req, Response& res, Range& r) const;
    bool column(const Request& req, Response& res, const Range& r, std::uint64_t& column) const;
    bool open(BlockFile& file, Response& res) const;
    BlockScan scanOf(const BlockFile& file) const {
        return [&file](std::uint64_t from, std::uint64_t to,
                       const std::function<void(const std::uint8_t*, std::size_t)>& visit) {
            return file.scan(from, to, visit);
        };
    }
    const ViewOptions& options_;
    ViewModel& model_;
};

bool MeasureRoutes::range(const Request& req, Response& res, Range& r) const {
    model_.refresh();
    std::string error;
    if (!measureRange(req, model_.blocks(), options_.columns, r, error)) {
        fail(res, 400, error);
        return false;
    }
    return true;
}

bool MeasureRoutes::column(const Request& req, Response& res, const Range& r,
                           std::uint64_t& column) const {
    std::string error;
    if (!columnParam(req, r.columns, column, error)) {
        fail(res, 400, error);
        return false;
    }
    return true;
}

bool MeasureRoutes::open(BlockFile& file, Response& res) const {
    if (!file.open(options_.file, BlockFile::Fifo::NoWait)) {
        fail(res, 500, "cannot read " + options_.file);
        return false;
    }
    return true;
}

void MeasureRoutes::stats(const Request& req, Response& res) const {
    const Timing timing("stats");
    Range r;
    if (!range(req, res, r)) {
        return;
    }
    // Whole buckets from the summary's sums, the ragged ends from the file.
    std::vector<SeriesSums> words;
    BlockSpan span;
    if (!model_.wordTotals(r.first, r.last, words, &span)) {
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    if (span.first != r.first) {
        // Shortened since the range was checked.
        std::uint64_t last = r.last;
        const auto reason = clipRange(model_.blocks(), r.first, last);
        fail(res, 400, reason.value_or("the recording changed under the request"));
        return;
    }
    r.last = span.second;
    StatsAccumulator stats;
    for (unsigned w = 0; w < DATA_WORDS; ++w) {
        stats.addWordSums(w, words[w]);
    }
    const auto columns = static_cast<unsigned>(r.columns);
    timing.set(res);
    res.set_content(statsJson(options_.file, r.first, r.last, columns, stats.series(columns)),
                    "application/json");
}

void MeasureRoutes::spectrum(const Request& req, Response& res, int attempt) const {
    const Timing timing("spectrum");
    Range r;
    std::uint64_t series = 0;
    std::uint64_t size = 0;
    std::string error;
    if (!range(req, res, r) || !column(req, res, r, series)) {
        return;
    }
    if (!wholeParam(req, "size", SPECTRUM_SIZE_DEFAULT, 0, UINT64_MAX, size, error)) {
        fail(res, 400, error);
        return;
    }
    if (const auto reason = checkSpectrumSize(size)) {
        fail(res, 400, *reason);
        return;
    }
    // The series' samples in the range, counted from the summary before any is read: a longer
    // range would hold a server thread for seconds.
    std::vector<SeriesSums> words;
    if (!model_.wordTotals(r.first, r.last, words)) {
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    std::uint64_t samples = 0;
    for (std::size_t w = series; w < DATA_WORDS; w += r.columns) {
        samples += words[w].n;
    }
    if (samples > SPECTRUM_SAMPLES_MAX) {
        fail(res, 400,
             "the range holds " + std::to_string(samples) + " samples of series " +
                 std::to_string(series) + ", more than the " +
                 std::to_string(SPECTRUM_SAMPLES_MAX) +
                 " a spectrum here takes; choose a shorter range");
        return;
    }
    BlockFile file;
    if (!open(file, res)) {
        return;
    }
    SpectrumAccumulator spectrum(static_cast<unsigned>(r.columns), static_cast<unsigned>(series),
                                 static_cast<unsigned>(size));
    std::uint64_t index = r.first;
    bool read = file.scan(r.first, r.last + 1, [&](const std::uint8_t* blocks, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            spectrum.addBlock(index++, blocks + i * BLOCK_SIZE);
        }
    });
    std::optional<std::int64_t> after;
    SampleBlock header;
    // Where it is a whole block: header() reads a trailing piece's first bytes too.
    if (read && r.last + 1 < model_.blocks()) {
        read = file.header(r.last + 1, header);
        after = blockStamp64(header);
    }
    if (!read) {
        if (attempt < READ_TRIES) {
            // Cut short since the range was clipped: asked again of what is left.
            model_.update();
            this->spectrum(req, res, attempt + 1);
            return;
        }
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    const Spectrum s = spectrum.finish(after, model_.snapshot().median);
    if (!s.reason.empty()) {
        fail(res, 400, s.reason);
        return;
    }
    timing.set(res);
    res.set_content(spectrumJson(s), "application/json");
}

// What /api/find looks for, and from where.
struct FindQuery {
    std::uint64_t columns = 0, series = 0, fromBlock = 0, fromWord = 0;
    bool above = false;
    double level = 0;
    bool next = true;
};

// The parameters of /api/find in a recording of `blocks` blocks; false with the reason.
bool findQuery(const Request& req, std::uint64_t blocks, std::uint64_t columns, FindQuery& q,
               std::string& error) {
    if (!columnsParam(req, columns, q.columns, error) ||
        !wholeParam(req, "from_block", 0, 0, UINT64_MAX, q.fromBlock, error) ||
        !wholeParam(req, "from_word", 0, 0, DATA_WORDS - 1, q.fromWord, error) ||
        !columnParam(req, q.columns, q.series, error)) {
        return false;
    }
    if (req.has_param("above") == req.has_param("below")) {
        error = "give one of above and below";
        return false;
    }
    q.above = req.has_param("above");
    const std::string text = req.get_param_value(q.above ? "above" : "below");
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), q.level);
    if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
        !std::isfinite(q.level)) {
        error = std::string(q.above ? "above" : "below") + " expects a number, not '" +
                text.substr(0, 40) + "'";
        return false;
    }
    const std::string direction =
        req.has_param("direction") ? req.get_param_value("direction") : "next";
    if (direction != "next" && direction != "prev") {
        error = "direction must be next or prev, not '" + direction.substr(0, 40) + "'";
        return false;
    }
    q.next = direction == "next";
    if (blocks == 0) {
        error = "the recording holds no blocks";
        return false;
    }
    if (q.fromBlock >= blocks) {
        error = "from_block " + std::to_string(q.fromBlock) + " is past the last block, " +
                std::to_string(blocks - 1);
        return false;
    }
    return true;
}

void MeasureRoutes::find(const Request& req, Response& res, int attempt) const {
    const Timing timing("find");
    model_.refresh();
    // One state of the model throughout: its file, blocks, median and the summary's bounds.
    const ViewModel::Snapshot model = model_.snapshot();
    const std::uint64_t blocks = model.blocks;
    FindQuery q;
    std::string error;
    if (!findQuery(req, blocks, options_.columns, q, error)) {
        fail(res, 400, error);
        return;
    }
    const BlockFile& file = *model.file;
    std::optional<Crossing> found;
    const auto columns = static_cast<unsigned>(q.columns);
    const auto column = static_cast<unsigned>(q.series);
    // Runs of word buckets wholly on one side of the level are passed over unread.
    const SeriesBounds bounds = [&](std::uint64_t from, std::uint64_t to) {
        return model_.seriesBounds(file, columns, column, from, to);
    };
    bool read = findNearest(scanOf(file), blocks, columns, column, Threshold{q.above, q.level},
                            q.fromBlock, q.fromWord, q.next, found, bounds);
    std::int64_t unixUs = 0;
    if (read && found) {
        SampleBlock header;
        SampleBlock next;
        std::optional<std::int64_t> nextStamp;
        read = file.header(found->block, header);
        if (read && found->block + 1 < blocks) {
            read = file.header(found->block + 1, next);
            nextStamp = blockStamp64(next);
        }
        unixUs = unixMicros(wordStamp(blockStamp64(header), header.count, nextStamp, model.median,
                                      found->word, columns));
    }
    if (!read) {
        if (attempt < READ_TRIES) {
            // Cut short under the search: searched again in what is left.
            model_.update();
            find(req, res, attempt + 1);
            return;
        }
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    timing.set(res);
    res.set_content(crossingJson(found, unixUs), "application/json");
}

}  // namespace

struct MeasureRecording {
    MeasureRecording(const ViewOptions& options, ViewModel& model)
        : routes(options, model), histograms(options, model) {}
    MeasureRoutes routes;
    HistogramRoutes histograms;  // ViewHistogramRoutes.cpp
};

std::shared_ptr<MeasureRecording> makeMeasureRecording(const ViewOptions& options,
                                                       ViewModel& model) {
    return std::make_shared<MeasureRecording>(options, model);
}

void answerStats(MeasureRecording& r, const Request& req, Response& res) {
    r.routes.stats(req, res);
}

void answerSpectrum(MeasureRecording& r, const Request& req, Response& res) {
    r.routes.spectrum(req, res);
}

void answerFind(MeasureRecording& r, const Request& req, Response& res) {
    r.routes.find(req, res);
}

void answerHistogram(MeasureRecording& r, const Request& req, Response& res) {
    r.histograms.histogram(req, res);
}

void answerXy(MeasureRecording& r, const Request& req, Response& res) {
    r.histograms.xy(req, res);
}
