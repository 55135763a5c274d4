/*
 * Folds the chosen blocks, one at a time, into the per-bin extremes, breaks and flags that the
 * drawing reads. add() first marks the gap, backward step or overrun at a block, then spreads the
 * block's rows over its time and hands each run of rows that share a bin to fold(). lastBin_,
 * floor_, pendingFrom_ and eventBin_ carry the state of the line from one call to the next, so
 * blocks must come in recording order. The survey, layout and budget are held by reference and
 * must outlive the Picture.
 */
#include "PlotPicture.h"

#include <algorithm>

#include "WideVectors.h"

BLOCKDUMP_WIDE_VECTORS
void foldWordLanes(std::int16_t* lo, std::int16_t* hi, const std::uint16_t* data,
                   std::size_t words) {
    std::int16_t* __restrict l = lo;
    std::int16_t* __restrict h = hi;
    const std::uint16_t* __restrict d = data;
    for (std::size_t w = 0; w < words; ++w) {
        // Flipping the top bit maps unsigned order onto signed order: 0 becomes -32768 and 0xFFFF
        // becomes 32767. So lo and hi hold flipped values too.
        const auto v = static_cast<std::int16_t>(d[w] ^ 0x8000);
        l[w] = v < l[w] ? v : l[w];
        h[w] = v > h[w] ? v : h[w];
    }
}

Picture::Picture(const Survey& s, const Layout& l, const Budget& b, unsigned series)
    : s_(s),
      l_(l),
      b_(b),
      series_(series),
      scale_(l.plotWidth / static_cast<double>(s.xMax - s.xMin)),
      values_(static_cast<std::size_t>(b.bins), series),
      breaks_(static_cast<std::size_t>(b.bins) * series),
      flags_(static_cast<std::size_t>(b.bins)),
      pendingFrom_(series) {}

void Picture::fold(int b, const std::uint16_t* data, std::size_t from, std::size_t to, bool whole) {
    const auto bin = static_cast<std::size_t>(b);
    if (whole) {
        values_.foldBlock(bin, data, to);
    } else {
        values_.reduce(bin, data, from, to);
    }
    const std::size_t present = std::min(series_, to - from);
    // A run starts on a row, so its first `present` series have a sample. With 4 series, a 2-word
    // block after a gap breaks series 0 and 1, and the next full block breaks 2 and 3.
    if (present > pendingFrom_) {
        // Where both sides share a bin, there is nothing to break between.
        if (eventBin_ >= 0 && b != eventBin_) {
            std::fill(breaks_.begin() + static_cast<std::ptrdiff_t>(bin * series_ + pendingFrom_),
                      breaks_.begin() + static_cast<std::ptrdiff_t>(bin * series_ + present), 1);
        }
        pendingFrom_ = present;
    }
    lastBin_ = b;
}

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
        // Ends just before the next block's stamp: at x 100.0 the last column is 99, at 100.4 it
        // is 100. The max keeps a very short gap one column wide.
        const int to = std::max(from, columnCeil(stamp) - 1);
        mark(from, to, BIN_GAP);
    }
    if (back) {
        const int c = column(stamp);
        mark(c - MARK_HALF_WIDTH, c + MARK_HALF_WIDTH, BIN_BACKWARD);
        floor_ = 0;  // the line starts afresh where time went back to
        floorPending_ = false;
    }
    if (gap) {
        floorPending_ = true;
    }
    if (gap || back) {
        // Every series breaks at its next sample, also one that this block does not hold.
        pendingFrom_ = 0;
        eventBin_ = lastBin_;
    }
    if (block.overrun > 0) {
        const int c = column(stamp);
        mark(c - MARK_HALF_WIDTH, c + MARK_HALF_WIDTH, BIN_OVERRUN);
    }

    const std::size_t words = std::min<std::size_t>(block.count, DATA_WORDS);
    // Returning here leaves the pending floor and breaks to the next block that has words.
    if (words == 0) {
        return;
    }
    // Rounded up, as the last row may be short: 10 words of 4 series are 3 rows.
    const std::size_t rows = (words + series_ - 1) / series_;
    const double from = static_cast<double>(stamp - s_.xMin) * scale_;
    const double step = static_cast<double>(spread) * scale_ / static_cast<double>(rows);
    if (floorPending_) {
        floorPending_ = false;
        if (lastBin_ >= 0 && bin(from) <= lastBin_ && lastBin_ + 1 < b_.bins) {
            floor_ = lastBin_ + 1;
        }
    }
    const int firstBin = bin(from);
    // Rows run forward in time, so the rows of one bin are a run: most blocks are one run.
    std::size_t runStart = 0;
    int runBin = firstBin;
    const std::uint16_t* data = block.data.data();
    if (bin(from + step * static_cast<double>(rows - 1)) != runBin) {
        for (std::size_t r = 1; r < rows; ++r) {
            const int b = bin(from + step * static_cast<double>(r));
            if (b != runBin) {
                fold(runBin, data, runStart * series_, r * series_, false);
                runStart = r;
                runBin = b;
            }
        }
    }
    // The last run ends at `words`, not at a full row. With runStart still 0 nothing was folded
    // before it, so it is the whole block.
    fold(runBin, data, runStart * series_, words, runStart == 0);
}
