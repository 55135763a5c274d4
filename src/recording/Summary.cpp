/*
 * Condenses blocks into buckets of a power of two blocks, so that a range can be answered from the
 * buckets without its blocks: minima and maxima per series, where that level exists, and per word
 * position, and counts, sums and squares per word position. A Writer gathers blocks in order and
 * stores a bucket when its position reaches the bucket's end; flush() also stores the unfinished
 * ones, and the queries then merge whole buckets. TotalsReader gathers the same figures straight
 * from blocks into running totals. Word minima and maxima are kept as signed values with the top
 * bit flipped, and go back to unsigned on the way out.
 */
#include "Summary.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "WideVectors.h"

namespace {

// The low bits of a position: n & mask(shift) is 0 exactly at a bucket's boundary.
constexpr std::uint64_t mask(unsigned shift) {
    return (std::uint64_t{1} << shift) - 1;
}

// Rounds up, so a partial last bucket counts: 9 blocks at shift 3 give 16 >> 3 = 2, and no blocks
// give 0.
constexpr std::uint64_t bucketsFor(std::uint64_t blocks, unsigned shift) {
    return (blocks + mask(shift)) >> shift;
}

template <typename T>
void ensure(std::vector<T>& v, std::size_t n) {
    // Never shrinks, so buckets stored further on survive. Growing may move the storage, so take
    // pointers into the vector after the call.
    if (v.size() < n) {
        v.resize(n);
    }
}

// Blocks with more than w words, for every w, from the count of blocks by their words.
void samplesPerWord(const std::uint32_t* wordsSeen, std::uint32_t* n) {
    // A running sum from the top: two blocks of 250 words and one of 100 give 3 for words 0 to 99
    // and 2 from word 100 on. wordsSeen needs DATA_WORDS + 1 entries, as a block may use no words
    // or all of them.
    std::uint32_t more = 0;
    for (std::size_t w = DATA_WORDS; w-- > 0;) {
        more += wordsSeen[w + 1];
        n[w] = more;
    }
}

}  // namespace

void SeriesRange::clear() {
    // lo above hi marks a series without samples, and the first real value replaces both.
    std::fill(lo.begin(), lo.end(), UINT16_MAX);
    std::fill(hi.begin(), hi.end(), 0);
}

// Rows from rowFrom up to, not including, rowTo; a range past the block's words adds nothing.
void SeriesRange::addRows(const SampleBlock& block, unsigned columns, std::size_t rowFrom,
                          std::size_t rowTo) {
    const std::size_t words = std::min<std::size_t>(block.count, DATA_WORDS);
    const std::size_t end = std::min(words, rowTo * columns);
    std::uint16_t* l = lo.data();
    std::uint16_t* h = hi.data();
    for (std::size_t row = rowFrom * columns; row < end; row += columns) {
        // The last row may be short: 250 words in 3 columns leave one word in the row at 249,
        // which goes to series 0 alone.
        const std::size_t n = std::min<std::size_t>(columns, end - row);
        const std::uint16_t* v = block.data.data() + row;
        for (std::size_t s = 0; s < n; ++s) {
            l[s] = std::min(l[s], v[s]);
            h[s] = std::max(h[s], v[s]);
        }
    }
}

void SeriesRange::addBlock(const SampleBlock& block, unsigned columns) {
    // DATA_WORDS is more rows than needed for several columns, and addRows stops at the block's
    // words.
    addRows(block, columns, 0, DATA_WORDS);
}

// Both arrays must hold lo.size() values; an empty pair of 65535 and 0 changes nothing.
void SeriesRange::merge(const std::uint16_t* l, const std::uint16_t* h) {
    for (std::size_t s = 0; s < lo.size(); ++s) {
        lo[s] = std::min(lo[s], l[s]);
        hi[s] = std::max(hi[s], h[s]);
    }
}

unsigned Summary::bucketShiftFor(unsigned columns) {
    unsigned shift = 0;
    // The smallest power of two of at least 10 blocks a column: 3 columns need 30, so 32 blocks
    // and shift 5.
    while ((std::uint64_t{1} << shift) < 10u * columns) {
        ++shift;
    }
    return shift;
}

