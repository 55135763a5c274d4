#include "ViewModel.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <span>
#include <thread>

#include "Analysis.h"

namespace {

constexpr std::size_t BATCH = 256;
// From this size on the first pass splits the file into parts read on threads of their own.
constexpr std::uint64_t SPLIT_BLOCKS = 1 << 16;
constexpr unsigned MAX_PARTS = 4;
// Blocks a part reads at a time: read into a buffer that stays in the cache, which costs the
// system less than mapping the pages, and is then hot for the vector code.
constexpr std::size_t READ_BLOCKS = 512;

bool isBreak(std::int64_t interval, std::int64_t median) {
    return interval < 0 || isGap(interval, median);
}

// Blocks [from, to) of the first pass, read on a thread of their own (the first on the caller's):
// their data words into the summary, their headers into what the model keeps about them.
struct Part {
    Part(Summary& summary, std::uint64_t first, std::uint64_t end)
        : from(first), to(end), writer(summary, first) {}

    // `hasWords` has a bit a block; parts start at multiples of 64 blocks, so that none shares
    // a word of it with another. `done` counts the blocks read by every part.
    void run(const BlockFile& file, std::vector<std::uint64_t>& hasWords,
             std::atomic<std::uint64_t>& done, const std::function<void()>& progress) {
        const auto buffer =
            std::make_unique_for_overwrite<std::uint8_t[]>(READ_BLOCKS * BLOCK_SIZE);
        SampleBlock block;
        std::uint64_t reads = 0;
        for (std::uint64_t at = from; at < to;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(READ_BLOCKS, to - at));
            if (!file.readAt(at * BLOCK_SIZE, buffer.get(), n * BLOCK_SIZE)) {
                read = false;
                error = errno != 0 ? errno : EIO;
                return;
            }
            for (std::size_t i = 0; i < n; ++i, ++at) {
                const std::uint8_t* bytes = buffer.get() + i * BLOCK_SIZE;
                decodeHeader(std::span<const std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE), block);
                const std::int64_t stamp = blockStamp64(block);
                if (at == from) {
                    firstStamp = stamp;
                }
                lastStamp = stamp;
                analysis.add(block);
                writer.addBytes(bytes);
                if (block.count > 0) {
                    hasWords[static_cast<std::size_t>(at / 64)] |= std::uint64_t{1} << (at % 64);
                }
                if (block.overrun > 0) {
                    overruns.push_back(at);
                    if (block.count > 0) {
                        sampleOverruns.push_back(at);
                    }
                }
            }
            done += n;
            // Told every 16 MiB, as a terminal takes it.
            if (progress && ++reads % 64 == 0) {
                progress();
            }
        }
    }

    std::uint64_t from;
    std::uint64_t to;
    Summary::Writer writer;
    RecordingAnalysis analysis;  // its intervals: of blocks (from, to), from the block before each
    std::int64_t firstStamp = 0;
    std::int64_t lastStamp = 0;
    std::vector<std::uint64_t> overruns;
    std::vector<std::uint64_t> sampleOverruns;
    bool read = true;
    int error = 0;  // errno after a failed read
};

// As many parts as the size allows, up to MAX_PARTS, whatever the cores: the summary is the
// same either way, and a part more than the cores costs little.
unsigned partsFor(std::uint64_t blocks) {
    // At least 2^15 blocks a part, so that every part spans several of each level's buckets.
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(blocks / (SPLIT_BLOCKS / 2), 1, MAX_PARTS));
}

