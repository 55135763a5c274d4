// The viewer's model (ViewModel, and the Summary under it) over recordings made from the input
// (FuzzRecording.h) of up to 20,000 blocks, past the summary's word and sum buckets: each answer
// of /api/data, /api/stats and find's bounds against the samples themselves. The file is taken in
// whole, or in two parts (the second appended and followed), or shortened after the first pass.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzRecording.h"
#include "ViewModel.h"

namespace {

using fuzzrec::fail;

// One temporary file whose name every input reuses. The destructor removes it at a normal exit;
// std::abort runs no destructors, so after a failed write the file stays behind.
struct TempFile {
    std::string path;
    TempFile() {
        const char* folder = std::getenv("TMPDIR");
        path = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/model_fuzz." +
               std::to_string(getpid()) + ".XXXXXX";
        // mkstemp replaces the six X's inside path itself, so path holds the real name from here
        // on. The descriptor is closed at once because later writes open the file by name.
        const int fd = mkstemp(path.data());
        if (fd < 0 || close(fd) != 0) {
            std::perror(path.c_str());
            std::abort();
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
};

// `how` is the fopen mode: "wb" empties the file first, "ab" adds to its end. With n at 0 fwrite
// is skipped, so an empty recording still creates or empties the file. The result of fclose counts
// too, since buffered bytes may reach the file only there.
void write(const std::string& path, const char* how, const std::uint8_t* bytes, std::size_t n) {
    std::FILE* f = std::fopen(path.c_str(), how);
    if (f == nullptr || (n > 0 && std::fwrite(bytes, 1, n, f) != n) || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

// The count stored in a block can be larger than a block has room for; capping it keeps every loop
// over the words inside the block.
std::size_t wordsOf(const std::uint8_t* block) {
    return std::min<std::size_t>(decodeCount(block), DATA_WORDS);
}

// The bins of one answer against the samples: each bin holds the samples from its start (block,
// word) to the next bin's, its lo and hi their least and greatest per series.
void checkData(const ViewModel& model, const DataBins& bins, const std::vector<std::uint8_t>& rec,
               std::uint64_t blocks, std::uint64_t first, std::uint64_t last, unsigned columns,
               unsigned width) {
    const std::size_t n = bins.bins();
    // The sizes are settled before anything is indexed. lo and hi lie series by series: series c
    // of bin k is at c * n + k, so with 4 bins series 2 of bin 1 is element 9.
    if (bins.columns != columns || bins.block.size() != n || bins.word.size() != n ||
        bins.gap.size() != n || bins.overrun.size() != n || bins.lo.size() != n * columns ||
        bins.hi.size() != n * columns || n > width || bins.blocks != blocks) {
        fail("data: the bins' shape");
    }
    (void)model;
    if (blocks == 0) {
        if (n != 0) {
            fail("data: bins of no blocks");
        }
        return;
    }
    // A range past the end is answered as the last block: with 10 blocks, 11 to 40 becomes 9 to 9.
    // The model must report the range after this clamping.
    first = std::min(first, blocks - 1);
    last = std::min(last, blocks - 1);
    if (bins.first != first || bins.last != last) {
        fail("data: the range answered");
    }
    // Starts must rise strictly, block first and then word, because the walk below moves through
    // the bins once and never goes back.
    for (std::size_t k = 0; k < n; ++k) {
        if (bins.block[k] < first || bins.block[k] > last || bins.word[k] >= DATA_WORDS ||
            (k > 0 && std::pair(bins.block[k], bins.word[k]) <=
                          std::pair(bins.block[k - 1], bins.word[k - 1]))) {
            fail("data: the bins' starts");
        }
    }
    std::vector<std::uint16_t> lo(columns);
    std::vector<std::uint16_t> hi(columns);
    std::size_t k = 0;  // the bin the samples fall in
    bool any = false;
    // Compares a finished bin with what the samples gave, then resets to 65535 and 0 for the next.
    // A series without a sample in the bin must therefore be reported as lo 65535, hi 0.
    const auto close = [&](std::size_t bin) {
        for (unsigned c = 0; c < columns; ++c) {
            if (bins.lo[c * n + bin] != lo[c] || bins.hi[c * n + bin] != hi[c]) {
                std::fprintf(stderr,
                             "bin %zu of %zu (block %llu word %u) series %u: %u..%u, "
                             "want %u..%u\n",
                             bin, n, static_cast<unsigned long long>(bins.block[bin]),
                             bins.word[bin], c, bins.lo[c * n + bin], bins.hi[c * n + bin], lo[c],
                             hi[c]);
                fail("data: a bin's values");
            }
        }
        std::fill(lo.begin(), lo.end(), UINT16_MAX);
        std::fill(hi.begin(), hi.end(), 0);
    };
    std::fill(lo.begin(), lo.end(), UINT16_MAX);
    std::fill(hi.begin(), hi.end(), 0);
    for (std::uint64_t b = first; b <= last; ++b) {
        const std::uint8_t* block = rec.data() + b * BLOCK_SIZE;
        for (std::size_t w = 0; w < wordsOf(block); ++w) {
            const auto at = std::pair(b, static_cast<std::uint32_t>(w));
            if (n == 0 || at < std::pair(bins.block[0], bins.word[0])) {
                fail("data: a sample before the first bin");
            }
            // A sample at or past the next bin's start ends the current bin. This is a loop
            // because several starts may lie before one sample; the bins passed over are checked
            // as empty.
            while (k + 1 < n && at >= std::pair(bins.block[k + 1], bins.word[k + 1])) {
                close(k++);
            }
            any = true;
            // Series are dealt out from word 0 again in each block: with 3 columns, word 7 belongs
            // to series 1.
            const unsigned c = static_cast<unsigned>(w % columns);
            lo[c] = std::min(lo[c], decodeWord(block, w));
            hi[c] = std::max(hi[c], decodeWord(block, w));
        }
    }
    // The last bin has no successor to end it, so it is closed here. Without any sample k stays 0,
    // and the check below then demands that there are no bins at all.
    if (any) {
        close(k++);
    }
    if (k != n) {
        fail("data: bins without samples");
    }
}

// Sums are kept per word position, not per series, so the column count plays no part. On an empty
// recording only the success of the call is checked.
void checkTotals(ViewModel& model, const std::vector<std::uint8_t>& rec, std::uint64_t blocks,
                 std::uint64_t first, std::uint64_t last) {
    std::vector<SeriesSums> got;
    BlockSpan span{};
    if (!model.wordTotals(first, last, got, &span)) {
        fail("wordTotals: a read failed");
    }
    if (blocks == 0) {
        return;
    }
    first = std::min(first, blocks - 1);
    last = std::min(last, blocks - 1);
    std::vector<SeriesSums> want(DATA_WORDS);
    for (std::uint64_t b = first; b <= last; ++b) {
        const std::uint8_t* block = rec.data() + b * BLOCK_SIZE;
        for (std::size_t w = 0; w < wordsOf(block); ++w) {
            want[w].add(decodeWord(block, w));
        }
    }
    // The vectors compare by size as well, so the model must return DATA_WORDS entries even where
    // no block reaches the later words.
    if (got != want || span != BlockSpan(first, last)) {
        fail("wordTotals: not the samples' sums");
    }
}

// The range here is half open, from `from` up to but without `to`, unlike the inclusive ranges of
// the two checks above. It is not clamped: a `to` beyond the recording must give no answer.
void checkBounds(const ViewModel& model, const std::vector<std::uint8_t>& rec, std::uint64_t blocks,
                 unsigned columns, unsigned column, std::uint64_t from, std::uint64_t to) {
    const ViewModel::Snapshot snap = model.snapshot();
    if (!snap.file || snap.blocks != blocks) {
        fail("snapshot");
    }
    const auto got = model.seriesBounds(*snap.file, columns, column, from, to);
    if (to > blocks) {
        if (got) {
            fail("seriesBounds: past the end");
        }
        return;
    }
    if (!got) {
        fail("seriesBounds: nothing within the recording");
    }
    std::uint16_t lo = UINT16_MAX;
    std::uint16_t hi = 0;
    for (std::uint64_t b = from; b < to; ++b) {
        const std::uint8_t* block = rec.data() + b * BLOCK_SIZE;
        // Starting at `column` and stepping by `columns` visits the same words as w % columns ==
        // column.
        for (std::size_t w = column; w < wordsOf(block); w += columns) {
            lo = std::min(lo, decodeWord(block, w));
            hi = std::max(hi, decodeWord(block, w));
        }
    }
    // The answer must be exact only when the range covers whole buckets, where a last bucket cut
    // short by the recording's end counts as whole. Otherwise it may be wider than the samples but
    // never narrower, and a range without samples (lo above hi) accepts any answer.
    const std::uint64_t bucket = std::uint64_t{1} << Summary::WORD_SHIFT;
    const bool exact = from % bucket == 0 && (to % bucket == 0 || to == blocks);
    if (exact ? (got->first != lo || got->second != hi)
              : (lo <= hi && (got->first > lo || got->second < hi))) {
        std::fprintf(stderr, "blocks [%llu, %llu) series %u of %u: %u..%u, samples %u..%u\n",
                     static_cast<unsigned long long>(from), static_cast<unsigned long long>(to),
                     column, columns, got->first, got->second, lo, hi);
        fail("seriesBounds: not a bound of the samples");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const TempFile file;
    fuzzrec::Input in(data, size);
    const unsigned columns = in.byte() % DATA_WORDS + 1;
    static constexpr unsigned WIDTHS[] = {1, 2, 3, 7, 16, 100, 1000, MAX_DATA_WIDTH};
    const std::uint8_t w = in.byte();
    // With the top bit set the width runs from 1 to 127 * 79 + 1 = 10034 in steps of 79; otherwise
    // it comes from the table.
    const unsigned width = (w & 128) ? (w & 127u) * 79 + 1 : WIDTHS[w % 8];
    const std::uint8_t flags = in.byte();
    const std::uint64_t a = in.number(2);
    const std::uint64_t b = in.number(2);
    const std::uint64_t c = in.number(2);
    const std::vector<std::uint8_t> whole = fuzzrec::makeRecording(in, 20000);
    std::uint64_t blocks = whole.size() / BLOCK_SIZE;
    // The model's own column count, or another (a summary without the series level for it).
    const unsigned modelColumns = (flags & 1) ? columns : (columns % 7) + 1;

    ViewModel model;
    std::vector<std::uint8_t> rec = whole;
    // The split may equal the block count: with 10 blocks, c = 21 gives 21 % 11 = 10, the whole
    // recording.
    const std::uint64_t split = blocks ? c % (blocks + 1) : 0;
    if (flags & 2) {
        // Appended after the first pass, from a block or from within one.
        const std::size_t head = split * BLOCK_SIZE + ((flags & 4) ? c % BLOCK_SIZE : 0);
        // A split at the end plus a part of a block would reach past the data, hence the cap.
        // Nothing is then left to append, and update must still succeed.
        const std::size_t cut = std::min(head, whole.size());
        write(file.path, "wb", whole.data(), cut);
        if (!model.open(file.path, modelColumns)) {
            fail("open");
        }
        write(file.path, "ab", whole.data() + cut, whole.size() - cut);
        if (!model.update() || model.blocks() != blocks) {
            fail("update after an append");
        }
    } else {
        write(file.path, "wb", whole.data(), whole.size());
        if (!model.open(file.path, modelColumns)) {
            fail("open");
        }
        // Only a split below the block count really shortens the file.
        if ((flags & 4) && split < blocks) {
            // Shortened to `split` blocks: the model starts again from what is there.
            if (truncate(file.path.c_str(), static_cast<off_t>(split * BLOCK_SIZE)) != 0) {
                std::abort();
            }
            // A shortened file makes update return false, with the new block count in shortenedTo.
            if (model.update() || model.shortenedTo() != split) {
                fail("update after a shortening");
            }
            // The reference copy shrinks along with the file, so the checks below expect only the
            // blocks that remain.
            blocks = split;
            rec.resize(split * BLOCK_SIZE);
        }
    }
    if (model.blocks() != blocks) {
        fail("blocks");
    }

    // Reaches up to two places past the last block, to exercise the clamping: with 10 blocks,
    // first is 0 to 11. last is never below first.
    const std::uint64_t first = blocks ? a % (blocks + 2) : a % 3;
    const std::uint64_t last = first + b;
    DataBins bins;
    if (!model.data(first, last, columns, width, bins)) {
        fail("data: a read failed");
    }
    checkData(model, bins, rec, blocks, first, last, columns, width);
    checkTotals(model, rec, blocks, first, last);

    // The expected list is the first 100 blocks, in order, with a nonzero byte 2 or 3.
    std::vector<std::uint64_t> overruns;
    for (std::uint64_t i = 0; i < blocks && overruns.size() < 100; ++i) {
        const std::uint8_t* block = rec.data() + i * BLOCK_SIZE;
        if ((block[2] | block[3]) != 0) {
            overruns.push_back(i);
        }
    }
    if (model.overruns(100) != overruns) {
        fail("overruns");
    }
    if (blocks > 0) {
        const std::uint64_t from = (flags & 8) ? (a % (blocks / 1024 + 1)) * 1024 : a % blocks;
        // Without the flag, `to` runs from from + 1 to blocks + 1: with 10 blocks and from = 4 it
        // is 5 to 11, where 11 must be refused. With the flag it always lies past the end.
        const std::uint64_t to = from + 1 + ((flags & 16) ? blocks : b % (blocks - from + 1));
        // A start rounded to 1024 can equal the block count: with 2048 blocks, a = 2 gives 2048.
        // It is pulled back to 2047, and `to` is 2049 or more, so the refusal is what gets
        // checked.
        checkBounds(model, rec, blocks, columns, static_cast<unsigned>(c % columns),
                    std::min(from, blocks - 1), to);
    }
    return 0;
}