void WordLanes::clear() {
    std::fill(std::begin(lo_), std::end(lo_), INT16_MAX);
    std::fill(std::begin(hi_), std::end(hi_), INT16_MIN);
}

void WordLanes::add(const SampleBlock& block) {
    const std::size_t words = std::min<std::size_t>(block.count, DATA_WORDS);
    for (std::size_t w = 0; w < words; ++w) {
        // Flipping the top bit maps unsigned order onto signed order: 0 becomes -32768 and 65535
        // becomes 32767, so signed comparisons pick the right value.
        const auto v = static_cast<std::int16_t>(block.data[w] ^ 0x8000);
        lo_[w] = std::min(lo_[w], v);
        hi_[w] = std::max(hi_[w], v);
    }
}

BLOCKDUMP_WIDE_VECTORS
void WordLanes::addBytes(const std::uint8_t* bytes) {
    const std::uint16_t count = decodeCount(bytes);
    const std::size_t words = count >= DATA_WORDS ? DATA_WORDS : count;
    // Straight from the bytes as read; restrict tells the compiler that the lanes are not
    // those bytes, so the loop becomes vector code.
    const std::uint8_t* __restrict data = bytes + HEADER_SIZE;
    std::int16_t* __restrict lo = lo_;
    std::int16_t* __restrict hi = hi_;
    for (std::size_t w = 0; w < words; ++w) {
        const auto v = static_cast<std::int16_t>(decodeWordAt(data + 2 * w) ^ 0x8000);
        lo[w] = v < lo[w] ? v : lo[w];
        hi[w] = v > hi[w] ? v : hi[w];
    }
}

// As the other addBytes, and adds the words to the caller's sums and squares. Returns the number
// of words used, by which callers count the block in wordsSeen_.
BLOCKDUMP_WIDE_VECTORS
std::size_t WordLanes::addBytes(const std::uint8_t* bytes, std::uint32_t* sum,
                                std::uint64_t* squares) {
    const std::uint16_t count = decodeCount(bytes);
    const std::size_t words = count >= DATA_WORDS ? DATA_WORDS : count;
    const std::uint8_t* __restrict data = bytes + HEADER_SIZE;
    std::int16_t* __restrict lo = lo_;
    std::int16_t* __restrict hi = hi_;
    for (std::size_t w = 0; w < words; ++w) {
        const auto v = static_cast<std::int16_t>(decodeWordAt(data + 2 * w) ^ 0x8000);
        lo[w] = v < lo[w] ? v : lo[w];
        hi[w] = v > hi[w] ? v : hi[w];
    }
    // Apart from the min/max loop, so that each stays vector code of one width.
    std::uint32_t* __restrict s = sum;
    std::uint64_t* __restrict q = squares;
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint32_t v = decodeWordAt(data + 2 * w);
        s[w] += v;
        // The product fits 32 bits, as 65535 * 65535 is 4294836225; the sum of them needs the 64.
        q[w] += std::uint64_t{v * v};
    }
    return words;
}

void WordLanes::merge(const WordLanes& other) {
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        lo_[w] = std::min(lo_[w], other.lo_[w]);
        hi_[w] = std::max(hi_[w], other.hi_[w]);
    }
}

// Reads the layout that store() writes: DATA_WORDS minima, then as many maxima, still with the top
// bit flipped.
void WordLanes::mergeEntry(const std::int16_t* entry) {
    const std::int16_t* __restrict l = entry;
    const std::int16_t* __restrict h = entry + DATA_WORDS;
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        lo_[w] = l[w] < lo_[w] ? l[w] : lo_[w];
        hi_[w] = h[w] > hi_[w] ? h[w] : hi_[w];
    }
}

void WordLanes::store(std::int16_t* entry) const {
    std::memcpy(entry, lo_, sizeof lo_);
    std::memcpy(entry + DATA_WORDS, hi_, sizeof hi_);
}

