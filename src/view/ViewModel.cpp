#include "ViewModel.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <thread>

#include "Analysis.h"
#include "TimeText.h"

namespace {

constexpr std::size_t BATCH = 256;
// From this size on the first pass reads the file's second half on a second thread.
constexpr std::uint64_t SPLIT_BLOCKS = 1 << 16;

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

bool isBreak(std::int64_t interval, std::int64_t median) {
    return interval < 0 || isGap(interval, median);
}

}  // namespace

std::int64_t sampleSpread(std::optional<std::int64_t> nextInterval, std::int64_t median) {
    if (nextInterval && *nextInterval >= 0 && !isGap(*nextInterval, median)) {
        return *nextInterval;
    }
    return std::max<std::int64_t>(median, 0);
}

bool ViewModel::build(unsigned columns, State& out,
                      const std::function<void(std::uint64_t, std::uint64_t)>& progress) const {
    const std::int64_t size = file_.size();
    if (size < 0) {
        return false;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(size);
    const std::uint64_t blocks = bytes / BLOCK_SIZE;
    auto summary = std::make_shared<Summary>(columns);
    summary->reserve(blocks);
    // The data words of the second half go to a summary of their own on a second thread, so
    // that two cores read the file; the headers are all taken here, in order.
    const std::uint64_t bucket = std::uint64_t{1} << summary->bucketShift();
    const std::uint64_t half = blocks >= SPLIT_BLOCKS ? blocks / 2 / bucket * bucket : blocks;
    Summary second(columns);
    std::vector<std::uint64_t> secondOverruns;
    bool secondRead = true;
    int secondError = 0;
    std::thread helper;
    if (half < blocks) {
        second.reserve(blocks - half);
        helper = std::thread([&] {
            secondRead = file_.scan(half, blocks, [&](const std::uint8_t* run, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint8_t* bytes = run + i * BLOCK_SIZE;
                    second.addBytes(bytes);
                }
            });
            secondError = errno;
        });
    }
    RecordingAnalysis analysis;
    SampleBlock block;
    std::uint64_t index = 0;
    const bool firstRead = file_.scan(0, half, [&](const std::uint8_t* run, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i, ++index) {
            const std::uint8_t* bytes = run + i * BLOCK_SIZE;
            decodeHeader(std::span<const std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE), block);
            analysis.add(block);
            summary->addBytes(bytes);
            if (block.overrun > 0) {
                out.overruns.push_back(index);
            }
        }
        if (progress) {
            progress(index * BLOCK_SIZE, bytes);
        }
    });
    const bool headersRead =
        firstRead && file_.scan(half, blocks, [&](const std::uint8_t* run, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i, ++index) {
                decodeHeader(
                    std::span<const std::uint8_t, BLOCK_SIZE>(run + i * BLOCK_SIZE, BLOCK_SIZE),
                    block);
                analysis.add(block);
                if (block.overrun > 0) {
                    out.overruns.push_back(index);
                }
            }
        });
    const int error = errno;
    if (helper.joinable()) {
        helper.join();
    }
    out.lastStamp = blockStamp64(block);
    const bool read = headersRead && secondRead;
    if (!read) {
        errno = headersRead ? secondError : error;
    } else if (half < blocks) {
        summary->append(second);
    }
    if (progress) {
        progress(bytes, bytes);
    }
    if (!read) {
        return false;
    }
    summary->flush();
    const RecordingStats stats = analysis.finish(blocks * BLOCK_SIZE, bytes % BLOCK_SIZE);
    out.blocks = stats.blocks;
    out.medianBlocks = stats.blocks;
    out.median = stats.intervalMedian.value_or(0);
    std::uint64_t at = 1;
    analysis.intervals().forEach([&](std::int64_t interval) {
        if (isBreak(interval, out.median)) {
            out.breaks.push_back(at);
        }
        ++at;
    });
    out.summaries[columns] = std::move(summary);
    return true;
}

bool ViewModel::open(const std::string& path, unsigned columns,
                     std::function<void(std::uint64_t, std::uint64_t)> progress) {
    path_ = path;
    defaultColumns_ = columns;
    if (!file_.open(path)) {
        return false;
    }
    State s;
    if (!build(columns, s, progress)) {
        return false;
    }
    const std::unique_lock<std::shared_mutex> lock(stateLock_);
    state_ = std::move(s);
    return true;
}

bool ViewModel::update() {
    const std::lock_guard<std::mutex> building(buildLock_);
    const std::int64_t size = file_.size();
    if (size < 0) {
        return true;  // vanished or unreadable for now: keep what is known
    }
    const std::uint64_t now = static_cast<std::uint64_t>(size) / BLOCK_SIZE;
    std::uint64_t known = 0;
    std::uint64_t medianBlocks = 0;
    {
        const std::shared_lock<std::shared_mutex> lock(stateLock_);
        known = state_.blocks;
        medianBlocks = state_.medianBlocks;
    }
    if (now == known) {
        return true;
    }
    // A shrunk file, or one that has doubled since its median was found, gets a new pass; the
    // median (and so the gaps) then follows the recording as it grows.
    if (now < known || now >= 2 * medianBlocks) {
        State s;
        if (!build(defaultColumns_, s, {})) {
            return true;
        }
        const std::unique_lock<std::shared_mutex> lock(stateLock_);
        state_ = std::move(s);
        if (now < known) {
            shortenedTo_ = state_.blocks;
            return false;
        }
        return true;
    }
    std::vector<SampleBlock> batch(BATCH);
    for (std::uint64_t next = known; next < now;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(BATCH, now - next));
        std::size_t got = 0;
        while (got < n && file_.block(next + got, batch[got])) {
            ++got;
        }
        if (got == 0) {
            return true;
        }
        const std::unique_lock<std::shared_mutex> lock(stateLock_);
        State& s = state_;
        for (std::size_t i = 0; i < got; ++i) {
            const SampleBlock& block = batch[i];
            const std::int64_t stamp = blockStamp64(block);
            if (s.blocks > 0 && isBreak(stamp - s.lastStamp, s.median)) {
                s.breaks.push_back(s.blocks);
            }
            if (block.overrun > 0) {
                s.overruns.push_back(s.blocks);
            }
            for (auto& [columns, summary] : s.summaries) {
                summary->add(block);
            }
            s.lastStamp = stamp;
            ++s.blocks;
        }
        for (auto& [columns, summary] : s.summaries) {
            summary->flush();
        }
        next += got;
        if (got < n) {
            return true;
        }
    }
    return true;
}

