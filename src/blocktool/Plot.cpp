// blocktool plot: two passes over the recording, so that memory stays small whatever its size.
// The first learns the median interval, the gaps and the time range; the second spreads each
// block's samples over its time and keeps, per pixel column (or a few columns, see Budget) and
// series, the smallest and the largest value.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Analysis.h"
#include "Commands.h"
#include "Decimal.h"
#include "PlotAxes.h"
#include "PlotSpool.h"
#include "Recording.h"
#include "Status.h"
#include "TextEscape.h"
#include "TextOutput.h"

namespace {

// What the picture may weigh, whatever the recording and the options (but see titleBytes).
constexpr std::uint64_t SIZE_LIMIT = 1 << 20;
// Everything but the series, the marks and the title: header, legend, axes and their labels.
constexpr std::uint64_t FIXED_BYTES = 32 * 1024;
// Start and end of one series' path element.
constexpr std::uint64_t PATH_OVERHEAD = 64;
// One run of marked pixel columns: "M{x} {y}h{w}".
constexpr std::uint64_t MARK_RUN_BYTES = 24;
// A mark reaches this many pixel columns to each side, so that a single block stays visible.
constexpr int MARK_HALF_WIDTH = 3;

constexpr int MARGIN_LEFT = 64;
constexpr int MARGIN_RIGHT = 40;
constexpr int MARGIN_BOTTOM = 46;
constexpr int TITLE_BAND = 28;
constexpr int LEGEND_ROW = 18;
constexpr double GLYPH_WIDTH = 7;  // a rough width of a 12 px sans-serif character

// Okabe and Ito's palette for colour-blind viewers, starting with the colours that stand out most
// on white.
constexpr const char* PALETTE[] = {"#0072B2", "#E69F00", "#009E73", "#D55E00",
                                   "#CC79A7", "#56B4E9", "#F0E442", "#000000"};
constexpr unsigned PALETTE_SIZE = sizeof PALETTE / sizeof PALETTE[0];
constexpr char GAP_FILL[] = "#CCCCCC";
constexpr char GRID[] = "#E8E8E8";
constexpr char INK[] = "#222222";
constexpr char MARK[] = "#000000";
constexpr int MARK_HEIGHT = 10;

std::string utcText(std::int64_t stamp) {
    char text[MAX_TIME_TEXT];
    return std::string(text, formatTime(TimeMode::Utc, stamp, text));
}

// How far a block's samples are spread: to the next block, unless the next interval is a gap or
// goes back (or there is none), where the median keeps the block from being smeared over it.
std::int64_t spreadOf(std::optional<std::int64_t> nextInterval, std::int64_t median) {
    if (nextInterval && *nextInterval >= 0 && !isGap(*nextInterval, median)) {
        return *nextInterval;
    }
    return std::max<std::int64_t>(median, 0);
}

unsigned digits(std::uint64_t v) {
    unsigned n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// What the first pass learns about the recording and the chosen blocks.
struct Survey {
    RecordingStats stats;
    bool any = false;  // some block is chosen
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::int64_t firstStamp = 0;
    std::int64_t lastStamp = 0;
    std::optional<std::int64_t> stampBefore;  // of the block before the first chosen
    std::optional<std::int64_t> stampAfter;   // of the block after the last chosen
    std::int64_t median = 0;
    // Time range of the chosen samples, with their spread.
    std::int64_t xMin = 0;
    std::int64_t xMax = 0;
    // Among the chosen blocks.
    std::uint64_t gaps = 0;
    std::uint64_t overruns = 0;
    std::uint64_t backwards = 0;
};

// The spans and counts that need the median, from the intervals the analysis kept.
void surveyIntervals(const IntervalStore& intervals, Survey& s) {
    bool seen = false;
    auto take = [&](std::uint64_t block, std::int64_t stamp, std::int64_t spread) {
        if (block < s.first || block > s.last) {
            return;
        }
        s.xMin = seen ? std::min(s.xMin, stamp) : stamp;
        s.xMax = seen ? std::max(s.xMax, stamp + spread) : stamp + spread;
        seen = true;
    };
    std::uint64_t block = 0;
    std::int64_t stamp = s.stats.firstStamp;
    intervals.forEach([&](std::int64_t interval) {
        take(block, stamp, spreadOf(interval, s.median));
        ++block;
        stamp += interval;
        if (block > s.first && block <= s.last) {
            s.gaps += isGap(interval, s.median);
            s.backwards += interval < 0;
        }
    });
    take(block, stamp, spreadOf(std::nullopt, s.median));
    if (s.xMax == s.xMin) {
        // All samples at one instant: a second around it.
        s.xMin -= 500'000;
        s.xMax += 500'000;
    }
}

struct LegendEntry {
    enum Kind { Series, Gap, Overrun, Backward } kind;
    const char* colour;
    std::string label;
    double x = 0;
    int row = 0;
};

std::string countLabel(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

struct Layout {
    int width = 0;
    int height = 0;
    int left = MARGIN_LEFT;
    int top = 0;
    int plotWidth = 0;
    int plotHeight = 0;
    std::vector<LegendEntry> legend;
    bool legendCut = false;  // not every entry fitted
};

Layout makeLayout(const PlotOptions& o, const Survey& s) {
    Layout l;
    l.width = static_cast<int>(o.width);
    l.height = static_cast<int>(o.height);
    l.plotWidth = l.width - MARGIN_LEFT - MARGIN_RIGHT;

    std::vector<LegendEntry> entries;
    // Colours repeat after the palette: one entry per colour names the series that share it.
    const unsigned colours = std::min(o.columns, PALETTE_SIZE);
    for (unsigned c = 0; c < colours; ++c) {
        std::string label = "v";
        label += std::to_string(c);
        if (c + PALETTE_SIZE < o.columns) {
            label += ", v";
            label += std::to_string(c + PALETTE_SIZE);
            if (c + 2 * PALETTE_SIZE < o.columns) {
                label += ", \xE2\x80\xA6";  // an ellipsis
            }
        }
        entries.push_back({LegendEntry::Series, PALETTE[c], label});
    }
    if (s.gaps > 0) {
        entries.push_back({LegendEntry::Gap, GAP_FILL, countLabel(s.gaps, "gap", "gaps")});
    }
    if (s.overruns > 0) {
        entries.push_back(
            {LegendEntry::Overrun, MARK, countLabel(s.overruns, "overrun", "overruns")});
    }
    if (s.backwards > 0) {
        entries.push_back(
            {LegendEntry::Backward, MARK, countLabel(s.backwards, "step back", "steps back")});
    }

    // Rows of entries under the title, at most a quarter of the height.
    const int maxRows = std::max(1, l.height / 4 / LEGEND_ROW);
    const double right = l.width - MARGIN_RIGHT;
    double x = l.left;
    int row = 0;
    for (LegendEntry& e : entries) {
        const double w = 26 + GLYPH_WIDTH * static_cast<double>(e.label.size()) + 14;
        if (x + w > right && x > l.left) {
            if (row + 1 == maxRows) {
                l.legendCut = true;
                break;
            }
            ++row;
            x = l.left;
        }
        e.x = x;
        e.row = row;
        l.legend.push_back(e);
        x += w;
    }
    l.top = TITLE_BAND + (row + 1) * LEGEND_ROW + 10;
    l.plotHeight = l.height - l.top - MARGIN_BOTTOM;
    return l;
}

// How the plot width is divided into bins of `binWidth` pixel columns, so that the series' paths
// fit the size limit: each bin costs at most binBytes in each series.
struct Budget {
    int binWidth = 1;
    int bins = 1;
};

Budget makeBudget(const Layout& l, unsigned series, std::uint64_t titleBytes) {
    const auto pw = static_cast<std::uint64_t>(l.plotWidth);
    const auto ph = static_cast<std::uint64_t>(l.plotHeight);
    // "M{x} {y}v{dy}" or "l{dx} {dy}v{dy}", dx at most the plot width.
    const std::uint64_t binBytes = 4 + digits(pw) + 2 * digits(ph);
    const std::uint64_t marks = MARK_RUN_BYTES * (pw / 2 + 1 + 2 * (pw / 4 + 1));
    const std::uint64_t fixed = FIXED_BYTES + marks + 2 * titleBytes + series * PATH_OVERHEAD;
    const std::uint64_t room = fixed < SIZE_LIMIT ? SIZE_LIMIT - fixed : 0;
    const std::uint64_t bins = std::clamp<std::uint64_t>(room / series / binBytes, 1, pw);
    Budget b;
    b.binWidth = static_cast<int>((pw + bins - 1) / bins);
    b.bins = (l.plotWidth + b.binWidth - 1) / b.binWidth;
    return b;
}

// Values are kept with the sign bit flipped, as int16: order stays, and the baseline x86-64
// vector set has signed 16-bit min and max only.
constexpr std::int16_t flip(std::uint16_t v) {
    return static_cast<std::int16_t>(v ^ 0x8000);
}
constexpr std::uint16_t unflip(std::int16_t v) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) ^ 0x8000);
}