// False for a word no block has used; lo and hi are then 65535 and 0, the same empty mark as in
// SeriesRange.
bool WordLanes::word(std::size_t w, std::uint16_t& lo, std::uint16_t& hi) const {
    lo = static_cast<std::uint16_t>(lo_[w] ^ 0x8000);
    hi = static_cast<std::uint16_t>(hi_[w] ^ 0x8000);
    return lo_[w] <= hi_[w];
}

// Word w belongs to series w % columns.
void WordLanes::mergeInto(unsigned columns, std::uint16_t* rangeLo, std::uint16_t* rangeHi) const {
    for (unsigned s = 0; s < columns; ++s) {
        std::int16_t lo = INT16_MAX;
        std::int16_t hi = INT16_MIN;
        for (std::size_t w = s; w < DATA_WORDS; w += columns) {
            lo = std::min(lo, lo_[w]);
            hi = std::max(hi, hi_[w]);
        }
        // An untouched lane holds lo > hi, which min/max keep apart from any real value.
        if (lo <= hi) {
            // Widens what the range already holds, so the caller has to set it to empty or to
            // earlier values first.
            rangeLo[s] = std::min(rangeLo[s], static_cast<std::uint16_t>(lo ^ 0x8000));
            rangeHi[s] = std::max(rangeHi[s], static_cast<std::uint16_t>(hi ^ 0x8000));
        }
    }
}

void WordLanes::mergeInto(unsigned columns, SeriesRange& range) const {
    mergeInto(columns, range.lo.data(), range.hi.data());
}

// Clears the current batch but leaves totals_, which keeps what earlier batches added.
void TotalsReader::reset() {
    lanes_.clear();
    std::fill(std::begin(sum_), std::end(sum_), 0u);
    std::fill(std::begin(squares_), std::end(squares_), std::uint64_t{0});
    std::fill(std::begin(wordsSeen_), std::end(wordsSeen_), 0u);
    blocks_ = 0;
}

void TotalsReader::add(const SampleBlock& block) {
    // Encoded again so that both ways in share the one loop over bytes.
    std::uint8_t bytes[BLOCK_SIZE];
    encodeBlock(block, std::span<std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE));
    addBytes(bytes);
}

void TotalsReader::addBytes(const std::uint8_t* bytes) {
    ++wordsSeen_[lanes_.addBytes(bytes, sum_, squares_)];
    // 65537 blocks of 65535 would overflow the sums of 32 bits.
    if (++blocks_ == 1u << 16) {
        finish();
    }
}

// Moves the batch into totals_. Call it after the last block too, or the blocks since the last
// full batch are missing. A second call adds nothing, as the batch is empty by then.
void TotalsReader::finish() {
    std::uint32_t n[DATA_WORDS];
    samplesPerWord(wordsSeen_, n);
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        SeriesSums& t = totals_[w];
        t.n += n[w];
        t.sum += sum_[w];
        t.sumSquares.add(squares_[w]);
        std::uint16_t lo = 0;
        std::uint16_t hi = 0;
        if (lanes_.word(w, lo, hi)) {
            t.min = std::min(t.min, lo);
            t.max = std::max(t.max, hi);
        }
    }
    reset();
}

// A stored bucket holds just what this writer was given, so `from` should be a boundary of all the
// levels; starting inside a bucket would store it without its earlier blocks.
Summary::Writer::Writer(Summary& summary, std::uint64_t from) : summary_(&summary), at_(from) {
    std::fill(std::begin(sum_), std::end(sum_), 0u);
    std::fill(std::begin(squares_), std::end(squares_), std::uint64_t{0});
    std::fill(std::begin(wordsSeen_), std::end(wordsSeen_), 0u);
}

void Summary::Writer::add(const SampleBlock& block) {
    std::uint8_t bytes[BLOCK_SIZE];
    encodeBlock(block, std::span<std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE));
    addBytes(bytes);
}

