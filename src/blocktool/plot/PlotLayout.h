// Where the parts of a plot go, and how finely the series are drawn so that the file stays under
// its size limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Commands.h"
#include "PlotSurvey.h"

// What the picture may weigh, whatever the recording and the options (but see the title).
inline constexpr std::uint64_t PLOT_SIZE_LIMIT = 1 << 20;

inline constexpr int MARGIN_LEFT = 64;
inline constexpr int MARGIN_RIGHT = 40;
inline constexpr int MARGIN_BOTTOM = 46;
inline constexpr int TITLE_BAND = 28;
inline constexpr int TITLE_X = 12;
inline constexpr int LEGEND_ROW = 18;

// Okabe and Ito's palette for colour-blind viewers, starting with the colours that stand out most
// on white.
inline constexpr const char* PALETTE[] = {"#0072B2", "#E69F00", "#009E73", "#D55E00",
                                          "#CC79A7", "#56B4E9", "#F0E442", "#000000"};
inline constexpr unsigned PALETTE_SIZE = sizeof PALETTE / sizeof PALETTE[0];
inline constexpr char GAP_FILL[] = "#CCCCCC";
inline constexpr char GRID[] = "#E8E8E8";
inline constexpr char INK[] = "#222222";
inline constexpr char MARK[] = "#000000";
inline constexpr int MARK_HEIGHT = 10;
// A mark reaches this many pixel columns to each side, so that a single block stays visible.
inline constexpr int MARK_HALF_WIDTH = 3;

// How the plot width is divided into `bins` runs of whole pixel columns, as even as they come,
// so that the series' paths fit the size limit. Bins are never wider than they must be, and a
// wider picture never has fewer of them.
struct Budget {
    int plotWidth = 1;
    int bins = 1;
    std::vector<int> binOf;  // the bin of each column; empty when every column is a bin

    int binOfColumn(int c) const { return binOf.empty() ? c : binOf[static_cast<std::size_t>(c)]; }
    int start(int b) const {
        return static_cast<int>((static_cast<std::int64_t>(b) * plotWidth + bins - 1) / bins);
    }
    // The column a bin is drawn at: its middle one.
    int centre(int b) const { return start(b) + (start(b + 1) - start(b) - 1) / 2; }
    int widestBin() const { return (plotWidth + bins - 1) / bins; }
    // How far from its time a sample may be drawn, in pixels, a sample just after a gap (which
    // goes to the bin after the one before the gap) included.
    int offBy() const {
        const int w = widestBin();
        return w == 1 ? 1 : w + (w - 1) / 2;
    }
};

Budget makeBudget(unsigned width, unsigned height, unsigned series, std::uint64_t titleBytes);

struct LegendEntry {
    enum Kind { Series, Gap, Overrun, Backward, Note } kind;
    const char* colour;
    std::string label;
    double x = 0;
    int row = 0;
};

struct Layout {
    int width = 0;
    int height = 0;
    int left = MARGIN_LEFT;
    int top = 0;
    int plotWidth = 0;
    int plotHeight = 0;
    std::vector<LegendEntry> legend;
    bool legendCut = false;  // some series entries did not fit
};

// The legend in rows under the title from the plot's left edge, as many as leave the plot a
// useful height. Where those are too few it takes the picture's whole width, and the last series
// entries give way to an ellipsis only where they need more rows than the counts and the note,
// which always stay, take on their own.
Layout makeLayout(const PlotOptions& o, const Survey& s, const Budget& b);

// The title as the picture shows it: cut with an ellipsis where it would run past the right
// edge. UTF-8 in, UTF-8 out, cut between characters.
std::string visibleTitle(const std::string& title, int width);
