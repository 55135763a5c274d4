// The SVG document of a plot: header and title, legend, axes, gaps, series and marks.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Decimal.h"
#include "PlotAxes.h"
#include "PlotPicture.h"
#include "TextEscape.h"

// Leaves the svg element open for the caller to close. Both titles go out as they stand, so they
// must be escaped already; the <title> element holds the full one, the visible text the one cut to
// fit.
void writeSvgHeader(TextOutput& out, int width, int height, const std::string& title,
                    const std::string& shownTitle) {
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
    out.format("<text x=\"%d\" y=\"20\" font-size=\"14\" font-weight=\"bold\" fill=\"", TITLE_X);
    out.put(INK);
    out.put("\">");
    out.put(shownTitle);
    out.put("</text>\n");
}

// `message` is written without escaping, so it must hold no markup characters.
void writeSvgMessage(TextOutput& out, int width, int height, const std::string& title,
                     const std::string& shownTitle, const char* message) {
    writeSvgHeader(out, width, height, title, shownTitle);
    out.format(
        "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" font-size=\"16\" fill=\"%s\">%s</text>\n",
        width / 2, height / 2, INK, message);
    out.put("</svg>\n");
}

namespace {

void writeLegend(TextOutput& out, const Layout& l) {
    out.put("<g id=\"legend\">\n");
    for (const LegendEntry& e : l.legend) {
        // The middle line of the entry's row, around which swatch and label are set: 37 for row 0,
        // 55 for row 1.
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
                // The frame runs from y - 5.5 to y + 6.5, so a mark 4 high that starts at y + 2.5
                // ends on its lower edge.
                out.format("<rect x=\"%.1f\" y=\"%.1f\" width=\"20\" height=\"4\" fill=\"%s\"/>\n",
                           e.x + 0.5, e.kind == LegendEntry::Overrun ? y - 5.5 : y + 2.5, e.colour);
                break;
            case LegendEntry::Note:
                break;
        }
        // A note has no swatch, so its text starts at e.x itself; the others leave 20 pixels for
        // the swatch and 6 between.
        out.format("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">",
                   e.kind == LegendEntry::Note ? e.x : e.x + 26, y + 4, INK);
        // Labels are escaped here, unlike the titles, so the legend must hold them raw.
        out.put(xmlEscape(e.label));
        out.put("</text>\n");
    }
    out.put("</g>\n");
}

}  // namespace

// Draws the bins with `flag` as horizontal strokes, one for each run of neighbouring bins. `y` is
// the middle of the stroke and `strokeWidth` its height. The path is written even where no bin has
// the flag, with empty data.
void Picture::writeMarks(TextOutput& out, std::uint8_t flag, const char* id, const char* colour,
                         double y, int strokeWidth) const {
    out.format("<path id=\"%s\" stroke=\"%s\" stroke-width=\"%d\" fill=\"none\" d=\"", id, colour,
               strokeWidth);
    const int n = b_.bins;
    for (int b = 0; b < n;) {
        if ((flags_[static_cast<std::size_t>(b)] & flag) == 0) {
            ++b;
            continue;
        }
        int end = b;
        while (end < n && (flags_[static_cast<std::size_t>(end)] & flag) != 0) {
            ++end;
        }
        // `end` may be b_.bins, for which start() gives the plot width. With 10 columns in 4 bins
        // the starts are 0, 3, 5, 8 and 10, so a run of bins 1 and 2 is drawn from 3 with length
        // 5.
        out.format("M%d %.1fh%d", b_.start(b), y, b_.start(end) - b_.start(b));
        b = end;
    }
    out.put("\"/>\n");
}