// The first pass's reads of a file of `bytes` bytes: its parts into `summary` and `hasWords`,
// with the progress. False with errno set where one could not be read.
bool readParts(const BlockFile& file, std::uint64_t bytes, Summary& summary,
               std::vector<std::uint64_t>& hasWords,
               const std::function<void(std::uint64_t, std::uint64_t)>& progress,
               std::vector<std::unique_ptr<Part>>& parts) {
    const std::uint64_t blocks = bytes / BLOCK_SIZE;
    // Parts of the file on threads of their own, each starting at a multiple of Summary::ALIGN;
    // the first on this thread, which tells the progress.
    const unsigned count = partsFor(blocks);
    for (unsigned k = 0; k < count; ++k) {
        const std::uint64_t from = blocks * k / count / Summary::ALIGN * Summary::ALIGN;
        const std::uint64_t to =
            k + 1 == count ? blocks : blocks * (k + 1) / count / Summary::ALIGN * Summary::ALIGN;
        parts.push_back(std::make_unique<Part>(summary, from, to));
    }
    std::atomic<std::uint64_t> done{0};
    std::vector<std::thread> threads;
    for (unsigned k = 1; k < count; ++k) {
        threads.emplace_back(
            [&, k] { parts[k]->run(file, hasWords, done, std::function<void()>{}); });
    }
    std::function<void()> tell;
    if (progress) {
        tell = [&] { progress(done.load() * BLOCK_SIZE, bytes); };
    }
    parts[0]->run(file, hasWords, done, tell);
    for (std::thread& t : threads) {
        t.join();
    }
    if (progress) {
        progress(bytes, bytes);
    }
    for (const auto& part : parts) {
        if (!part->read) {
            errno = part->error;
            return false;
        }
    }
    return true;
}

void setBit(std::vector<std::uint64_t>& bits, std::uint64_t i) {
    if (bits.size() <= i / 64) {
        bits.resize(i / 64 + 1);
    }
    bits[i / 64] |= std::uint64_t{1} << (i % 64);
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
    std::vector<std::unique_ptr<Part>> parts;
    if (!readParts(*file, bytes, *summary, out.hasWords, progress, parts)) {
        return false;
    }
    summary->adopt(parts.back()->writer);
    summary->flush();
    // The analysis of `blocktool info`, joined over the parts.
    std::vector<const RecordingAnalysis*> analyses;
    std::vector<std::uint64_t> starts;
    bool intervalsRead = true;
    for (const auto& part : parts) {
        analyses.push_back(&part->analysis);
        starts.push_back(part->from);
        intervalsRead = intervalsRead && part->analysis.intervals().error() == 0;
    }
    RecordingStats stats = RecordingAnalysis::finish(analyses, starts, bytes, bytes % BLOCK_SIZE);
    out.blocks = blocks;
    out.medianBlocks = blocks;
    out.median = stats.intervalMedian.value_or(0);
    out.lastStamp = blocks > 0 ? parts.back()->lastStamp : 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const Part& p = *parts[k];
        if (k > 0 && isBreak(p.firstStamp - parts[k - 1]->lastStamp, out.median)) {
            out.breaks.push_back(p.from);
        }
        std::uint64_t at = p.from + 1;
        p.analysis.intervals().forEach([&](std::int64_t interval) {
            if (isBreak(interval, out.median)) {
                out.breaks.push_back(at);
            }
            ++at;
        });
        out.overruns.insert(out.overruns.end(), p.overruns.begin(), p.overruns.end());
        out.sampleOverruns.insert(out.sampleOverruns.end(), p.sampleOverruns.begin(),
                                  p.sampleOverruns.end());
    }
    out.summary = std::move(summary);
    if (intervalsRead) {
        out.report = std::move(stats);  // info's answer without a pass of its own
    }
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
    append(*file, known, now);
    return true;
}

// Blocks [known, now) of a file grown since the last look, added to the state in batches.
void ViewModel::append(const BlockFile& file, std::uint64_t known, std::uint64_t now) {
    std::vector<SampleBlock> batch(BATCH);
    for (std::uint64_t next = known; next < now;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(BATCH, now - next));
        std::size_t got = 0;
        while (got < n && file.block(next + got, batch[got])) {
            ++got;
        }
        if (got == 0) {
            return;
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
            return;
        }
    }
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

std::optional<ViewModel::Report> ViewModel::report() const {
    const std::shared_lock<std::shared_mutex> lock(stateLock_);
    if (!state_.report) {
        return std::nullopt;
    }
    return Report{state_.identity, *state_.report};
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
