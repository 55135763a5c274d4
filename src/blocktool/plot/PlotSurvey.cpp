/*
 * Gathers, in one pass over the headers, the facts on the recording and on the chosen blocks, and
 * keeps those blocks for the second pass. Gaps and sample spreads depend on the median interval,
 * known only after the last header, so survey() then has surveyIntervals() replay the stored
 * intervals.
 */
#include "PlotSurvey.h"

#include <algorithm>

namespace {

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
    // Adding up the intervals from the first stamp gives every block's stamp again without another
    // read.
    intervals.forEach([&](std::int64_t interval) {
        take(block, stamp, sampleSpread(interval, s.median));
        ++block;
        stamp += interval;
        // `block` is now the one the interval leads to. The interval into the first chosen block
        // is not counted, just as Picture::add does not show it.
        if (block > s.first && block <= s.last) {
            s.gaps += isGap(interval, s.median);
            s.backwards += interval < 0;
        }
    });
    // The last block has no interval after it, so the loop has not taken it.
    take(block, stamp, sampleSpread(std::nullopt, s.median));
    // Picture divides by xMax - xMin, which must not be zero.
    if (s.xMax == s.xMin) {
        // All samples at one instant: a second around it.
        s.xMin -= 500'000;
        s.xMax += 500'000;
    }
}

}  // namespace

bool survey(TwoPassReader& input, const BlockRange& range, Survey& s) {
    RecordingAnalysis analysis;
    SampleBlock block;
    while (input.nextHeader(block)) {
        const std::uint64_t index = input.position() - 1;
        const std::int64_t stamp = blockStamp64(block);
        analysis.add(block);
        if (index + 1 == range.first) {
            s.stampBefore = stamp;
        }
        if (range.contains(index)) {
            if (!s.any) {
                s.first = index;
                s.firstStamp = stamp;
                s.any = true;
            }
            s.last = index;
            s.lastStamp = stamp;
            s.overruns += block.overrun > 0;
            if (!input.keep()) {
                return false;
            }
        } else if (s.any && index == s.last + 1) {
            s.stampAfter = stamp;
        }
    }
    if (input.failed()) {
        return false;
    }
    s.stats = analysis.finish(input.bytes(), input.trailingBytes());
    s.median = s.stats.intervalMedian.value_or(0);
    if (s.any) {
        surveyIntervals(analysis.intervals(), s);
    }
    return true;
}