// The stamp of the block before or after one, where there is such a block.
struct Neighbour {
    bool known = false;
    std::int64_t stamp = 0;
};

// Rows of more series than this fill a vector on their own.
constexpr std::size_t LANE_SERIES = 7;

// Flags of one pixel column.
enum : std::uint8_t { COLUMN_GAP = 1, COLUMN_OVERRUN = 2, COLUMN_BACKWARD = 4 };

class Picture {
  public:
    Picture(const Survey& s, const Layout& l, const Budget& b, unsigned series)
        : s_(s),
          l_(l),
          b_(b),
          series_(series),
          scale_(l.plotWidth / static_cast<double>(s.xMax - s.xMin)),
          lo_(static_cast<std::size_t>(b.bins) * series, INT16_MAX),
          hi_(static_cast<std::size_t>(b.bins) * series, INT16_MIN),
          breaks_(static_cast<std::size_t>(b.bins)),
          columns_(static_cast<std::size_t>(l.plotWidth)) {}

    // One chosen block with the stamps around it.
    void add(const SampleBlock& block, std::uint64_t index, Neighbour before, Neighbour after) {
        const std::int64_t stamp = blockStamp64(block);
        const std::optional<std::int64_t> interval =
            before.known ? std::optional(stamp - before.stamp) : std::nullopt;
        const std::int64_t spread =
            spreadOf(after.known ? std::optional(after.stamp - stamp) : std::nullopt, s_.median);
        const bool shown = index > s_.first && interval;
        const bool gap = shown && isGap(*interval, s_.median);
        const bool back = shown && *interval < 0;
        if (gap) {
            const int from = column(before.stamp + spreadOf(interval, s_.median));
            const int to = std::max(from, columnCeil(stamp) - 1);
            mark(from, to, COLUMN_GAP);
        }
        if (back) {
            const int c = column(stamp);
            mark(c - MARK_HALF_WIDTH, c + MARK_HALF_WIDTH, COLUMN_BACKWARD);
        }
        if (block.overrun > 0) {
            const int c = column(stamp);
            mark(c - MARK_HALF_WIDTH, c + MARK_HALF_WIDTH, COLUMN_OVERRUN);
        }

        const std::size_t words = std::min<std::size_t>(block.count, DATA_WORDS);
        if (words == 0) {
            return;
        }
        const std::size_t rows = (words + series_ - 1) / series_;
        const double from = static_cast<double>(stamp - s_.xMin) * scale_;
        const double step = static_cast<double>(spread) * scale_ / static_cast<double>(rows);
        // Rows run forward in time, so the rows of one bin are a run: most blocks are one run.
        std::size_t runStart = 0;
        int runBin = bin(from);
        if (bin(from + step * static_cast<double>(rows - 1)) != runBin) {
            for (std::size_t r = 1; r < rows; ++r) {
                const int b = bin(from + step * static_cast<double>(r));
                if (b != runBin) {
                    reduce(runBin, block, runStart * series_, r * series_);
                    runStart = r;
                    runBin = b;
                }
            }
        }
        if ((gap || back) && lastBin_ >= 0 && bin(from) != lastBin_) {
            breaks_[static_cast<std::size_t>(bin(from))] = 1;
        }
        reduce(runBin, block, runStart * series_, words);
        lastBin_ = runBin;
    }

