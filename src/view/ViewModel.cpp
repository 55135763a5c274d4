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

// The data words of blocks [from, to) into the summary, read on a thread of their own.
struct SecondHalf {
    SecondHalf(Summary& summary, std::uint64_t from) : writer(summary, from) {}
    void start(const BlockFile& file, std::uint64_t from, std::uint64_t to) {
        thread = std::thread([this, &file, from, to] {
            read = file.scan(from, to, [&](const std::uint8_t* run, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i) {
                    writer.addBytes(run + i * BLOCK_SIZE);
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

    Summary::Writer writer;
    bool read = true;
    int error = 0;  // errno after a failed read
    std::thread thread;
};

void setBit(std::vector<std::uint64_t>& bits, std::uint64_t i) {
    if (bits.size() <= i / 64) {
        bits.resize(i / 64 + 1);
    }
    bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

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

bool ViewModel::build(std::shared_ptr<const BlockFile> file, State& out,
                      const std::function<void(std::uint64_t, std::uint64_t)>& progress) const {
    const std::int64_t size = file->size();
    if (size < 0 || !file->identity(out.identity)) {
        return false;
    }
    out.file = file;
    const std::uint64_t bytes = static_cast<std::uint64_t>(size);
    const std::uint64_t blocks = bytes / BLOCK_SIZE;
    auto summary = std::make_shared<Summary>(defaultColumns_);
    summary->resize(blocks);
    out.hasWords.assign(static_cast<std::size_t>((blocks + 63) / 64), 0);
    // The data words of the second half go to the summary from a second thread, so that two
    // cores read the file; the headers are all taken here, in order.
    const std::uint64_t half =
        blocks >= SPLIT_BLOCKS ? blocks / 2 / Summary::ALIGN * Summary::ALIGN : blocks;
    Summary::Writer writer(*summary, 0);
    SecondHalf second(*summary, half);
    if (half < blocks) {
        second.start(*file, half, blocks);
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
                    writer.addBytes(data);
                }
                if (block.count > 0) {
                    out.hasWords[static_cast<std::size_t>(index / 64)] |= std::uint64_t{1}
                                                                          << (index % 64);
                }
                if (block.overrun > 0) {
                    out.overruns.push_back(index);
                    if (block.count > 0) {
                        out.sampleOverruns.push_back(index);
                    }
                }
            }
            if (decltype(words)::value && progress) {
                progress(index * BLOCK_SIZE, bytes);
            }
        };
    };
    const bool headersRead = file->scan(0, half, headers(std::true_type{})) &&
                             file->scan(half, blocks, headers(std::false_type{}));
    const int error = errno;
    second.join();
    out.lastStamp = blockStamp64(block);
    const bool read = headersRead && second.read;
    if (!read) {
        errno = headersRead ? second.error : error;
    }
    if (progress) {
        progress(bytes, bytes);
    }
    if (!read) {
        return false;
    }
    summary->adopt(half < blocks ? second.writer : writer);
    summary->flush();
    const RecordingStats stats = analysis.finish(blocks * BLOCK_SIZE, bytes % BLOCK_SIZE);
    out.blocks = stats.blocks;
    out.medianBlocks = stats.blocks;
    out.median = stats.intervalMedian.value_or(0);
    out.breaks = breaksOf(analysis, out.median);
    out.summary = std::move(summary);
    return true;
}

bool ViewModel::open(const std::string& path, unsigned columns,
                     std::function<void(std::uint64_t, std::uint64_t)> progress) {
    path_ = path;
    defaultColumns_ = columns;
    auto file = std::make_shared<BlockFile>();
    if (!file->open(path)) {
        return false;
    }
    State s;
    if (!build(std::move(file), s, progress)) {
        return false;
    }
    const std::unique_lock<std::shared_mutex> lock(stateLock_);
    state_ = std::move(s);
    return true;
}

bool ViewModel::rebuild() {
    auto file = std::make_shared<BlockFile>();
    State s;
    if (!file->open(path_, BlockFile::Fifo::NoWait) || !build(std::move(file), s, {})) {
        return false;
    }
    const std::unique_lock<std::shared_mutex> lock(stateLock_);
    state_ = std::move(s);
    shortenedTo_ = state_.blocks;
    return true;
}

void ViewModel::refresh() {
    FileIdentity named;
    if (!BlockFile::identityOf(path_, named)) {
        removed_ = true;
        return;
    }
    std::int64_t size = -1;
    {
        const std::shared_lock<std::shared_mutex> lock(stateLock_);
        if (!(named == state_.identity) || removed_) {
            size = -1;
        } else {
            size = state_.file->size();
            if (size >= 0 && static_cast<std::uint64_t>(size) / BLOCK_SIZE == state_.blocks) {
                return;
            }
        }
    }
    update();
}

bool ViewModel::update() {
    const std::lock_guard<std::mutex> building(buildLock_);
    FileIdentity named;
    if (!BlockFile::identityOf(path_, named)) {
        removed_ = true;  // keep what is known
        return true;
    }
    std::shared_ptr<const BlockFile> file;
    std::uint64_t known = 0;
    std::uint64_t medianBlocks = 0;
    bool replaced = false;
    {
        const std::shared_lock<std::shared_mutex> lock(stateLock_);
        file = state_.file;
        known = state_.blocks;
        medianBlocks = state_.medianBlocks;
        replaced = !(named == state_.identity);
    }
    if (replaced) {
        // Another file under the name (written beside and renamed over, or made again).
        if (!rebuild()) {
            return true;
        }
        removed_ = false;
        return false;
    }
    removed_ = false;
    const std::int64_t size = file->size();
    if (size < 0) {
        return true;  // unreadable for now: keep what is known
    }
    const std::uint64_t now = static_cast<std::uint64_t>(size) / BLOCK_SIZE;
    if (now == known) {
        return true;
    }
    // A shrunk file, or one that has doubled since its median was found, gets a new pass; the
    // median (and so the gaps) then follows the recording as it grows.
    if (now < known || now >= 2 * medianBlocks) {
        State s;
        if (!build(file, s, {})) {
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
        while (got < n && file->block(next + got, batch[got])) {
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
            if (block.count > 0) {
                setBit(s.hasWords, s.blocks);
            }
            if (block.overrun > 0) {
                s.overruns.push_back(s.blocks);
                if (block.count > 0) {
                    s.sampleOverruns.push_back(s.blocks);
                }
            }
            s.summary->add(block);
            s.lastStamp = stamp;
            ++s.blocks;
        }
        s.summary->flush();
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

ViewModel::Snapshot ViewModel::snapshot() const {
    const std::shared_lock<std::shared_mutex> lock(stateLock_);
    return {state_.file, state_.blocks, state_.median};
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> ViewModel::seriesBounds(
    const BlockFile& file, unsigned columns, unsigned column, std::uint64_t from,
    std::uint64_t to) const {
    const std::shared_lock<std::shared_mutex> lock(stateLock_);
    const State& s = state_;
    if (s.file.get() != &file || !s.summary || from >= to || to > s.blocks || columns == 0 ||
        column >= columns) {
        return std::nullopt;
    }
    WordLanes lanes;
    s.summary->queryWords(from >> Summary::WORD_SHIFT, (to - 1) >> Summary::WORD_SHIFT, lanes);
    std::pair<std::uint16_t, std::uint16_t> bounds(UINT16_MAX, 0);
    for (std::size_t w = column; w < DATA_WORDS; w += columns) {
        std::uint16_t lo = 0;
        std::uint16_t hi = 0;
        if (lanes.word(w, lo, hi)) {
            bounds.first = std::min(bounds.first, lo);
            bounds.second = std::max(bounds.second, hi);
        }
    }
    return bounds;
}

std::uint64_t ViewModel::bytes() const {
    const std::shared_lock<std::shared_mutex> lock(stateLock_);
    const State& s = state_;
    std::uint64_t n = (s.breaks.capacity() + s.overruns.capacity() + s.sampleOverruns.capacity() +
                       s.hasWords.capacity()) *
                      8;
    if (s.summary) {
        n += s.summary->bytes();
    }
    return n;
}

bool ViewModel::data(std::uint64_t first, std::uint64_t last, unsigned columns, unsigned width,
                     DataBins& out) {
    return data(first, last, columns, width, 0, columns, out);
}

bool ViewModel::data(std::uint64_t first, std::uint64_t last, unsigned columns, unsigned width,
                     unsigned from, unsigned to, DataBins& out) {
    // A file cut short under the read is taken in again and asked once more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        {
            const std::shared_lock<std::shared_mutex> lock(stateLock_);
            out = DataBins{};
            out.seriesFrom = std::min(from, columns);
            out.seriesTo = std::clamp(to, out.seriesFrom, columns);
            if (answer(state_, first, last, columns, width, out)) {
                return true;
            }
        }
        update();
    }
    return false;
}

bool ViewModel::wordTotals(std::uint64_t first, std::uint64_t last, std::vector<SeriesSums>& out,
                           BlockSpan* range) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        {
            const std::shared_lock<std::shared_mutex> lock(stateLock_);
            const State& s = state_;
            out.assign(DATA_WORDS, SeriesSums{});
            if (s.blocks == 0) {
                if (range) {
                    *range = {0, 0};
                }
                return true;
            }
            const std::uint64_t a = std::min(first, s.blocks - 1);
            const std::uint64_t b = std::min(last, s.blocks - 1);
            if (range) {
                *range = {a, b};
            }
            if (totals(s, a, b, out.data())) {
                return true;
            }
        }
        update();
    }
    return false;
}

bool ViewModel::totals(const State& s, std::uint64_t a, std::uint64_t b, SeriesSums* out) const {
    const unsigned shift = Summary::SUM_SHIFT;
    const std::uint64_t ua = (a + (std::uint64_t{1} << shift) - 1) >> shift;
    const std::uint64_t vb = (b + 1) >> shift;  // sum buckets [ua, vb) lie wholly inside
    TotalsReader reader(out);
    auto read = [&](std::uint64_t from, std::uint64_t to) {
        return from >= to || s.file->scan(from, to, [&](const std::uint8_t* run, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) {
                reader.addBytes(run + i * BLOCK_SIZE);
            }
        });
    };
    if (ua >= vb) {
        const bool ok = read(a, b + 1);
        reader.finish();
        return ok;
    }
    s.summary->querySums(ua, vb - 1, out);
    // Their least and greatest values from the word level, whose buckets divide the sums'.
    WordLanes lanes;
    constexpr unsigned PER = Summary::SUM_SHIFT - Summary::WORD_SHIFT;
    s.summary->queryWords(ua << PER, (vb << PER) - 1, lanes);
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        std::uint16_t lo = 0;
        std::uint16_t hi = 0;
        if (lanes.word(w, lo, hi)) {
            out[w].min = std::min(out[w].min, lo);
            out[w].max = std::max(out[w].max, hi);
        }
    }
    const bool ok = read(a, ua << shift) && read(vb << shift, b + 1);
    reader.finish();
    return ok;
}
