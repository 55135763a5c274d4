// The bins of an answer: from the file for few blocks, from the summary and the file's ragged
// ends for many.
#include "ViewModel.h"

#include <algorithm>
#include <bit>
#include <optional>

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

// The first block in [a, b] with words, if any.
std::optional<std::uint64_t> firstWithWords(const std::vector<std::uint64_t>& bits, std::uint64_t a,
                                            std::uint64_t b) {
    for (std::uint64_t i = a; i <= b;) {
        const std::size_t at = static_cast<std::size_t>(i / 64);
        if (at >= bits.size()) {
            return std::nullopt;
        }
        const std::uint64_t word = bits[at] >> (i % 64);
        if (word != 0) {
            const std::uint64_t found = i + static_cast<std::uint64_t>(std::countr_zero(word));
            return found <= b ? std::optional(found) : std::nullopt;
        }
        i = (i / 64 + 1) * 64;
    }
    return std::nullopt;
}

// The level L of the groups of 2^L blocks over [first, last]: about width / 2 of them.
unsigned groupLevel(unsigned columns, std::uint64_t first, std::uint64_t last, unsigned width) {
    const std::uint64_t target = std::max<std::uint64_t>(1, width / 2);
    unsigned level = 0;
    while ((last >> level) - (first >> level) + 1 > target) {
        ++level;
    }
    // Groups finer than the summary's buckets are read from the file; over many blocks (many
    // columns make buckets large) the buckets themselves are the bins, so that no answer reads
    // more than DIRECT_LIMIT blocks for them.
    const unsigned bucket = Summary::bucketShiftFor(columns);
    if (level < bucket && last - first + 1 > DIRECT_LIMIT) {
        level = bucket;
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

// Bin i's lo and hi of series [from, to), bin-major.
void putBin(std::vector<std::uint16_t>& lo, std::vector<std::uint16_t>& hi, unsigned from,
            unsigned to, std::size_t i, const SeriesRange& range) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i * (to - from));
    std::copy(range.lo.begin() + from, range.lo.begin() + to, lo.begin() + at);
    std::copy(range.hi.begin() + from, range.hi.begin() + to, hi.begin() + at);
}

constexpr std::uint64_t roundUp(std::uint64_t a, unsigned shift) {
    return (a + (std::uint64_t{1} << shift) - 1) >> shift;
}

// A block's header as a narrow answer takes it.
struct NarrowHead {
    std::int64_t stamp;
    std::uint64_t rows;
    std::uint16_t words;
    bool overrun;
};

// The bins a block of a narrow answer is cut into: every row one where all fit, else at most
// `perBlock`.
struct NarrowPieces {
    bool allFit;
    std::uint64_t perBlock;
    std::uint64_t of(const NarrowHead& h) const {
        return allFit ? h.rows : std::min(h.rows, perBlock);
    }
};

// The headers of blocks [first, last], and their rows in all.
bool narrowHeads(const BlockFile& file, std::uint64_t first, std::uint64_t last, unsigned columns,
                 std::vector<NarrowHead>& heads, std::uint64_t& rows) {
    const std::size_t n = heads.size();
    SampleBlock block;
    std::size_t at = 0;
    return file.scan(first, last + 1, [&](const std::uint8_t* run, std::size_t m) {
        for (std::size_t j = 0; j < m && at < n; ++j, ++at) {
            decodeHeader(
                std::span<const std::uint8_t, BLOCK_SIZE>(run + j * BLOCK_SIZE, BLOCK_SIZE), block);
            heads[at] = {blockStamp64(block), rowsOf(block, columns),
                         static_cast<std::uint16_t>(std::min<std::size_t>(block.count, DATA_WORDS)),
                         block.overrun > 0};
            rows += heads[at].rows;
        }
    });
}

// The values of the bins of series [out.seriesFrom, out.seriesTo), a block at a time once the
// bins are known, so that an answer holds its bins' values and not the blocks.
bool narrowValues(const BlockFile& file, std::uint64_t first, std::uint64_t last, unsigned columns,
                  const std::vector<NarrowHead>& heads, const NarrowPieces& pieces, DataBins& out) {
    const std::size_t n = heads.size();
    const std::size_t bins = out.bins();
    const unsigned from = out.seriesFrom;
    const unsigned span = out.seriesTo - from;
    out.lo.assign(span * bins, UINT16_MAX);
    out.hi.assign(span * bins, 0);
    if (span == 0) {
        return true;
    }
    // Word w of a block is series w % columns in row w / columns.
    std::size_t k = 0;
    std::size_t at = 0;
    const bool ok = file.scan(first, last + 1, [&](const std::uint8_t* run, std::size_t m) {
        for (std::size_t j = 0; j < m && at < n; ++j, ++at) {
            const std::uint8_t* bytes = run + j * BLOCK_SIZE;
            const NarrowHead& h = heads[at];
            const std::uint64_t count = pieces.of(h);
            for (std::uint64_t p = 0; p < count && k < bins; ++p, ++k) {
                const std::size_t r0 = static_cast<std::size_t>(p * h.rows / count);
                const std::size_t r1 = static_cast<std::size_t>((p + 1) * h.rows / count);
                for (unsigned c = 0; c < span; ++c) {
                    std::uint16_t lo = UINT16_MAX;
                    std::uint16_t hi = 0;
                    for (std::size_t w = r0 * columns + from + c; w < r1 * columns && w < h.words;
                         w += columns) {
                        const std::uint16_t v = decodeWord(bytes, w);
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                    out.lo[c * bins + k] = lo;
                    out.hi[c * bins + k] = hi;
                }
            }
        }
    });
    return ok && k == bins;
}

}  // namespace