    void write(TextOutput& out, const std::string& title) const;

  private:
    int column(double x) const {
        return x < 0 ? 0 : x >= l_.plotWidth ? l_.plotWidth - 1 : static_cast<int>(x);
    }
    int column(std::int64_t stamp) const {
        return column(static_cast<double>(stamp - s_.xMin) * scale_);
    }
    int bin(double x) const {
        const int c = column(x);
        return b_.binWidth == 1 ? c : c / b_.binWidth;
    }
    // Folds words [from, to) of a block into the ranges of one bin; `from` starts a row.
    void reduce(int bin, const SampleBlock& block, std::size_t from, std::size_t to) {
        std::int16_t* cellLo = &lo_[static_cast<std::size_t>(bin) * series_];
        std::int16_t* cellHi = &hi_[static_cast<std::size_t>(bin) * series_];
        const std::uint16_t* data = block.data.data();
        std::size_t w = from;
        if (series_ <= LANE_SERIES) {
            // Narrow rows: eight rows at a time over lanes in word order, lane j holding series
            // j % N, so that the vector units work on whole runs of words.
            const std::size_t lanes = 8 * series_;
            if (to - w >= lanes) {
                std::int16_t lo[8 * LANE_SERIES];
                std::int16_t hi[8 * LANE_SERIES];
                std::fill_n(lo, lanes, INT16_MAX);
                std::fill_n(hi, lanes, INT16_MIN);
                for (; w + lanes <= to; w += lanes) {
                    for (std::size_t j = 0; j < lanes; ++j) {
                        lo[j] = std::min(lo[j], flip(data[w + j]));
                        hi[j] = std::max(hi[j], flip(data[w + j]));
                    }
                }
                // Lanes j and j + 4N hold the same series: halve down to N lanes.
                for (std::size_t half = lanes / 2; half >= series_; half /= 2) {
                    for (std::size_t j = 0; j < half; ++j) {
                        lo[j] = std::min(lo[j], lo[j + half]);
                        hi[j] = std::max(hi[j], hi[j + half]);
                    }
                }
                for (std::size_t j = 0; j < series_; ++j) {
                    cellLo[j] = std::min(cellLo[j], lo[j]);
                    cellHi[j] = std::max(cellHi[j], hi[j]);
                }
            }
        }
        // Whole rows, a row at a time across the series.
        for (; w + series_ <= to; w += series_) {
            for (std::size_t j = 0; j < series_; ++j) {
                cellLo[j] = std::min(cellLo[j], flip(data[w + j]));
                cellHi[j] = std::max(cellHi[j], flip(data[w + j]));
            }
        }
        // A last row shorter than the others.
        for (std::size_t j = 0; w < to; ++w, ++j) {
            cellLo[j] = std::min(cellLo[j], flip(data[w]));
            cellHi[j] = std::max(cellHi[j], flip(data[w]));
        }
    }
    int columnCeil(std::int64_t stamp) const {
        const double x = std::ceil(static_cast<double>(stamp - s_.xMin) * scale_);
        return x < 0 ? 0 : x > l_.plotWidth ? l_.plotWidth : static_cast<int>(x);
    }
    void mark(int from, int to, std::uint8_t flag) {
        for (int c = std::max(from, 0); c <= std::min(to, l_.plotWidth - 1); ++c) {
            columns_[static_cast<std::size_t>(c)] |= flag;
        }
    }
    void writeMarks(TextOutput& out, std::uint8_t flag, const char* id, const char* colour,
                    double y, int strokeWidth) const;
    void writeSeries(TextOutput& out, unsigned series, double lo, double hi) const;

