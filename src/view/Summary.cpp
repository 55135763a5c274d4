/*
 * Builds a tree of per-series minima and maxima as blocks arrive, and answers bucket ranges from
 * it. Each block is folded into per-word lanes; when a bucket is full, the lanes are gathered into
 * series, stored in level 0 and carried up through the levels. flush stores an unfinished bucket
 * the same way but keeps the lanes, so that adding can go on. Queries read only the levels, never
 * the lanes.
 */
#include "Summary.h"

#include <algorithm>
#include <span>

void SeriesRange::clear() {
    // lo starts at the top and hi at the bottom, so the first value replaces both, and merging an
    // empty range changes nothing.
    std::fill(lo.begin(), lo.end(), UINT16_MAX);
    std::fill(hi.begin(), hi.end(), 0);
}

void SeriesRange::addRows(const SampleBlock& block, unsigned columns, std::size_t rowFrom,
                          std::size_t rowTo) {
    const std::size_t words = std::min<std::size_t>(block.count, DATA_WORDS);
    const std::size_t end = std::min(words, rowTo * columns);
    std::uint16_t* l = lo.data();
    std::uint16_t* h = hi.data();
    for (std::size_t row = rowFrom * columns; row < end; row += columns) {
        // The last row may be cut short: with 4 columns and 10 words it starts at word 8 and holds
        // values for series 0 and 1 only.
        const std::size_t n = std::min<std::size_t>(columns, end - row);
        const std::uint16_t* v = block.data.data() + row;
        for (std::size_t s = 0; s < n; ++s) {
            l[s] = std::min(l[s], v[s]);
            h[s] = std::max(h[s], v[s]);
        }
    }
}

void SeriesRange::addBlock(const SampleBlock& block, unsigned columns) {
    addRows(block, columns, 0, DATA_WORDS);
}

void SeriesRange::merge(const std::uint16_t* l, const std::uint16_t* h) {
    for (std::size_t s = 0; s < lo.size(); ++s) {
        lo[s] = std::min(lo[s], l[s]);
        hi[s] = std::max(hi[s], h[s]);
    }
}

unsigned Summary::bucketShiftFor(unsigned columns) {
    unsigned shift = 0;
    // The smallest power of two that reaches 10 * columns: 8 columns need 80 blocks, so the shift
    // is 7 and a bucket holds 128.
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
        // Flipping the top bit keeps the order of the values while fitting them to int16: 0
        // becomes -32768, 0x8000 becomes 0 and 65535 becomes 32767.
        const auto v = static_cast<std::int16_t>(block.data[w] ^ 0x8000);
        lo_[w] = std::min(lo_[w], v);
        hi_[w] = std::max(hi_[w], v);
    }
}

// Where the processor offers them, twice as wide vectors for the first pass's inner loop.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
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

// Word w belongs to series w % columns.
void WordLanes::mergeInto(unsigned columns, SeriesRange& range) const {
    for (unsigned s = 0; s < columns; ++s) {
        std::int16_t lo = INT16_MAX;
        std::int16_t hi = INT16_MIN;
        for (std::size_t w = s; w < DATA_WORDS; w += columns) {
            lo = std::min(lo, lo_[w]);
            hi = std::max(hi, hi_[w]);
        }
        // An untouched lane holds lo > hi, which min/max keep apart from any real value.
        if (lo <= hi) {
            range.lo[s] = std::min(range.lo[s], static_cast<std::uint16_t>(lo ^ 0x8000));
            range.hi[s] = std::max(range.hi[s], static_cast<std::uint16_t>(hi ^ 0x8000));
        }
    }
}

Summary::Summary(unsigned columns)
    : columns_(columns), shift_(bucketShiftFor(columns)), current_(columns), levels_(1) {}

void Summary::reserve(std::uint64_t blocks) {
    const std::uint64_t buckets = (blocks >> shift_) + 1;
    levels_[0].reserve(static_cast<std::size_t>(buckets * 2 * columns_));
}

void Summary::append(const Summary& next) {
    const std::size_t entry = 2 * static_cast<std::size_t>(columns_);
    std::vector<std::uint16_t>& level0 = levels_[0];
    level0.resize((blocks_ >> shift_) * entry);
    level0.insert(level0.end(), next.levels_[0].begin(), next.levels_[0].end());
    blocks_ += next.blocks_;
    // An unfinished last bucket of `next` stays open here: later blocks go into its lanes, and its
    // entry is written over when the bucket fills.
    lanes_ = next.lanes_;
    // The levels above, again from level 0.
    levels_.resize(1);
    const std::uint64_t buckets = level0.size() / entry;
    // Going up from the odd buckets handles each pair once; the last bucket of an odd count has no
    // partner and goes up alone. With 5 buckets the calls are for 1, 3 and 4.
    for (std::uint64_t b = 1; b < buckets; b += 2) {
        propagate(b);
    }
    if (buckets % 2 == 1) {
        propagate(buckets - 1);
    }
}

