/*
 * Builds a plot from sample blocks by reducing their words into a fixed number of bins, with flags
 * and line breaks kept per bin. For each block, add() compares its stamp with its neighbours',
 * marks gaps, backward steps and overruns, then reduces the words into the bins its rows fall in.
 * lastBin_ and floor_ carry the state of the line from one block to the next, so blocks must be
 * added in recording order.
 */
#include "PlotPicture.h"

#include <algorithm>

Picture::Picture(const Survey& s, const Layout& l, const Budget& b, unsigned series)
    : s_(s),
      l_(l),
      b_(b),
      series_(series),
      scale_(l.plotWidth / static_cast<double>(s.xMax - s.xMin)),
      values_(static_cast<std::size_t>(b.bins), series),
      breaks_(static_cast<std::size_t>(b.bins)),
      flags_(static_cast<std::size_t>(b.bins)) {}

// Both ends are included. Columns outside the plot are cut off first, so a range wholly outside it
// sets no flag.
void Picture::mark(int fromColumn, int toColumn, std::uint8_t flag) {
    const int from = std::max(fromColumn, 0);
    const int to = std::min(toColumn, l_.plotWidth - 1);
    if (from > to) {
        return;
    }
    for (int b = b_.binOfColumn(from); b <= b_.binOfColumn(to); ++b) {
        flags_[static_cast<std::size_t>(b)] |= flag;
    }
}

void Picture::add(const SampleBlock& block, std::uint64_t index, Neighbour before,
                  Neighbour after) {
    const std::int64_t stamp = blockStamp64(block);
    const std::optional<std::int64_t> interval =
        before.known ? std::optional(stamp - before.stamp) : std::nullopt;
    const std::int64_t spread =
        sampleSpread(after.known ? std::optional(after.stamp - stamp) : std::nullopt, s_.median);
    const bool shown = index > s_.first && interval;
    const bool gap = shown && isGap(*interval, s_.median);
    const bool back = shown && *interval < 0;
    if (gap) {
        const int from = column(before.stamp + sampleSpread(interval, s_.median));
        // At least one column is marked, however narrow the gap is at this scale.
        const int to = std::max(from, columnCeil(stamp) - 1);
        mark(from, to, BIN_GAP);
    }
    if (back) {
        const int c = column(stamp);
        mark(c - MARK_HALF_WIDTH, c + MARK_HALF_WIDTH, BIN_BACKWARD);
        floor_ = 0;  // the line starts afresh where time went back to
    }
    if (block.overrun > 0) {
        const int c = column(stamp);
        mark(c - MARK_HALF_WIDTH, c + MARK_HALF_WIDTH, BIN_OVERRUN);
    }

    const std::size_t words = std::min<std::size_t>(block.count, DATA_WORDS);
    if (words == 0) {
        return;
    }
    // Rounded up because the last row can be short: 250 words in 3 series make 84 rows, the last
    // with one word.
    const std::size_t rows = (words + series_ - 1) / series_;
    const double from = static_cast<double>(stamp - s_.xMin) * scale_;
    const double step = static_cast<double>(spread) * scale_ / static_cast<double>(rows);
    // After a gap the line goes on in a later bin than the one it stopped in, if there is one
    // left.
    if (gap && lastBin_ >= 0 && bin(from) <= lastBin_ && lastBin_ + 1 < b_.bins) {
        floor_ = lastBin_ + 1;
    }
    const int firstBin = bin(from);
    if ((gap || back) && lastBin_ >= 0 && firstBin != lastBin_) {
        breaks_[static_cast<std::size_t>(firstBin)] = 1;
    }
    // Rows run forward in time, so the rows of one bin are a run: most blocks are one run.
    std::size_t runStart = 0;
    int runBin = firstBin;
    const std::uint16_t* data = block.data.data();
    if (bin(from + step * static_cast<double>(rows - 1)) != runBin) {
        for (std::size_t r = 1; r < rows; ++r) {
            const int b = bin(from + step * static_cast<double>(r));
            if (b != runBin) {
                values_.reduce(static_cast<std::size_t>(runBin), data, runStart * series_,
                               r * series_);
                runStart = r;
                runBin = b;
            }
        }
    }
    // Ends at words rather than at a whole row: 84 rows of 3 would reach two words past 250.
    values_.reduce(static_cast<std::size_t>(runBin), data, runStart * series_, words);
    lastBin_ = runBin;
}