    const Survey& s_;
    const Layout& l_;
    const Budget& b_;
    const std::size_t series_;
    const double scale_;  // pixels a microsecond
    // Bin-major: the series of bin 0, then of bin 1, ...; empty where lo > hi.
    std::vector<std::int16_t> lo_;
    std::vector<std::int16_t> hi_;
    std::vector<std::uint8_t> breaks_;  // the line does not join a bin to the one before
    std::vector<std::uint8_t> columns_;
    int lastBin_ = -1;
};

void writeHeader(TextOutput& out, int width, int height, const std::string& title) {
    out.format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" height=\"%d\" "
        "viewBox=\"0 0 %d %d\" font-family=\"DejaVu Sans, Verdana, sans-serif\" "
        "font-size=\"12\">\n",
        width, height, width, height);
    out.put("<title>");
    out.put(title);
    out.put("</title>\n");
    out.format("<rect width=\"%d\" height=\"%d\" fill=\"#FFFFFF\"/>\n", width, height);
    out.put("<text x=\"12\" y=\"20\" font-size=\"14\" font-weight=\"bold\" fill=\"");
    out.put(INK);
    out.put("\">");
    out.put(title);
    out.put("</text>\n");
}

void writeLegend(TextOutput& out, const Layout& l) {
    out.put("<g id=\"legend\">\n");
    for (const LegendEntry& e : l.legend) {
        const double y = TITLE_BAND + e.row * LEGEND_ROW + 9;
        switch (e.kind) {
            case LegendEntry::Series:
                out.format(
                    "<path d=\"M%.1f %.1fh20\" stroke=\"%s\" stroke-width=\"3\" fill=\"none\"/>\n",
                    e.x, y, e.colour);
                break;
            case LegendEntry::Gap:
                out.format("<rect x=\"%.1f\" y=\"%.1f\" width=\"20\" height=\"12\" fill=\"%s\"/>\n",
                           e.x, y - 6, e.colour);
                break;
            case LegendEntry::Overrun:
            case LegendEntry::Backward:
                // A little frame with the mark on the edge where the plot has it.
                out.format(
                    "<rect x=\"%.1f\" y=\"%.1f\" width=\"20\" height=\"12\" fill=\"none\" "
                    "stroke=\"%s\"/>\n",
                    e.x + 0.5, y - 5.5, INK);
                out.format("<rect x=\"%.1f\" y=\"%.1f\" width=\"20\" height=\"4\" fill=\"%s\"/>\n",
                           e.x + 0.5, e.kind == LegendEntry::Overrun ? y - 5.5 : y + 2.5, e.colour);
                break;
        }
        out.format("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">", e.x + 26, y + 4, INK);
        out.put(xmlEscape(e.label));
        out.put("</text>\n");
    }
    if (l.legendCut) {
        out.format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" fill=\"%s\">\xE2\x80\xA6</text>\n",
                   l.width - 4, TITLE_BAND + 13, INK);
    }
    out.put("</g>\n");
}

