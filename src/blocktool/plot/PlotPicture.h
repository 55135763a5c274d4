// plot's second pass: each chosen block's samples spread over its time and folded into the bins
// of the picture, with the bins that gaps, overruns and backward steps mark. writeSvg (in
// PlotSvg.cpp) draws it.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PlotBins.h"
#include "PlotLayout.h"
#include "PlotSurvey.h"
#include "TextOutput.h"

// The stamp of the block before or after one, where there is such a block.
struct Neighbour {
    bool known = false;
    std::int64_t stamp = 0;
};

// Flags of one bin.
enum : std::uint8_t { BIN_GAP = 1, BIN_OVERRUN = 2, BIN_BACKWARD = 4 };

class Picture {
  public:
    Picture(const Survey& s, const Layout& l, const Budget& b, unsigned series);

    // One chosen block with the stamps around it.
    void add(const SampleBlock& block, std::uint64_t index, Neighbour before, Neighbour after);

    // The whole SVG document; `title` and `shownTitle` escaped for XML.
    void write(TextOutput& out, const std::string& title, const std::string& shownTitle) const;

  private:
    int column(double x) const {
        return x < 0 ? 0 : x >= l_.plotWidth ? l_.plotWidth - 1 : static_cast<int>(x);
    }
    int column(std::int64_t stamp) const {
        return column(static_cast<double>(stamp - s_.xMin) * scale_);
    }
    int columnCeil(std::int64_t stamp) const {
        const double x = std::ceil(static_cast<double>(stamp - s_.xMin) * scale_);
        return x < 0 ? 0 : x > l_.plotWidth ? l_.plotWidth : static_cast<int>(x);
    }
    // The bin of a sample at x, never before floor_ (see add).
    int bin(double x) const { return std::max(b_.binOfColumn(column(x)), floor_); }
    void mark(int fromColumn, int toColumn, std::uint8_t flag);
    // Folds words [from, to) of `data`, `from` starting a row, into bin `b`; `whole`: they are
    // all the block's words.
    void fold(int b, const std::uint16_t* data, std::size_t from, std::size_t to, bool whole);
    void writeMarks(TextOutput& out, std::uint8_t flag, const char* id, const char* colour,
                    double y, int strokeWidth) const;
    void writeSeries(TextOutput& out, unsigned series, double lo, double hi) const;
    // The value axis: the data's range with room above and below, 0 to 1 without data.
    struct ValueRange {
        bool anyData = false;
        double lo = 0;
        double hi = 1;
    };
    ValueRange valueRange() const;

    const Survey& s_;
    const Layout& l_;
    const Budget& b_;
    const std::size_t series_;
    const double scale_;  // pixels a microsecond
    MinMaxBins values_;
    // Per bin and series (bin-major, as values_): that series' line does not join the bin to
    // the one before.
    std::vector<std::uint8_t> breaks_;
    std::vector<std::uint8_t> flags_;
    int lastBin_ = -1;
    // After a gap that began in the bin the line is in, the samples go to the next bin, so that
    // no bin holds both sides of the gap.
    int floor_ = 0;
    // A gap whose floor waits for the first block after it that has words.
    bool floorPending_ = false;
    // Since the latest gap or step back, series [pendingFrom_, series_) have had no sample:
    // each breaks at its next one, whichever block brings it, unless that falls into the bin
    // the line was in before (eventBin_).
    std::size_t pendingFrom_;
    int eventBin_ = -1;
};

void writeSvgHeader(TextOutput& out, int width, int height, const std::string& title,
                    const std::string& shownTitle);
// A picture without blocks: the title and a word in the middle.
void writeSvgMessage(TextOutput& out, int width, int height, const std::string& title,
                     const std::string& shownTitle, const char* message);
