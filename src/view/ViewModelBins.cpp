// The bins of an answer: from the file for few blocks, from the summary and the file's ragged
// ends for many.
#include "ViewModel.h"

#include <algorithm>

#include "Analysis.h"
#include "TimeText.h"

namespace {

// Blocks in (from, to] of a sorted list.
std::pair<std::size_t, std::size_t> within(const std::vector<std::uint64_t>& list,
                                           std::uint64_t from, std::uint64_t to) {
    const auto a = std::upper_bound(list.begin(), list.end(), from);
    const auto b = std::upper_bound(a, list.end(), to);
    return {static_cast<std::size_t>(a - list.begin()), static_cast<std::size_t>(b - list.begin())};
}

bool any(const std::vector<std::uint64_t>& list, std::uint64_t from, std::uint64_t to) {
    const auto a = std::lower_bound(list.begin(), list.end(), from);
    return a != list.end() && *a <= to;
}

// The level L of the groups of 2^L blocks over [first, last]: about width / 2 of them.
unsigned groupLevel(const Summary& summary, std::uint64_t first, std::uint64_t last,
                    unsigned width) {
    const std::uint64_t target = std::max<std::uint64_t>(1, width / 2);
    unsigned level = 0;
    while ((last >> level) - (first >> level) + 1 > target) {
        ++level;
    }
    // Groups finer than the summary's buckets are read from the file; over many blocks (many
    // columns make buckets large) the buckets themselves are the bins, so that no answer reads
    // more than DIRECT_LIMIT blocks for them.
    if (level < summary.bucketShift() && last - first + 1 > DIRECT_LIMIT) {
        level = summary.bucketShift();
    }
    return level;
}

// The groups at `level` over [first, last], cut before the first breaks that are not already
// group starts, as many as the width allows.
std::vector<BlockSpan> binSpans(const std::vector<std::uint64_t>& breaks, std::uint64_t first,
                                std::uint64_t last, unsigned level, unsigned width) {
    const std::uint64_t groups = (last >> level) - (first >> level) + 1;
    const std::uint64_t mask = (std::uint64_t{1} << level) - 1;
    std::vector<std::uint64_t> cuts;
    const auto [from, to] = within(breaks, first, last);
    for (std::size_t i = from; i < to && groups + cuts.size() < width; ++i) {
        if ((breaks[i] & mask) != 0) {
            cuts.push_back(breaks[i]);
        }
    }
    std::vector<BlockSpan> bins;
    std::size_t cut = 0;
    for (std::uint64_t g = first >> level; g <= last >> level; ++g) {
        std::uint64_t a = std::max(first, g << level);
        const std::uint64_t end = std::min(last, ((g + 1) << level) - 1);
        while (cut < cuts.size() && cuts[cut] <= end) {
            bins.emplace_back(a, cuts[cut] - 1);
            a = cuts[cut++];
        }
        bins.emplace_back(a, end);
    }
    return bins;
}

// Bin i's lo and hi, series-major over the answer's bins.
void putBin(DataBins& out, std::size_t i, const SeriesRange& range) {
    const std::size_t count = out.bins();
    for (unsigned c = 0; c < out.columns; ++c) {
        out.lo[c * count + i] = range.lo[c];
        out.hi[c * count + i] = range.hi[c];
    }
}

}  // namespace

bool ViewModel::readRange(std::uint64_t a, std::uint64_t b, unsigned columns,
                          SeriesRange& range) const {
    // A few blocks one by one; more through a mapping, word positions first.
    if (b - a < 64) {
        SampleBlock block;
        for (std::uint64_t i = a; i <= b; ++i) {
            if (!file_.block(i, block)) {
                return false;
            }
            range.addBlock(block, columns);
        }
        return true;
    }
    WordLanes lanes;
    const bool ok = file_.scan(a, b + 1, [&](const std::uint8_t* run, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            lanes.addBytes(run + i * BLOCK_SIZE);
        }
    });
    lanes.mergeInto(columns, range);
    return ok;
}

bool ViewModel::data(std::uint64_t first, std::uint64_t last, unsigned columns, unsigned width,
                     DataBins& out) {
    std::shared_ptr<const Summary> summary = summaryFor(columns);
    if (!summary) {
        return false;
    }
    const std::shared_lock<std::shared_mutex> lock(stateLock_);
    const State& s = state_;
    out = DataBins{};
    out.columns = columns;
    out.first = first;
    if (s.blocks == 0 || first >= s.blocks) {
        out.last = first;
        return true;
    }
    last = std::min(last, s.blocks - 1);
    out.last = last;
    if (last - first + 1 <= width) {
        return narrow(s, first, last, columns, width, out);
    }
    return wide(s, *summary, first, last, width, out);
}