// A picture without blocks: the title and a word in the middle.
void writeMessage(TextOutput& out, const PlotOptions& o, const std::string& title,
                  const char* message) {
    const int w = static_cast<int>(o.width);
    const int h = static_cast<int>(o.height);
    writeHeader(out, w, h, title);
    out.format(
        "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" font-size=\"16\" fill=\"%s\">%s</text>\n",
        w / 2, h / 2, INK, message);
    out.put("</svg>\n");
}

void Picture::writeMarks(TextOutput& out, std::uint8_t flag, const char* id, const char* colour,
                         double y, int strokeWidth) const {
    out.format("<path id=\"%s\" stroke=\"%s\" stroke-width=\"%d\" fill=\"none\" d=\"", id, colour,
               strokeWidth);
    const int n = l_.plotWidth;
    for (int c = 0; c < n;) {
        if ((columns_[static_cast<std::size_t>(c)] & flag) == 0) {
            ++c;
            continue;
        }
        int end = c;
        while (end < n && (columns_[static_cast<std::size_t>(end)] & flag) != 0) {
            ++end;
        }
        out.format("M%d %.1fh%d", c, y, end - c);
        c = end;
    }
    out.put("\"/>\n");
}

void Picture::writeSeries(TextOutput& out, unsigned series, double lo, double hi) const {
    const double ph = l_.plotHeight;
    const double yScale = ph / (hi - lo);
    auto y = [&](std::uint16_t v) { return static_cast<int>(std::lround(ph - (v - lo) * yScale)); };
    out.format("<path id=\"v%u\" stroke=\"%s\" d=\"", series, PALETTE[series % PALETTE_SIZE]);
    bool joined = false;
    int at = 0;    // where the path is
    int last = 0;  // the bin it is at
    for (int b = 0; b < b_.bins; ++b) {
        const std::size_t cell = static_cast<std::size_t>(b) * series_ + series;
        if (lo_[cell] > hi_[cell]) {
            continue;  // samples further apart than a bin: the line goes on over it
        }
        const int top = y(unflip(hi_[cell]));
        const int bottom = y(unflip(lo_[cell]));
        char* p = out.reserve(64);
        if (!joined || breaks_[static_cast<std::size_t>(b)] != 0) {
            // "v0" keeps a lone sample visible: a round cap on a zero-length line is a dot.
            *p++ = 'M';
            p = decimal::putSigned(p, b * b_.binWidth + b_.binWidth / 2);
            *p++ = ' ';
            p = decimal::putSigned(p, bottom);
            *p++ = 'v';
            p = decimal::putSigned(p, top - bottom);
            at = top;
        } else {
            // To the nearer end of the bin's range first, then along it.
            const bool topFirst = std::abs(top - at) < std::abs(bottom - at);
            const int first = topFirst ? top : bottom;
            const int second = topFirst ? bottom : top;
            *p++ = 'l';
            p = decimal::putSigned(p, (b - last) * b_.binWidth);
            if (first >= at) {
                *p++ = ' ';
            }
            p = decimal::putSigned(p, first - at);
            if (second != first) {
                *p++ = 'v';
                p = decimal::putSigned(p, second - first);
            }
            at = second;
        }
        out.commit(p);
        joined = true;
        last = b;
    }
    out.put("\"/>\n");
}