bool ViewModel::readRange(const State& s, std::uint64_t a, std::uint64_t b, unsigned columns,
                          SeriesRange& range) const {
    // A few blocks one by one; more through a mapping, word positions first.
    if (b - a < 64) {
        SampleBlock block;
        for (std::uint64_t i = a; i <= b; ++i) {
            if (!s.file->block(i, block)) {
                return false;
            }
            range.addBlock(block, columns);
        }
        return true;
    }
    WordLanes lanes;
    const bool ok = s.file->scan(a, b + 1, [&](const std::uint8_t* run, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            lanes.addBytes(run + i * BLOCK_SIZE);
        }
    });
    lanes.mergeInto(columns, range);
    return ok;
}

bool ViewModel::answer(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
                       unsigned width, DataBins& out) const {
    const unsigned from = out.seriesFrom;
    const unsigned to = out.seriesTo;
    out = DataBins{};
    out.columns = columns;
    out.blocks = s.blocks;
    out.seriesFrom = from;
    out.seriesTo = to;
    if (s.blocks == 0) {
        return true;
    }
    // A range past the end ends at the last block, as its last does.
    first = std::min(first, s.blocks - 1);
    last = std::min(last, s.blocks - 1);
    out.first = first;
    out.last = last;
    if (last - first + 1 <= width) {
        return narrow(s, first, last, columns, width, out);
    }
    return wide(s, first, last, columns, width, out);
}
// Few blocks: each is cut into equal runs of its samples, every sample a bin when all fit. The
// bins follow from the headers; the words are read a block at a time once the bins are known,
// so that an answer holds its bins' values and not the blocks.
bool ViewModel::narrow(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
                       unsigned width, DataBins& out) const {
    const std::size_t n = static_cast<std::size_t>(last - first + 1);
    std::vector<NarrowHead> heads(n);
    std::uint64_t rows = 0;
    if (!narrowHeads(*s.file, first, last, columns, heads, rows)) {
        return false;
    }
    std::optional<std::int64_t> afterStamp;
    SampleBlock after;
    if (last + 1 < s.blocks && s.file->header(last + 1, after)) {
        afterStamp = blockStamp64(after);
    }
    const NarrowPieces pieces{rows <= width, width / n};
    bool pendingGap = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t index = first + i;
        const std::int64_t stamp = heads[i].stamp;
        const std::optional<std::int64_t> next =
            i + 1 < n ? std::optional(heads[i + 1].stamp) : afterStamp;
        const std::int64_t spread =
            sampleSpread(next ? std::optional(*next - stamp) : std::nullopt, s.median);
        if (index > first && std::binary_search(s.breaks.begin(), s.breaks.end(), index)) {
            pendingGap = true;
        }
        const std::uint64_t r = heads[i].rows;
        const std::uint64_t count = pieces.of(heads[i]);
        for (std::uint64_t p = 0; p < count; ++p) {
            const std::uint64_t r0 = p * r / count;
            out.block.push_back(index);
            out.word.push_back(static_cast<std::uint32_t>(r0 * columns));
            out.timeUs.push_back(unixMicros(stamp + static_cast<std::int64_t>(r0) * spread /
                                                        static_cast<std::int64_t>(r)));
            out.gap.push_back(pendingGap);
            out.overrun.push_back(heads[i].overrun);
            pendingGap = false;
        }
    }
    return narrowValues(*s.file, first, last, columns, heads, pieces, out);
}