// Few blocks: each is cut into equal runs of its samples, every sample a bin when all fit.
bool ViewModel::narrow(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
                       unsigned width, DataBins& out) const {
    const std::uint64_t n = last - first + 1;
    std::vector<SampleBlock> blocks(static_cast<std::size_t>(n));
    std::uint64_t rows = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!file_.block(first + i, blocks[static_cast<std::size_t>(i)])) {
            return false;
        }
        rows += rowsOf(blocks[static_cast<std::size_t>(i)], columns);
    }
    std::optional<std::int64_t> afterStamp;
    SampleBlock after;
    if (last + 1 < s.blocks && file_.header(last + 1, after)) {
        afterStamp = blockStamp64(after);
    }
    const std::uint64_t perBlock = width / n;
    std::vector<std::int64_t> times;
    std::vector<std::vector<std::uint16_t>> lo(columns), hi(columns);
    SeriesRange range(columns);
    bool pendingGap = false;
    for (std::uint64_t i = 0; i < n; ++i) {
        const SampleBlock& block = blocks[static_cast<std::size_t>(i)];
        const std::uint64_t index = first + i;
        const std::int64_t stamp = blockStamp64(block);
        const std::optional<std::int64_t> next =
            i + 1 < n ? std::optional(blockStamp64(blocks[static_cast<std::size_t>(i + 1)]))
                      : afterStamp;
        const std::int64_t spread =
            sampleSpread(next ? std::optional(*next - stamp) : std::nullopt, s.median);
        if (index > first && std::binary_search(s.breaks.begin(), s.breaks.end(), index)) {
            pendingGap = true;
        }
        const std::uint64_t r = rowsOf(block, columns);
        const std::uint64_t pieces = rows <= width ? r : std::min(r, perBlock);
        for (std::uint64_t p = 0; p < pieces; ++p) {
            const std::uint64_t r0 = p * r / pieces;
            const std::uint64_t r1 = (p + 1) * r / pieces;
            range.clear();
            range.addRows(block, columns, r0, r1);
            out.block.push_back(index);
            out.word.push_back(static_cast<std::uint32_t>(r0 * columns));
            out.timeUs.push_back(unixMicros(stamp + static_cast<std::int64_t>(r0) * spread /
                                                        static_cast<std::int64_t>(r)));
            for (unsigned c = 0; c < columns; ++c) {
                lo[c].push_back(range.lo[c]);
                hi[c].push_back(range.hi[c]);
            }
            out.gap.push_back(pendingGap);
            out.overrun.push_back(p == 0 && block.overrun > 0);
            pendingGap = false;
        }
    }
    for (unsigned c = 0; c < columns; ++c) {
        out.lo.insert(out.lo.end(), lo[c].begin(), lo[c].end());
        out.hi.insert(out.hi.end(), hi[c].begin(), hi[c].end());
    }
    return true;
}

// Many blocks: aligned groups of 2^L blocks, cut at gaps and backward steps while the width
// allows, each answered from the summary and the file for its ragged ends.
bool ViewModel::wide(const State& s, const Summary& summary, std::uint64_t first,
                     std::uint64_t last, unsigned width, DataBins& out) const {
    const unsigned level = groupLevel(summary, first, last, width);
    const std::vector<BlockSpan> bins = binSpans(s.breaks, first, last, level, width);
    const unsigned columns = summary.columns();
    const std::size_t count = bins.size();
    out.timeUs.resize(count);
    out.block.resize(count);
    out.word.assign(count, 0);
    out.lo.assign(count * columns, UINT16_MAX);
    out.hi.assign(count * columns, 0);
    out.gap.assign(count, false);
    out.overrun.assign(count, false);
    // Groups finer than the buckets: one sequential read of the whole range.
    const bool direct = level < summary.bucketShift();
    if (direct && !readBins(first, last, columns, bins, out)) {
        return false;
    }
    SeriesRange range(columns);
    SampleBlock head;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [a, b] = bins[i];
        if (!file_.header(a, head)) {
            return false;
        }
        out.timeUs[i] = unixMicros(blockStamp64(head));
        out.block[i] = a;
        const bool breakBefore =
            a > first && std::binary_search(s.breaks.begin(), s.breaks.end(), a);
        const auto [inFrom, inTo] = within(s.breaks, a, b);
        out.gap[i] = breakBefore || inFrom < inTo;
        out.overrun[i] = any(s.overruns, a, b);
        if (direct) {
            continue;
        }
        range.clear();
        if (!summaryBin(summary, a, b, range)) {
            return false;
        }
        putBin(out, i, range);
    }
    return true;
}

bool ViewModel::readBins(std::uint64_t first, std::uint64_t last, unsigned columns,
                         const std::vector<BlockSpan>& bins, DataBins& out) const {
    SeriesRange range(columns);
    WordLanes lanes;
    std::size_t i = 0;
    std::uint64_t index = first;
    const bool ok = file_.scan(first, last + 1, [&](const std::uint8_t* run, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k, ++index) {
            if (index > bins[i].second) {
                range.clear();
                lanes.mergeInto(columns, range);
                putBin(out, i++, range);
                lanes.clear();
            }
            lanes.addBytes(run + k * BLOCK_SIZE);
        }
    });
    if (!ok) {
        return false;
    }
    range.clear();
    lanes.mergeInto(columns, range);
    putBin(out, i, range);
    return true;
}

bool ViewModel::summaryBin(const Summary& summary, std::uint64_t a, std::uint64_t b,
                           SeriesRange& range) const {
    const unsigned columns = summary.columns();
    const unsigned shift = summary.bucketShift();
    const std::uint64_t ua = (a + (std::uint64_t{1} << shift) - 1) >> shift;
    const std::uint64_t vb = (b + 1) >> shift;  // buckets [ua, vb) lie wholly inside
    if (ua >= vb) {
        return readRange(a, b, columns, range);
    }
    summary.query(ua, vb - 1, range);
    if ((ua << shift) > a && !readRange(a, (ua << shift) - 1, columns, range)) {
        return false;
    }
    return (vb << shift) > b || readRange(vb << shift, b, columns, range);
}