void Picture::write(TextOutput& out, const std::string& title) const {
    writeHeader(out, l_.width, l_.height, title);
    writeLegend(out, l_);

    // The value axis spans the data with a little room above and below.
    std::uint16_t lo = 0xFFFF;
    std::uint16_t hi = 0;
    for (std::size_t c = 0; c < lo_.size(); ++c) {
        if (lo_[c] <= hi_[c]) {
            lo = std::min(lo, unflip(lo_[c]));
            hi = std::max(hi, unflip(hi_[c]));
        }
    }
    const bool anyData = lo <= hi;
    double axisLo = anyData ? lo : 0;
    double axisHi = anyData ? hi : 1;
    const double pad = std::max(0.5, (axisHi - axisLo) * 0.04);
    axisLo -= pad;
    axisHi += pad;

    const double pw = l_.plotWidth;
    const double ph = l_.plotHeight;
    // Whole coordinates fall on pixel centres, so that thin lines stay sharp.
    out.format("<g transform=\"translate(%d.5 %d.5)\">\n", l_.left, l_.top);

    // Grid and tick labels.
    const auto timeList = timeTicks(unixMicros(s_.xMin), unixMicros(s_.xMax),
                                    static_cast<unsigned>(std::clamp(l_.plotWidth / 120, 2, 30)));
    const auto valueList =
        valueTicks(axisLo, axisHi, static_cast<unsigned>(std::clamp(l_.plotHeight / 50, 2, 20)));
    out.format("<path id=\"grid\" stroke=\"%s\" fill=\"none\" d=\"", GRID);
    for (const TimeTick& t : timeList) {
        out.format("M%.1f 0v%d", static_cast<double>(t.unixUs - unixMicros(s_.xMin)) * scale_,
                   l_.plotHeight);
    }
    for (std::int64_t v : valueList) {
        out.format("M0 %.1fh%d", ph - (static_cast<double>(v) - axisLo) * ph / (axisHi - axisLo),
                   l_.plotWidth);
    }
    out.put("\"/>\n");

    writeMarks(out, COLUMN_GAP, "gaps", GAP_FILL, ph / 2, l_.plotHeight);

    out.put(
        "<g id=\"series\" fill=\"none\" stroke-width=\"1.5\" stroke-linejoin=\"round\" "
        "stroke-linecap=\"round\">\n");
    if (anyData) {
        for (unsigned s = 0; s < series_; ++s) {
            writeSeries(out, s, axisLo, axisHi);
        }
    }
    out.put("</g>\n");

    writeMarks(out, COLUMN_OVERRUN, "overruns", MARK, MARK_HEIGHT / 2.0, MARK_HEIGHT);
    writeMarks(out, COLUMN_BACKWARD, "backwards", MARK, ph - MARK_HEIGHT / 2.0, MARK_HEIGHT);
    out.format(
        "<rect id=\"plot-area\" x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"none\" "
        "stroke=\"%s\"/>\n",
        l_.plotWidth, l_.plotHeight, INK);

    out.format("<g fill=\"%s\" font-size=\"11\" text-anchor=\"middle\">\n", INK);
    for (const TimeTick& t : timeList) {
        out.format("<text x=\"%.1f\" y=\"%d\">%s</text>\n",
                   static_cast<double>(t.unixUs - unixMicros(s_.xMin)) * scale_, l_.plotHeight + 16,
                   t.label.c_str());
    }
    out.put("</g>\n");
    out.format("<g fill=\"%s\" font-size=\"11\" text-anchor=\"end\">\n", INK);
    for (std::int64_t v : valueList) {
        out.format("<text x=\"-6\" y=\"%.1f\">%lld</text>\n",
                   ph - (static_cast<double>(v) - axisLo) * ph / (axisHi - axisLo) + 4,
                   static_cast<long long>(v));
    }
    out.put("</g>\n");
    out.format("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" fill=\"%s\">time (UTC)</text>\n",
               pw / 2, l_.plotHeight + 36, INK);
    out.format(
        "<text transform=\"translate(%d %.1f) rotate(-90)\" text-anchor=\"middle\" "
        "fill=\"%s\">value</text>\n",
        14 - l_.left, ph / 2, INK);
    if (!anyData) {
        out.format(
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"16\" "
            "fill=\"%s\">no data words</text>\n",
            pw / 2, ph / 2, INK);
    }
    out.put("</g>\n</svg>\n");
}