// Many blocks: aligned groups of 2^L blocks, cut at gaps and backward steps while the width
// allows, each answered from the summary and the file for its ragged ends. A group without
// samples gives no bin (a gap in it marks the next); a bin starts at its first sample.
bool ViewModel::wide(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
                     unsigned width, DataBins& out) const {
    const Summary& summary = *s.summary;
    const unsigned level = groupLevel(columns, first, last, width);
    const std::vector<BlockSpan> bins = binSpans(s.breaks, first, last, level, width);
    const std::size_t count = bins.size();
    const unsigned from = out.seriesFrom;
    const unsigned span = out.seriesTo - from;
    std::vector<std::uint16_t> lo(count * span, UINT16_MAX);
    std::vector<std::uint16_t> hi(count * span, 0);
    if (span == 0) {
        // The bins alone.
    } else if (level < summary.fineShift(columns)) {
        // Groups finer than the summary's buckets: one sequential read of the whole range.
        if (!readBins(s, first, last, columns, from, out.seriesTo, bins, lo, hi)) {
            return false;
        }
    } else {
        SeriesRange range(columns);
        for (std::size_t i = 0; i < count; ++i) {
            range.clear();
            if (!binRange(s, bins[i].first, bins[i].second, columns, range)) {
                return false;
            }
            putBin(lo, hi, from, out.seriesTo, i, range);
        }
    }
    std::vector<std::size_t> kept;
    kept.reserve(count);
    bool pendingGap = false;
    SampleBlock head;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [a, b] = bins[i];
        const bool breakBefore =
            a > first && std::binary_search(s.breaks.begin(), s.breaks.end(), a);
        const auto [inFrom, inTo] = within(s.breaks, a, b);
        pendingGap = pendingGap || breakBefore || inFrom < inTo;
        const std::optional<std::uint64_t> start = firstWithWords(s.hasWords, a, b);
        if (!start) {
            continue;
        }
        if (!s.file->header(*start, head)) {
            return false;
        }
        out.timeUs.push_back(unixMicros(blockStamp64(head)));
        out.block.push_back(*start);
        out.word.push_back(0);
        out.gap.push_back(pendingGap);
        out.overrun.push_back(any(s.sampleOverruns, a, b));
        pendingGap = false;
        kept.push_back(i);
    }
    // Series-major over the bins kept.
    const std::size_t n = kept.size();
    out.lo.resize(n * span);
    out.hi.resize(n * span);
    for (std::size_t k = 0; k < n; ++k) {
        for (unsigned c = 0; c < span; ++c) {
            out.lo[c * n + k] = lo[kept[k] * span + c];
            out.hi[c * n + k] = hi[kept[k] * span + c];
        }
    }
    return true;
}

bool ViewModel::readBins(const State& s, std::uint64_t first, std::uint64_t last, unsigned columns,
                         unsigned from, unsigned to, const std::vector<BlockSpan>& bins,
                         std::vector<std::uint16_t>& lo, std::vector<std::uint16_t>& hi) const {
    SeriesRange range(columns);
    WordLanes lanes;
    std::size_t i = 0;
    std::uint64_t index = first;
    const bool ok = s.file->scan(first, last + 1, [&](const std::uint8_t* run, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k, ++index) {
            if (index > bins[i].second) {
                range.clear();
                lanes.mergeInto(columns, range);
                putBin(lo, hi, from, to, i++, range);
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
    putBin(lo, hi, from, to, i, range);
    return true;
}

bool ViewModel::binRange(const State& s, std::uint64_t a, std::uint64_t b, unsigned columns,
                         SeriesRange& range) const {
    const unsigned shift = Summary::WORD_SHIFT;
    const std::uint64_t ua = roundUp(a, shift);
    const std::uint64_t vb = (b + 1) >> shift;  // word buckets [ua, vb) lie wholly inside
    if (ua >= vb) {
        return seriesRange(s, a, b, columns, range);
    }
    WordLanes lanes;
    s.summary->queryWords(ua, vb - 1, lanes);
    lanes.mergeInto(columns, range);
    if ((ua << shift) > a && !seriesRange(s, a, (ua << shift) - 1, columns, range)) {
        return false;
    }
    return (vb << shift) > b || seriesRange(s, vb << shift, b, columns, range);
}

// The same below the word level: the series level where the column count has one, the file.
bool ViewModel::seriesRange(const State& s, std::uint64_t a, std::uint64_t b, unsigned columns,
                            SeriesRange& range) const {
    const Summary& summary = *s.summary;
    const unsigned shift = summary.fineShift(columns);
    if (shift >= Summary::WORD_SHIFT) {
        return readRange(s, a, b, columns, range);
    }
    const std::uint64_t ua = roundUp(a, shift);
    const std::uint64_t vb = (b + 1) >> shift;
    if (ua >= vb) {
        return readRange(s, a, b, columns, range);
    }
    summary.querySeries(ua, vb - 1, range);
    if ((ua << shift) > a && !readRange(s, a, (ua << shift) - 1, columns, range)) {
        return false;
    }
    return (vb << shift) > b || readRange(s, vb << shift, b, columns, range);
}