// Draws one series as a single path: in each bin a vertical stroke over the range of its values,
// joined to the bin before unless breaks_ says otherwise. `hi` must be above `lo`, which the
// padding in valueRange ensures.
void Picture::writeSeries(TextOutput& out, unsigned series, double lo, double hi) const {
    const double ph = l_.plotHeight;
    const double yScale = ph / (hi - lo);
    // SVG's y grows downwards, so `lo` falls on the plot height and `hi` on 0. Each position is
    // rounded before differences are taken, so rounding errors do not add up along the relative
    // path.
    auto y = [&](std::uint16_t v) { return static_cast<int>(std::lround(ph - (v - lo) * yScale)); };
    out.format("<path id=\"v%u\" stroke=\"%s\" d=\"", series, PALETTE[series % PALETTE_SIZE]);
    bool joined = false;
    int at = 0;   // where the path is
    int atX = 0;  // the column it is at
    for (int b = 0; b < b_.bins; ++b) {
        const auto bin = static_cast<std::size_t>(b);
        // Skipping an empty bin loses no break, as fold sets one only in a bin where that series
        // has a sample.
        if (values_.empty(bin, series)) {
            continue;  // samples further apart than a bin: the line goes on over it
        }
        const int top = y(values_.hi(bin, series));
        const int bottom = y(values_.lo(bin, series));
        const int x = b_.centre(b);
        // Enough for either branch: at most three numbers of up to 11 characters and three letters
        // or spaces, 36 in all.
        char* p = out.reserve(64);
        if (!joined || breaks_[bin * series_ + series] != 0) {
            // "v0" keeps a lone sample visible: a round cap on a zero-length line is a dot.
            *p++ = 'M';
            p = decimal::putSigned(p, x);
            *p++ = ' ';
            p = decimal::putSigned(p, bottom);
            *p++ = 'v';
            p = decimal::putSigned(p, top - bottom);
            at = top;
        } else {
            // To the nearer end of the bin's range first, then along it.
            const bool topFirst = std::abs(top - at) < std::abs(bottom - at);
            // From 50, a bin that spans 20 to 40 is entered at 40 and left at 20: the path moves
            // by -10, then by -20. A tie goes to the bottom.
            const int first = topFirst ? top : bottom;
            const int second = topFirst ? bottom : top;
            *p++ = 'l';
            p = decimal::putSigned(p, x - atX);
            // A minus sign separates the two numbers by itself; only a number without one needs
            // the space.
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
        atX = x;
    }
    out.put("\"/>\n");
}

Picture::ValueRange Picture::valueRange() const {
    // The value axis spans the data with a little room above and below.
    std::uint16_t lo = 0xFFFF;
    // Starting with lo above hi makes lo <= hi hold only once a sample has been seen.
    std::uint16_t hi = 0;
    for (std::size_t b = 0; b < values_.bins(); ++b) {
        for (std::size_t s = 0; s < series_; ++s) {
            if (!values_.empty(b, s)) {
                lo = std::min(lo, values_.lo(b, s));
                hi = std::max(hi, values_.hi(b, s));
            }
        }
    }
    ValueRange r;
    r.anyData = lo <= hi;
    r.lo = r.anyData ? lo : 0;
    r.hi = r.anyData ? hi : 1;
    // At least half a unit on each side, so that a constant series still gets an axis with some
    // height: 100 throughout gives 99.5 to 100.5, while 0 to 1000 gives -40 to 1040.
    const double pad = std::max(0.5, (r.hi - r.lo) * 0.04);
    r.lo -= pad;
    r.hi += pad;
    return r;
}

namespace {

// The ticks of both axes and where they fall in the plot.
struct Ticks {
    std::vector<TimeTick> times;
    std::vector<std::int64_t> values;
    std::int64_t fromUs = 0;  // the time at the left edge
    double scale = 0;         // pixels a microsecond
    double lo = 0;            // the value axis
    double hi = 1;
    double height = 0;  // of the plot
    double x(const TimeTick& t) const { return static_cast<double>(t.unixUs - fromUs) * scale; }
    // The mapping of writeSeries without the rounding, so grid lines and series agree to within a
    // pixel.
    double y(std::int64_t v) const {
        return height - (static_cast<double>(v) - lo) * height / (hi - lo);
    }
};

Ticks ticksFor(const Survey& s, const Layout& l, double scale, double lo, double hi) {
    Ticks t;
    t.fromUs = unixMicros(s.xMin);
    // One for each 120 pixels of width, kept within 2 to 30: 960 pixels ask for 8.
    t.times = timeTicks(t.fromUs, unixMicros(s.xMax),
                        static_cast<unsigned>(std::clamp(l.plotWidth / 120, 2, 30)));
    t.values = valueTicks(lo, hi, static_cast<unsigned>(std::clamp(l.plotHeight / 50, 2, 20)));
    t.scale = scale;
    t.lo = lo;
    t.hi = hi;
    t.height = l.plotHeight;
    return t;
}

void writeGrid(TextOutput& out, const Layout& l, const Ticks& t) {
    out.format("<path id=\"grid\" stroke=\"%s\" fill=\"none\" d=\"", GRID);
    for (const TimeTick& tick : t.times) {
        out.format("M%.1f 0v%d", t.x(tick), l.plotHeight);
    }
    for (std::int64_t v : t.values) {
        out.format("M0 %.1fh%d", t.y(v), l.plotWidth);
    }
    out.put("\"/>\n");
}

void writeTickLabels(TextOutput& out, const Layout& l, const Ticks& t) {
    out.format("<g fill=\"%s\" font-size=\"11\" text-anchor=\"middle\">\n", INK);
    // The labels go out without escaping, so they must hold no markup characters.
    for (const TimeTick& tick : t.times) {
        out.format("<text x=\"%.1f\" y=\"%d\">%s</text>\n", t.x(tick), l.plotHeight + 16,
                   tick.label.c_str());
    }
    out.put("</g>\n");
    out.format("<g fill=\"%s\" font-size=\"11\" text-anchor=\"end\">\n", INK);
    for (std::int64_t v : t.values) {
        // The text's y is its baseline; 4 pixels down centres the digits on the grid line.
        out.format("<text x=\"-6\" y=\"%.1f\">%lld</text>\n", t.y(v) + 4,
                   static_cast<long long>(v));
    }
    out.put("</g>\n");
}

void writeAxisTitles(TextOutput& out, const Layout& l, bool anyData) {
    const double pw = l.plotWidth;
    const double ph = l.plotHeight;
    out.format("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" fill=\"%s\">time (UTC)</text>\n",
               pw / 2, l.plotHeight + 36, INK);
    // The enclosing group is shifted right by l.left, so 14 - l.left lies 14 pixels from the
    // picture's edge. The text is turned about that point and reads upwards.
    out.format(
        "<text transform=\"translate(%d %.1f) rotate(-90)\" text-anchor=\"middle\" "
        "fill=\"%s\">value</text>\n",
        14 - l.left, ph / 2, INK);
    // Blocks can be chosen and yet hold no words; the axes then stand on the fallback range with
    // this text in the middle.
    if (!anyData) {
        out.format(
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" font-size=\"16\" "
            "fill=\"%s\">no data words</text>\n",
            pw / 2, ph / 2, INK);
    }
}

}  // namespace

// The order of the calls is the order of painting, as SVG puts later elements on top: gaps cover
// the grid, the series run over the gaps, and marks and frame come last.
void Picture::write(TextOutput& out, const std::string& title,
                    const std::string& shownTitle) const {
    writeSvgHeader(out, l_.width, l_.height, title, shownTitle);
    writeLegend(out, l_);
    // Found once and passed to both the ticks and the series, so that they share one value axis.
    const ValueRange range = valueRange();
    const Ticks ticks = ticksFor(s_, l_, scale_, range.lo, range.hi);
    const double ph = l_.plotHeight;

    // Whole coordinates fall on pixel centres, so that thin lines stay sharp.
    out.format("<g transform=\"translate(%d.5 %d.5)\">\n", l_.left, l_.top);
    // Round caps and joins reach past a path's points: nothing of the series leaves the frame.
    out.format("<clipPath id=\"frame\"><rect width=\"%d\" height=\"%d\"/></clipPath>\n",
               l_.plotWidth, l_.plotHeight);
    writeGrid(out, l_, ticks);
    // A stroke as wide as the plot is high, centred at half the height, fills the plot from top to
    // bottom.
    writeMarks(out, BIN_GAP, "gaps", GAP_FILL, ph / 2, l_.plotHeight);
    out.put(
        "<g id=\"series\" clip-path=\"url(#frame)\" fill=\"none\" stroke-width=\"1.5\" "
        "stroke-linejoin=\"round\" stroke-linecap=\"round\">\n");
    if (range.anyData) {
        for (unsigned s = 0; s < series_; ++s) {
            writeSeries(out, s, range.lo, range.hi);
        }
    }
    out.put("</g>\n");
    // Centred half its height from the edge, a mark fills the top 10 pixels here and the bottom 10
    // for backward steps.
    writeMarks(out, BIN_OVERRUN, "overruns", MARK, MARK_HEIGHT / 2.0, MARK_HEIGHT);
    writeMarks(out, BIN_BACKWARD, "backwards", MARK, ph - MARK_HEIGHT / 2.0, MARK_HEIGHT);
    out.format(
        "<rect id=\"plot-area\" x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"none\" "
        "stroke=\"%s\"/>\n",
        l_.plotWidth, l_.plotHeight, INK);
    writeTickLabels(out, l_, ticks);
    writeAxisTitles(out, l_, range.anyData);
    out.put("</g>\n</svg>\n");
}