// The output file, closed at the end.
struct OutputFile {
    std::FILE* file = nullptr;
    bool owned = false;
    ~OutputFile() {
        if (owned && file != nullptr) {
            std::fclose(file);
        }
    }
    // Closes an owned file; false with errno set if that fails.
    bool close() {
        std::FILE* f = file;
        file = nullptr;
        return !owned || f == nullptr || std::fclose(f) == 0;
    }
};

int reportSpoolFailure(int error) {
    std::fprintf(stderr, "blocktool: cannot keep standard input in a temporary file: %s\n",
                 std::strerror(error));
    return STATUS_FAILED;
}

}  // namespace

int runPlot(const PlotOptions& options, std::FILE* standardOutput) {
    RecordingReader reader;
    if (!reader.open(options.file)) {
        return reportInputFailure("open", reader.displayName(), reader.error());
    }
    const bool toStandardOutput = options.output == "-";
    const std::string outputName = toStandardOutput ? "standard output" : options.output;
    OutputFile output;
    if (toStandardOutput) {
        output.file = standardOutput;
    } else {
        errno = 0;
        output.file = std::fopen(options.output.c_str(), "wb");
        if (output.file == nullptr) {
            return reportInputFailure("create", outputName, errno != 0 ? errno : EIO);
        }
        output.owned = true;
    }

    // Pass 1. Standard input, a pipe or a device can be read once only: the chosen blocks go to
    // a temporary file. (An empty regular file has no blocks to keep.)
    const bool spooling = options.file == STDIN_NAME || reader.knownSize() == 0;
    BlockSpool spool;
    if (spooling && !spool.create()) {
        return reportSpoolFailure(spool.error());
    }
    Survey s;
    {
        RecordingAnalysis analysis;
        SampleBlock block;
        while (reader.nextHeader(block)) {
            const std::uint64_t index = reader.position() - 1;
            const std::int64_t stamp = blockStamp64(block);
            analysis.add(block);
            if (index + 1 == options.range.first) {
                s.stampBefore = stamp;
            }
            if (options.range.contains(index)) {
                if (!s.any) {
                    s.first = index;
                    s.firstStamp = stamp;
                    s.any = true;
                }
                s.last = index;
                s.lastStamp = stamp;
                s.overruns += block.overrun > 0;
                if (spooling) {
                    spool.add(reader.lastBytes());
                }
            } else if (s.any && index == s.last + 1) {
                s.stampAfter = stamp;
            }
        }
        if (reader.failed()) {
            return reportInputFailure("read", reader.displayName(), reader.error());
        }
        if (spooling && !spool.finish()) {
            return reportSpoolFailure(spool.error());
        }
        s.stats = analysis.finish(reader.bytes(), reader.trailingBytes());
        s.median = s.stats.intervalMedian.value_or(0);
        if (s.any) {
            surveyIntervals(analysis.intervals(), s);
        }
    }

    const std::string title = xmlEscape(
        options.title ? *options.title
                      : reader.displayName() + (s.any ? " \xE2\x80\x94 " + utcText(s.firstStamp) +
                                                            " .. " + utcText(s.lastStamp)
                                                      : std::string()));
    TextOutput out(output.file, outputName);
    if (!s.any) {
        writeMessage(out, options, title,
                     s.stats.blocks == 0 ? "no blocks" : "no blocks in the chosen range");
    } else {
        const Layout layout = makeLayout(options, s);
        const Budget budget = makeBudget(layout, options.columns, title.size());
        Picture picture(s, layout, budget, options.columns);

        // Pass 2, one block behind the reader so that each block knows the stamp after it.
        RecordingReader again;
        const bool opened = spooling ? again.adopt(spool.release(), reader.displayName())
                                     : again.open(options.file);
        if (!opened) {
            return reportInputFailure("open", again.displayName(), again.error());
        }
        const std::uint64_t base = spooling ? s.first : 0;  // the spool starts at the first
        SampleBlock blocks[2];
        SampleBlock* current = &blocks[0];
        SampleBlock* next = &blocks[1];
        Neighbour before{s.stampBefore.has_value(), s.stampBefore.value_or(0)};
        bool have = again.skipTo(s.first - base) && again.next(*current);
        for (std::uint64_t index = s.first; have; ++index) {
            const bool more = index < s.last && again.next(*next);
            Neighbour after;
            if (more) {
                after = {true, blockStamp64(*next)};
            } else if (index == s.last && s.stampAfter) {
                after = {true, *s.stampAfter};
            }
            picture.add(*current, index, before, after);
            before = {true, blockStamp64(*current)};
            std::swap(current, next);
            have = more;
        }
        if (again.failed()) {
            return reportInputFailure("read", again.displayName(), again.error());
        }
        picture.write(out, title);
    }
    if (!out.finish()) {
        return out.reportFailure();
    }
    errno = 0;
    if (!output.close()) {
        return reportInputFailure("write", outputName, errno != 0 ? errno : EIO);
    }
    return STATUS_OK;
}