void Summary::add(const SampleBlock& block) {
    lanes_.add(block);
    endBlock();
}

void Summary::addBytes(const std::uint8_t* bytes) {
    lanes_.addBytes(bytes);
    endBlock();
}

void Summary::endBlock() {
    ++blocks_;
    if ((blocks_ & ((std::uint64_t{1} << shift_) - 1)) == 0) {
        current_.clear();
        lanes_.mergeInto(columns_, current_);
        store((blocks_ - 1) >> shift_);
        lanes_.clear();
    }
}

// The lanes are not cleared, so flush can be repeated between blocks. At 200 blocks with shift 7,
// bucket 1 is stored from its first 72 blocks; block 256 completes it and endBlock stores the full
// bucket over that entry.
void Summary::flush() {
    if ((blocks_ & ((std::uint64_t{1} << shift_) - 1)) != 0) {
        current_.clear();
        lanes_.mergeInto(columns_, current_);
        store(blocks_ >> shift_);
    }
}

void Summary::store(std::uint64_t bucket) {
    const std::size_t entry = 2 * static_cast<std::size_t>(columns_);
    std::vector<std::uint16_t>& level0 = levels_[0];
    if (level0.size() < (bucket + 1) * entry) {
        level0.resize((bucket + 1) * entry);
    }
    std::copy(current_.lo.begin(), current_.lo.end(), level0.begin() + bucket * entry);
    std::copy(current_.hi.begin(), current_.hi.end(), level0.begin() + bucket * entry + columns_);
    propagate(bucket);
}

// Recomputes the ancestors of one bucket, each from its children in the level below, so the level
// below must be up to date first. It stops at the level that has a single entry, the top, and cuts
// off whatever lies above it.
void Summary::propagate(std::uint64_t bucket) {
    const std::size_t entry = 2 * static_cast<std::size_t>(columns_);
    for (std::size_t k = 1;; ++k) {
        const std::uint64_t below = levels_[k - 1].size() / entry;
        if (below <= 1) {
            levels_.resize(k);
            return;
        }
        if (levels_.size() <= k) {
            levels_.emplace_back();
        }
        const std::uint64_t parent = bucket >> 1;
        // Taken only after emplace_back, which may move the inner vectors and leave an earlier
        // reference dangling.
        std::vector<std::uint16_t>& up = levels_[k];
        if (up.size() < (parent + 1) * entry) {
            up.resize((parent + 1) * entry);
        }
        const std::uint16_t* a = levels_[k - 1].data() + (parent * 2) * entry;
        std::uint16_t* p = up.data() + parent * entry;
        // The left child is there in either case; a last entry without a right sibling is copied
        // up unchanged.
        const bool pair = parent * 2 + 1 < below;
        for (unsigned s = 0; s < columns_; ++s) {
            p[s] = pair ? std::min(a[s], a[entry + s]) : a[s];
            p[columns_ + s] =
                pair ? std::max(a[columns_ + s], a[entry + columns_ + s]) : a[columns_ + s];
        }
        bucket = parent;
    }
}

void Summary::query(std::uint64_t from, std::uint64_t to, SeriesRange& range) const {
    const std::size_t entry = 2 * static_cast<std::size_t>(columns_);
    std::uint64_t u = from;
    std::uint64_t v = to + 1;  // half-open
    // An odd u is a right child whose parent would also cover the bucket before the range, so it
    // is merged here and stepped over; an odd v leaves a left child at the end in the same way.
    // For buckets 1 to 5 this merges bucket 1 from level 0, then entries 1 (buckets 2 and 3) and 2
    // (buckets 4 and 5) from level 1.
    for (std::size_t k = 0; k < levels_.size() && u < v; ++k) {
        const std::uint16_t* level = levels_[k].data();
        if (u & 1) {
            range.merge(level + u * entry, level + u * entry + columns_);
            ++u;
        }
        if (v & 1) {
            --v;
            range.merge(level + v * entry, level + v * entry + columns_);
        }
        u >>= 1;
        v >>= 1;
    }
}

std::uint64_t Summary::bytes() const {
    std::uint64_t n = 0;
    for (const auto& level : levels_) {
        // Capacity rather than size, so room set aside by reserve counts before it is filled.
        n += level.capacity() * sizeof(std::uint16_t);
    }
    return n;
}
