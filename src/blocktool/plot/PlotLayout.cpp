#include "PlotLayout.h"

#include <algorithm>

#include "OptionLimits.h"
#include "Utf8.h"

namespace {

// Everything but the series, the marks and the title: header, legend, axes and their labels.
constexpr std::uint64_t FIXED_BYTES = 32 * 1024;
// Start and end of one series' path element.
constexpr std::uint64_t PATH_OVERHEAD = 64;
// One run of marked bins: "M{x} {y}h{w}".
constexpr std::uint64_t MARK_RUN_BYTES = 24;
// The widest plot area the options allow, and its digits.
constexpr int MAX_PLOT_WIDTH = int{limits::PLOT_SIZE_MAX} - MARGIN_LEFT - MARGIN_RIGHT;

// Rough widths of a character: 12 px sans-serif (the legend), 14 px bold (the title); digits
// are among the widest of the usual characters.
constexpr double GLYPH_WIDTH = 7;
constexpr double TITLE_GLYPH_WIDTH = 9.8;
// The plot keeps at least this height, whatever the legend needs.
constexpr int MIN_PLOT_HEIGHT = 80;

unsigned digits(std::uint64_t v) {
    unsigned n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

std::string countLabel(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Characters (not bytes) of UTF-8 text; a byte that starts no character counts as one.
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) {
        i += std::max<std::size_t>(1, utf8Length(std::string_view(text).substr(i)));
    }
    return n;
}

// Colours repeat after the palette: one entry per colour names the series that share it.
std::vector<LegendEntry> seriesEntries(unsigned columns) {
    std::vector<LegendEntry> series;
    const unsigned colours = std::min(columns, PALETTE_SIZE);
    for (unsigned c = 0; c < colours; ++c) {
        std::string label = "v";
        label += std::to_string(c);
        if (c + PALETTE_SIZE < columns) {
            label += ", v";
            label += std::to_string(c + PALETTE_SIZE);
            if (c + 2 * PALETTE_SIZE < columns) {
                label += ", \xE2\x80\xA6";  // an ellipsis
            }
        }
        series.push_back({LegendEntry::Series, PALETTE[c], label});
    }
    return series;
}

// The counts of gaps, overruns and steps back, and the note on moved points.
std::vector<LegendEntry> countEntries(const Survey& s, const Budget& b) {
    std::vector<LegendEntry> others;
    if (s.gaps > 0) {
        others.push_back({LegendEntry::Gap, GAP_FILL, countLabel(s.gaps, "gap", "gaps")});
    }
    if (s.overruns > 0) {
        others.push_back(
            {LegendEntry::Overrun, MARK, countLabel(s.overruns, "overrun", "overruns")});
    }
    if (s.backwards > 0) {
        others.push_back(
            {LegendEntry::Backward, MARK, countLabel(s.backwards, "step back", "steps back")});
    }
    if (b.offBy() > 2) {
        others.push_back({LegendEntry::Note, INK,
                          "points up to " + std::to_string(b.offBy()) +
                              " px from their time, to keep the file under 1 MiB"});
    }
    return others;
}

}  // namespace

Budget makeBudget(unsigned width, unsigned height, unsigned series, std::uint64_t titleBytes) {
    Budget b;
    b.plotWidth = static_cast<int>(width) - MARGIN_LEFT - MARGIN_RIGHT;
    // Each bin costs at most "M{x} {y}v{dy}" or "l{dx} {dy}v{dy}" a series, and up to three
    // mark runs for every two bins. Counted with the widest x there is, so that the number of
    // bins depends on the width only through the width itself.
    const std::uint64_t maxPlotHeight = height - TITLE_BAND - LEGEND_ROW - 10 - MARGIN_BOTTOM;
    const std::uint64_t binBytes = 4 + digits(MAX_PLOT_WIDTH) + 2 * digits(maxPlotHeight);
    const std::uint64_t perBin = series * binBytes + 3 * MARK_RUN_BYTES / 2;
    const std::uint64_t fixed =
        FIXED_BYTES + 3 * MARK_RUN_BYTES + 2 * titleBytes + series * PATH_OVERHEAD;
    const std::uint64_t room = fixed < PLOT_SIZE_LIMIT ? PLOT_SIZE_LIMIT - fixed : 0;
    const auto pw = static_cast<std::uint64_t>(b.plotWidth);
    b.bins = static_cast<int>(std::clamp<std::uint64_t>(room / perBin, 1, pw));
    if (b.bins < b.plotWidth) {
        b.binOf.resize(pw);
        for (int c = 0; c < b.plotWidth; ++c) {
            b.binOf[static_cast<std::size_t>(c)] =
                static_cast<int>(static_cast<std::int64_t>(c) * b.bins / b.plotWidth);
        }
    }
    return b;
}

