#include "ViewModel.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <thread>
#include <type_traits>

#include "Analysis.h"

namespace {

constexpr std::size_t BATCH = 256;
// From this size on the first pass reads the file's second half on a second thread.
constexpr std::uint64_t SPLIT_BLOCKS = 1 << 16;

bool isBreak(std::int64_t interval, std::int64_t median) {
    return interval < 0 || isGap(interval, median);
}

// The data words of blocks [from, to) in a summary of their own, read on a thread of their own.
struct SecondHalf {
    explicit SecondHalf(unsigned columns) : summary(columns) {}
    void start(const BlockFile& file, std::uint64_t from, std::uint64_t to) {
        summary.reserve(to - from);
        thread = std::thread([this, &file, from, to] {
            read = file.scan(from, to, [&](const std::uint8_t* run, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i) {
                    summary.addBytes(run + i * BLOCK_SIZE);
                }
            });
            error = errno;
        });
    }
    void join() {
        if (thread.joinable()) {
            thread.join();
        }
    }

    Summary summary;
    bool read = true;
    int error = 0;  // errno after a failed read
    std::thread thread;
};

// The blocks that follow a gap or a backward step.
std::vector<std::uint64_t> breaksOf(const RecordingAnalysis& analysis, std::int64_t median) {
    std::vector<std::uint64_t> breaks;
    std::uint64_t at = 1;
    analysis.intervals().forEach([&](std::int64_t interval) {
        if (isBreak(interval, median)) {
            breaks.push_back(at);
        }
        ++at;
    });
    return breaks;
}

}  // namespace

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
    SecondHalf second(columns);
    if (half < blocks) {
        second.start(file_, half, blocks);
    }
    RecordingAnalysis analysis;
    SampleBlock block;
    std::uint64_t index = 0;
    // The headers of a run of blocks; with `words` (the first half) their data words as well,
    // chosen at compile time so that neither loop tests it per block.
    auto headers = [&](auto words) {
        return [&](const std::uint8_t* run, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i, ++index) {
                const std::uint8_t* data = run + i * BLOCK_SIZE;
                decodeHeader(std::span<const std::uint8_t, BLOCK_SIZE>(data, BLOCK_SIZE), block);
                analysis.add(block);
                if constexpr (decltype(words)::value) {
                    summary->addBytes(data);
                }
                if (block.overrun > 0) {
                    out.overruns.push_back(index);
                }
            }
            if (decltype(words)::value && progress) {
                progress(index * BLOCK_SIZE, bytes);
            }
        };
    };
    const bool headersRead = file_.scan(0, half, headers(std::true_type{})) &&
                             file_.scan(half, blocks, headers(std::false_type{}));
    const int error = errno;
    second.join();
    out.lastStamp = blockStamp64(block);
    const bool read = headersRead && second.read;
    if (!read) {
        errno = headersRead ? second.error : error;
    } else if (half < blocks) {
        summary->append(second.summary);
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
    out.breaks = breaksOf(analysis, out.median);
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
    std::uint64_t known = 0;
    auto kept = [&]() -> std::shared_ptr<const Summary> {
        const std::shared_lock<std::shared_mutex> lock(stateLock_);
        const auto it = state_.summaries.find(columns);
        known = state_.blocks;
        return it != state_.summaries.end() ? it->second : nullptr;
    };
    if (auto summary = kept()) {
        return summary;
    }
    // Asked again under the build lock: another request may have built it meanwhile.
    const std::lock_guard<std::mutex> building(buildLock_);
    if (auto summary = kept()) {
        return summary;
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
