// blocktool xy: two passes over the chosen blocks (XyGrid.h), the bounds of both series and then
// the count of every pair in its cell, drawn as a density picture with value axes. A pipe or a
// device is kept in a temporary file for the second pass (TwoPassReader), as plot does.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Commands.h"
#include "FileIo.h"
#include "Measure.h"
#include "PlotAxes.h"
#include "PlotLayout.h"
#include "PlotPicture.h"
#include "Recording.h"
#include "Status.h"
#include "TextEscape.h"
#include "TextOutput.h"
#include "TwoPassReader.h"
#include "XyGrid.h"

namespace {

constexpr int XY_PLOT_SIDE = 512;  // pixels the longer side of the grid takes at most
constexpr int XY_MARGIN_TOP = TITLE_BAND + 12;
constexpr int SHADES = 64;

// A count's shade, 1 (the fewest) to SHADES (the most), on a log scale so that a few crowded
// cells leave the rest visible; 0 for an empty cell.
int shadeOf(std::uint64_t count, double logMax) {
    if (count == 0) {
        return 0;
    }
    const double t = logMax > 0 ? std::log1p(static_cast<double>(count)) / logMax : 1;
    return 1 + std::min(SHADES - 1, static_cast<int>(t * (SHADES - 1)));
}

// From light to dark blue, so that more samples read as more ink.
void shadeColour(int shade, char* out) {
    const double t = (shade - 1) / static_cast<double>(SHADES - 1);
    const auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    std::snprintf(out, 8, "#%02X%02X%02X", mix(0xC6, 0x08), mix(0xDB, 0x30), mix(0xEF, 0x6B));
}

// Pixels a cell takes: the longer side of the grid about XY_PLOT_SIDE, a cell at least one.
int cellPixels(const XyGrid& g) {
    return std::max(1, XY_PLOT_SIDE / static_cast<int>(std::max(g.width, g.height)));
}

int pictureWidth(const XyGrid& g) {
    return MARGIN_LEFT + std::max(cellPixels(g) * static_cast<int>(g.width), 200) + MARGIN_RIGHT;
}

void writeXySvg(TextOutput& out, const XyGrid& g, const XyOptions& o, const std::string& title,
                const std::string& shownTitle) {
    const int cell = cellPixels(g);
    const int pw = cell * static_cast<int>(g.width);
    const int ph = cell * static_cast<int>(g.height);
    const int width = pictureWidth(g);
    const int height = XY_MARGIN_TOP + ph + MARGIN_BOTTOM;
    writeSvgHeader(out, width, height, title, shownTitle);
    out.format("<g transform=\"translate(%d %d)\">\n", MARGIN_LEFT, XY_MARGIN_TOP);

    // The cells, one path a shade, runs of a row in one shade as one rectangle, in cell units.
    std::uint64_t most = 0;
    for (const std::uint64_t c : g.count) {
        most = std::max(most, c);
    }
    const double logMax = std::log1p(static_cast<double>(most));
    std::vector<std::uint8_t> shades(g.count.size());
    std::vector<bool> used(SHADES + 1, false);
    for (std::size_t i = 0; i < g.count.size(); ++i) {
        shades[i] = static_cast<std::uint8_t>(shadeOf(g.count[i], logMax));
        used[shades[i]] = true;
    }
    out.format("<g id=\"cells\" transform=\"scale(%d)\" shape-rendering=\"crispEdges\">\n", cell);
    for (int s = 1; s <= SHADES; ++s) {
        if (!used[static_cast<std::size_t>(s)]) {
            continue;
        }
        char colour[8];
        shadeColour(s, colour);
        out.format("<path fill=\"%s\" d=\"", colour);
        for (unsigned r = 0; r < g.height; ++r) {
            const std::uint8_t* row = shades.data() + std::size_t{r} * g.width;
            const unsigned top = g.height - 1 - r;  // row 0, the lowest y, at the bottom
            for (unsigned c = 0; c < g.width;) {
                if (row[c] != s) {
                    ++c;
                    continue;
                }
                unsigned end = c;
                while (end < g.width && row[end] == s) {
                    ++end;
                }
                out.format("M%u %uh%uv1h-%uz", c, top, end - c, end - c);
                c = end;
            }
        }
        out.put("\"/>\n");
    }
    out.put("</g>\n");

    // The axes: a frame, the value ticks of both series and their names.
    out.format("<rect width=\"%d\" height=\"%d\" fill=\"none\" stroke=\"%s\"/>\n", pw, ph, INK);
    out.format("<g id=\"axes\" fill=\"%s\">\n", INK);
    const double xScale = pw / (g.xHi - g.xLo);
    for (const std::int64_t t :
         valueTicks(g.xLo, g.xHi, static_cast<unsigned>(std::clamp(pw / 80, 2, 12)))) {
        const double x = (static_cast<double>(t) - g.xLo) * xScale;
        out.format(
            "<path d=\"M%.1f %dv5\" stroke=\"%s\"/><text x=\"%.1f\" y=\"%d\" "
            "text-anchor=\"middle\">%lld</text>\n",
            x, ph, INK, x, ph + 18, static_cast<long long>(t));
    }
    const double yScale = ph / (g.yHi - g.yLo);
    for (const std::int64_t t :
         valueTicks(g.yLo, g.yHi, static_cast<unsigned>(std::clamp(ph / 50, 2, 12)))) {
        const double y = ph - (static_cast<double>(t) - g.yLo) * yScale;
        out.format(
            "<path d=\"M0 %.1fh-5\" stroke=\"%s\"/><text x=\"-8\" y=\"%.1f\" "
            "text-anchor=\"end\">%lld</text>\n",
            y, INK, y + 4, static_cast<long long>(t));
    }
    out.format("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">v%u</text>\n", pw / 2, ph + 38, o.x);
    out.format(
        "<text x=\"-48\" y=\"%d\" text-anchor=\"middle\" transform=\"rotate(-90 -48 %d)\">"
        "v%u</text>\n",
        ph / 2, ph / 2, o.y);
    out.put("</g>\n</g>\n</svg>\n");
}

// Pass 1: the bounds of the chosen blocks, each kept for pass 2; `blocks` the input's count (or
// the blocks up to the range's end, where it ends the read).
bool boundBlocks(TwoPassReader& input, const BlockRange& range, XyCounter& counter,
                 std::uint64_t& blocks) {
    SampleBlock header;
    const std::uint64_t last = range.last.value_or(UINT64_MAX);
    while (input.position() <= last && input.nextHeader(header)) {
        if (input.position() - 1 >= range.first) {
            counter.bound(input.lastBytes().data());
            if (!input.keep()) {
                return false;
            }
        }
    }
    blocks = input.position();
    return !input.failed();
}

}  // namespace

int runXy(const XyOptions& options, std::FILE* standardOutput) {
    TwoPassReader input;
    if (!input.open(options.file)) {
        return reportInputFailure(input.failure());
    }
    const bool toStandardOutput = options.output == "-";
    const std::string outputName = toStandardOutput ? "standard output" : options.output;
    if (!toStandardOutput && outputIsInput(options.file, options.output)) {
        return STATUS_FAILED;
    }
    if (!input.prepare()) {
        return reportInputFailure(input.failure());
    }
    XyCounter counter(options.columns, options.x, options.y, options.width, options.height);
    std::uint64_t blocks = 0;
    if (!boundBlocks(input, options.range, counter, blocks)) {
        return reportInputFailure(input.failure());
    }
    std::uint64_t last = options.range.last.value_or(UINT64_MAX);
    if (const auto reason = clipRange(blocks, options.range.first, last)) {
        std::fprintf(stderr, "blocktool: %s: %s\n", input.displayName().c_str(), reason->c_str());
        return STATUS_FAILED;
    }

    // Pass 2: every pair in its cell.
    counter.startCounting();
    const std::uint64_t pairs = counter.bounds().n;
    if (!input.rewind()) {
        return reportInputFailure(input.failure());
    }
    SampleBlock header;
    std::uint64_t index = options.range.first;
    if (input.skipTo(options.range.first)) {
        for (; index <= last && input.nextHeader(header); ++index) {
            counter.count(input.lastBytes().data());
        }
    }
    if (input.failed()) {
        return reportInputFailure(input.failure());
    }
    XyGrid grid = counter.finish();
    if (index != last + 1 || grid.n != pairs) {
        std::fprintf(stderr, "blocktool: %s changed while it was read\n",
                     input.displayName().c_str());
        return STATUS_FAILED;
    }

    io::AtomicOutput file;
    if (!toStandardOutput && !file.open(options.output)) {
        return reportInputFailure("create", outputName, file.error());
    }
    const std::string rawTitle =
        input.displayName() + " \xE2\x80\x94 v" + std::to_string(options.y) + " against v" +
        std::to_string(options.x) + ", " + std::to_string(grid.n) + " samples, blocks " +
        std::to_string(options.range.first) + " to " + std::to_string(last);
    TextOutput out(toStandardOutput ? standardOutput : file.stream(), outputName);
    writeXySvg(out, grid, options, xmlEscape(rawTitle),
               xmlEscape(visibleTitle(rawTitle, pictureWidth(grid))));
    if (!out.finish()) {
        return out.reportFailure();
    }
    if (!toStandardOutput && !file.commit()) {
        return reportInputFailure("write", outputName, file.error());
    }
    return STATUS_OK;
}