std::uint64_t ViewModel::blocks() const {
    const std::shared_lock<std::shared_mutex> lock(stateLock_);
    return state_.blocks;
}

std::optional<std::uint64_t> ViewModel::shortenedTo() const {
    const std::shared_lock<std::shared_mutex> lock(stateLock_);
    return shortenedTo_;
}

std::vector<std::uint64_t> ViewModel::overruns(std::size_t limit) const {
    const std::shared_lock<std::shared_mutex> lock(stateLock_);
    const std::size_t n = std::min(limit, state_.overruns.size());
    return {state_.overruns.begin(), state_.overruns.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::uint64_t ViewModel::bytes() const {
    const std::shared_lock<std::shared_mutex> lock(stateLock_);
    std::uint64_t n = (state_.breaks.capacity() + state_.overruns.capacity()) * 8;
    for (const auto& [columns, summary] : state_.summaries) {
        n += summary->bytes();
    }
    return n;
}

std::shared_ptr<const Summary> ViewModel::summaryFor(unsigned columns) {
    {
        const std::shared_lock<std::shared_mutex> lock(stateLock_);
        const auto it = state_.summaries.find(columns);
        if (it != state_.summaries.end()) {
            return it->second;
        }
    }
    const std::lock_guard<std::mutex> building(buildLock_);
    std::uint64_t known = 0;
    {
        const std::shared_lock<std::shared_mutex> lock(stateLock_);
        const auto it = state_.summaries.find(columns);
        if (it != state_.summaries.end()) {
            return it->second;
        }
        known = state_.blocks;
    }
    auto summary = std::make_shared<Summary>(columns);
    SampleBlock block;
    for (std::uint64_t i = 0; i < known; ++i) {
        if (!file_.block(i, block)) {
            return nullptr;
        }
        summary->add(block);
    }
    summary->flush();
    const std::unique_lock<std::shared_mutex> lock(stateLock_);
    // The one of the command line, and the last other one asked for: memory stays bounded.
    for (auto it = state_.summaries.begin(); it != state_.summaries.end();) {
        it = it->first == defaultColumns_ ? std::next(it) : state_.summaries.erase(it);
    }
    state_.summaries[columns] = summary;
    return summary;
}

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
    const std::uint64_t groups = (last >> level) - (first >> level) + 1;
    const std::uint64_t mask = (std::uint64_t{1} << level) - 1;
    // Cuts: the first breaks that are not already group starts, as many as the width allows.
    std::vector<std::uint64_t> cuts;
    const auto [from, to] = within(s.breaks, first, last);
    for (std::size_t i = from; i < to && groups + cuts.size() < width; ++i) {
        if ((s.breaks[i] & mask) != 0) {
            cuts.push_back(s.breaks[i]);
        }
    }
    const unsigned columns = summary.columns();
    const unsigned shift = summary.bucketShift();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bins;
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
    const std::size_t count = bins.size();
    out.timeUs.resize(count);
    out.block.resize(count);
    out.word.assign(count, 0);
    out.lo.assign(count * columns, UINT16_MAX);
    out.hi.assign(count * columns, 0);
    out.gap.assign(count, false);
    out.overrun.assign(count, false);
    SeriesRange range(columns);
    auto put = [&](std::size_t i) {
        for (unsigned c = 0; c < columns; ++c) {
            out.lo[c * count + i] = range.lo[c];
            out.hi[c * count + i] = range.hi[c];
        }
    };
    // Groups finer than the buckets: one sequential read of the whole range.
    const bool direct = level < shift;
    if (direct) {
        WordLanes lanes;
        std::size_t i = 0;
        std::uint64_t index = first;
        const bool ok = file_.scan(first, last + 1, [&](const std::uint8_t* run, std::size_t n) {
            for (std::size_t k = 0; k < n; ++k, ++index) {
                if (index > bins[i].second) {
                    range.clear();
                    lanes.mergeInto(columns, range);
                    put(i++);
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
        put(i);
    }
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
        const std::uint64_t ua = (a + (std::uint64_t{1} << shift) - 1) >> shift;
        const std::uint64_t vb = (b + 1) >> shift;  // buckets [ua, vb) lie wholly inside
        if (ua < vb) {
            summary.query(ua, vb - 1, range);
            if ((ua << shift) > a && !readRange(a, (ua << shift) - 1, columns, range)) {
                return false;
            }
            if ((vb << shift) <= b && !readRange(vb << shift, b, columns, range)) {
                return false;
            }
        } else if (!readRange(a, b, columns, range)) {
            return false;
        }
        put(i);
    }
    return true;
}