Layout makeLayout(const PlotOptions& o, const Survey& s, const Budget& b) {
    Layout l;
    l.width = static_cast<int>(o.width);
    l.height = static_cast<int>(o.height);
    l.plotWidth = b.plotWidth;

    const std::vector<LegendEntry> series = seriesEntries(o.columns);
    const std::vector<LegendEntry> others = countEntries(s, b);

    const int maxRows =
        std::max(1, (l.height - TITLE_BAND - 10 - MARGIN_BOTTOM - MIN_PLOT_HEIGHT) / LEGEND_ROW);
    const double right = l.width - TITLE_X;
    // Flows the entries into rows from `start`, each followed by room for the next; `snug` lets
    // the last entry of a row go without that room. Returns the rows.
    auto flow = [&](std::vector<LegendEntry>& entries, double start, bool snug) {
        double x = start;
        int row = 0;
        for (LegendEntry& e : entries) {
            const double swatch = e.kind == LegendEntry::Note ? 0 : 26;
            const double w = swatch + GLYPH_WIDTH * static_cast<double>(characters(e.label)) + 14;
            if (x + w - (snug ? 14 : 0) > right && x > start) {
                ++row;
                x = start;
            }
            e.x = x;
            e.row = row;
            x += w;
        }
        return row + 1;
    };
    // The first `shown` series entries, an ellipsis for the rest, then the counts and the note.
    auto entriesOf = [&](std::size_t shown) {
        std::vector<LegendEntry> entries(series.begin(),
                                         series.begin() + static_cast<std::ptrdiff_t>(shown));
        if (shown < series.size()) {
            entries.push_back({LegendEntry::Note, INK, "\xE2\x80\xA6"});
        }
        entries.insert(entries.end(), others.begin(), others.end());
        return entries;
    };
    l.legend = entriesOf(series.size());
    int rows = flow(l.legend, l.left, false);
    if (rows > maxRows) {
        // Too many rows under the plot's left edge: the legend takes the picture's whole width,
        // and as many rows as the counts need whatever is cut, so that series entries give way
        // only where they cannot fit.
        std::vector<std::vector<LegendEntry>> choices;
        std::vector<int> needs;
        for (std::size_t shown = 0; shown <= series.size(); ++shown) {
            choices.push_back(entriesOf(shown));
            needs.push_back(flow(choices.back(), TITLE_X, true));
        }
        const int allowed = std::max(maxRows, *std::min_element(needs.begin(), needs.end()));
        std::size_t shown = series.size();
        while (needs[shown] > allowed) {
            --shown;
        }
        l.legend = std::move(choices[shown]);
        l.legendCut = shown < series.size();
        rows = needs[shown];
    }
    l.top = TITLE_BAND + rows * LEGEND_ROW + 10;
    l.plotHeight = l.height - l.top - MARGIN_BOTTOM;
    return l;
}

std::string visibleTitle(const std::string& title, int width) {
    const auto fits = static_cast<std::size_t>((width - 2 * TITLE_X) / TITLE_GLYPH_WIDTH);
    if (characters(title) <= fits) {
        return title;
    }
    std::size_t end = 0;
    for (std::size_t n = 0; n + 1 < fits && end < title.size(); ++n) {
        end += std::max<std::size_t>(1, utf8Length(std::string_view(title).substr(end)));
    }
    return title.substr(0, end) + "\xE2\x80\xA6";
}