void Summary::Writer::addBytes(const std::uint8_t* bytes) {
    endBlock(unit_.addBytes(bytes, sum_, squares_));
}

void Summary::Writer::endBlock(std::size_t words) {
    Summary& s = *summary_;
    ++wordsSeen_[words];
    // at_ is now the position after this block, hence the at_ - 1 below: at shift 5, reaching 64
    // stores bucket 63 >> 5 = 1, blocks 32 to 63.
    ++at_;
    if (s.hasSeriesLevel()) {
        if ((at_ & mask(s.shift_)) == 0) {
            const std::uint64_t bucket = (at_ - 1) >> s.shift_;
            const std::size_t entry = 2 * std::size_t{s.columns_};
            ensure(s.series_, (bucket + 1) * entry);
            std::uint16_t* p = s.series_.data() + bucket * entry;
            // mergeInto only widens, so the entry is emptied first; this also drops a partial one
            // left by flush().
            std::fill(p, p + s.columns_, UINT16_MAX);
            std::fill(p + s.columns_, p + entry, std::uint16_t{0});
            unit_.mergeInto(s.columns_, p, p + s.columns_);
            // With a series level unit_ spans one series bucket and words_ gathers them for the
            // word bucket, so a block's words are compared once.
            words_.merge(unit_);
            unit_.clear();
            // Tested only at the end of a series bucket, so a word bucket must be a whole number
            // of those, that is shift_ at most WORD_SHIFT.
            if ((at_ & mask(WORD_SHIFT)) == 0) {
                storeWords(words_, (at_ - 1) >> WORD_SHIFT);
                words_.clear();
            }
        }
    } else if ((at_ & mask(WORD_SHIFT)) == 0) {
        // Without a series level unit_ runs over the whole word bucket itself and words_ has no
        // part in it.
        storeWords(unit_, (at_ - 1) >> WORD_SHIFT);
        unit_.clear();
    }
    if ((at_ & mask(SUM_SHIFT)) == 0) {
        storeSums((at_ - 1) >> SUM_SHIFT);
        std::fill(std::begin(sum_), std::end(sum_), 0u);
        std::fill(std::begin(squares_), std::end(squares_), std::uint64_t{0});
        std::fill(std::begin(wordsSeen_), std::end(wordsSeen_), 0u);
    }
}

void Summary::Writer::storeWords(const WordLanes& lanes, std::uint64_t bucket) {
    std::vector<std::int16_t>& words = summary_->words_;
    ensure(words, (bucket + 1) * WordLanes::ENTRY);
    lanes.store(words.data() + bucket * WordLanes::ENTRY);
}

// Overwrites the bucket rather than adding to it, so storing it at flush() and again when full
// counts nothing twice.
void Summary::Writer::storeSums(std::uint64_t bucket) {
    Summary& s = *summary_;
    const std::size_t at = bucket * DATA_WORDS;
    ensure(s.sumCount_, at + DATA_WORDS);
    ensure(s.sum_, at + DATA_WORDS);
    ensure(s.sumSquares_, at + DATA_WORDS);
    std::uint32_t n[DATA_WORDS];
    samplesPerWord(wordsSeen_, n);
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        // A count reaches at most the blocks of one bucket, so 1 << SUM_SHIFT has to fit in 16
        // bits.
        s.sumCount_[at + w] = static_cast<std::uint16_t>(n[w]);
    }
    std::copy(std::begin(sum_), std::end(sum_), s.sum_.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(std::begin(squares_), std::end(squares_),
              s.sumSquares_.begin() + static_cast<std::ptrdiff_t>(at));
}

// Stores the unfinished buckets without clearing anything, so adding can go on and the full bucket
// later replaces the partial one. A level standing at a boundary is skipped, as endBlock() has
// stored it. At shift 5 and position 70, series bucket 2 gets blocks 64 to 69.
void Summary::Writer::flush() {
    const Summary& s = *summary_;
    if (s.hasSeriesLevel() && (at_ & mask(s.shift_)) != 0) {
        const std::uint64_t bucket = at_ >> s.shift_;
        const std::size_t entry = 2 * std::size_t{s.columns_};
        ensure(summary_->series_, (bucket + 1) * entry);
        std::uint16_t* p = summary_->series_.data() + bucket * entry;
        std::fill(p, p + s.columns_, UINT16_MAX);
        std::fill(p + s.columns_, p + entry, std::uint16_t{0});
        unit_.mergeInto(s.columns_, p, p + s.columns_);
    }
    if ((at_ & mask(WORD_SHIFT)) != 0) {
        // words_ lacks the series bucket still in progress, so the two are joined in a copy and
        // both stay as they were.
        WordLanes lanes = unit_;
        if (s.hasSeriesLevel()) {
            lanes.merge(words_);
        }
        storeWords(lanes, at_ >> WORD_SHIFT);
    }
    if ((at_ & mask(SUM_SHIFT)) != 0) {
        storeSums(at_ >> SUM_SHIFT);
    }
}

Summary::Summary(unsigned columns)
    : columns_(columns), shift_(bucketShiftFor(columns)), tail_(*this, 0) {}

// Makes room for all the buckets at once, so writers at work on different parts don't make the
// vectors grow. New entries are zeros, not the empty marks, so a bucket has to be stored before a
// query of minima and maxima reads it.
void Summary::resize(std::uint64_t blocks) {
    blocks_ = blocks;
    if (hasSeriesLevel()) {
        series_.resize(bucketsFor(blocks, shift_) * 2 * columns_);
    }
    words_.resize(bucketsFor(blocks, WORD_SHIFT) * WordLanes::ENTRY);
    const std::size_t sums = bucketsFor(blocks, SUM_SHIFT) * DATA_WORDS;
    sumCount_.resize(sums);
    sum_.resize(sums);
    sumSquares_.resize(sums);
}

void Summary::add(const SampleBlock& block) {
    tail_.add(block);
    blocks_ = tail_.at();
}

void Summary::flush() {
    tail_.flush();
}

// Goes on from a writer that stopped at the end, with its unfinished buckets; what tail_ held
// before is dropped. The copy still points at the summary it was made for, so that is set to this
// one.
void Summary::adopt(const Writer& tail) {
    tail_ = tail;
    tail_.summary_ = this;
    blocks_ = tail_.at();
}

// `from` and `to` are bucket numbers, both included, and not blocks. Needs the series level, as
// series_ is not filled without it.
void Summary::querySeries(std::uint64_t from, std::uint64_t to, SeriesRange& range) const {
    const std::size_t entry = 2 * std::size_t{columns_};
    for (std::uint64_t b = from; b <= to; ++b) {
        const std::uint16_t* p = series_.data() + b * entry;
        range.merge(p, p + columns_);
    }
}

void Summary::queryWords(std::uint64_t from, std::uint64_t to, WordLanes& lanes) const {
    for (std::uint64_t b = from; b <= to; ++b) {
        lanes.mergeEntry(words_.data() + b * WordLanes::ENTRY);
    }
}

// Adds to totals and leaves their min and max alone; those come from queryWords over the word
// buckets.
void Summary::querySums(std::uint64_t from, std::uint64_t to, SeriesSums* totals) const {
    for (std::uint64_t b = from; b <= to; ++b) {
        const std::size_t at = b * DATA_WORDS;
        for (std::size_t w = 0; w < DATA_WORDS; ++w) {
            totals[w].n += sumCount_[at + w];
            totals[w].sum += sum_[at + w];
            totals[w].sumSquares.add(sumSquares_[at + w]);
        }
    }
}

// Counts the capacity, so room reserved beyond the stored buckets is included; the writer's own
// lanes are not.
std::uint64_t Summary::bytes() const {
    return series_.capacity() * sizeof(std::uint16_t) + words_.capacity() * sizeof(std::int16_t) +
           sumCount_.capacity() * sizeof(std::uint16_t) + sum_.capacity() * sizeof(std::uint32_t) +
           sumSquares_.capacity() * sizeof(std::uint64_t);
}
