/*
 * Gathers a recording's statistics in one pass over its blocks, then settles what depends on the
 * whole of it. RecordingAnalysis::add keeps running totals and pushes the interval before each
 * later block into an IntervalStore, which holds it in 32 bits or, when too wide, apart in memory
 * or a temporary file. finish merges the totals of consecutive parts, adds the intervals across
 * their seams and selects the median over the stores. It then visits the intervals a second time,
 * because a gap is defined against that median.
 */
#include "Analysis.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "FileIo.h"

void IntervalStore::push(std::int64_t interval) {
    const std::size_t at = static_cast<std::size_t>(size_ % CHUNK);
    // At 0 the last chunk is full, or there is none yet. New chunks are left uninitialised, as
    // visitChunks reads no further than size_.
    if (at == 0) {
        chunks_.push_back(std::make_unique_for_overwrite<std::int32_t[]>(CHUNK));
    }
    min_ = size_ == 0 ? interval : std::min(min_, interval);
    max_ = size_ == 0 ? interval : std::max(max_, interval);
    // INT32_MIN itself fits 32 bits but is the WIDE marker, so it has to go among the wide values
    // too.
    if (interval > INT32_MIN && interval <= INT32_MAX) {
        chunks_.back()[at] = static_cast<std::int32_t>(interval);
    } else {
        chunks_.back()[at] = WIDE;
        // Spilling comes before the push, so the older values reach the file and the newer stay in
        // memory, the order WideReader reads them back in.
        if (wide_.size() >= wideBuffer_ && !noFile_) {
            spill();
        }
        wide_.push_back(interval);
    }
    ++size_;
}

void IntervalStore::spill() {
    if (!file_) {
        std::string folder;
        file_.reset(io::openTemporary(folder));
        if (!file_) {
            noFile_ = true;
            return;
        }
        // Whole buffers at a time: the stream's own buffer would be a second copy.
        std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    }
    // After a visit the file is positioned for reading.
    if (std::fseek(file_.get(), 0, SEEK_END) != 0 ||
        std::fwrite(wide_.data(), sizeof wide_[0], wide_.size(), file_.get()) != wide_.size()) {
        // A full disk: keep these and any later ones in memory. What the file holds stays
        // valid up to spilled_, and a partial write past it is never read.
        noFile_ = true;
        // wide_ is left as it was. Since noFile_ stays set, no later write can land behind the
        // partial one and shift the values.
        return;
    }
    // Raised only after a full write, as visits take from the file exactly this many values.
    spilled_ += wide_.size();
    wide_.clear();
}

// Rewinding moves the position of the one file the store owns, so two visits of the same spilled
// store must not overlap.
IntervalStore::WideReader::WideReader(const IntervalStore& store)
    : store_(store), fileLeft_(store.spilled_) {
    if (fileLeft_ > 0) {
        buffer_ = std::make_unique_for_overwrite<std::int64_t[]>(store.wideBuffer_);
        std::rewind(store.file_.get());
    }
}

void IntervalStore::WideReader::refill() {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileLeft_, store_.wideBuffer_));
    errno = 0;
    const std::size_t got = std::fread(buffer_.get(), sizeof buffer_[0], want, store_.file_.get());
    // Zeros stand in for the values not read, so that the later wide values still meet their own
    // markers in the chunks. End of file leaves errno at 0, hence EIO.
    if (got < want) {
        store_.error_ = errno != 0 ? errno : EIO;
        std::fill(buffer_.get() + got, buffer_.get() + want, 0);
    }
    at_ = 0;
    end_ = want;
    fileLeft_ -= want;
}

std::int64_t IntervalStore::select(std::uint64_t k) const {
    return select(std::vector<const IntervalStore*>{this}, k);
}

std::int64_t IntervalStore::select(const std::vector<const IntervalStore*>& stores,
                                   std::uint64_t k) {
    std::uint64_t size = 0;
    std::int64_t least = INT64_MAX;
    std::int64_t most = INT64_MIN;
    for (const IntervalStore* store : stores) {
        size += store->size_;
        // An empty store's min_ and max_ are 0, which is no value of its own and could widen the
        // range.
        if (store->size_ > 0) {
            least = std::min(least, store->min_);
            most = std::max(most, store->max_);
        }
    }
    // Up to one chunk's worth, a sorted copy costs less than the histograms below and stays
    // within their size.
    if (size <= CHUNK) {
        std::vector<std::int64_t> values;
        values.reserve(static_cast<std::size_t>(size));
        for (const IntervalStore* store : stores) {
            store->forEach([&](std::int64_t v) { values.push_back(v); });
        }
        const auto kth = values.begin() + static_cast<std::ptrdiff_t>(k);
        std::nth_element(values.begin(), kth, values.end());
        return *kth;
    }
    // Radix selection on the distance from the least value, sixteen bits a pass from the top
    // of the values' span (mostly two passes): each pass counts the values that share the
    // prefix found so far and picks the bucket that holds the k-th.
    const std::uint64_t span = static_cast<std::uint64_t>(most) - static_cast<std::uint64_t>(least);
    // top is the shift of the highest 16-bit digit in use: a span of 1000000 gives 16, so two
    // passes, at shifts 16 and 0. Stopping at 48 keeps the shift below 64 bits. The span is
    // unsigned, so it holds even the distance from INT64_MIN to INT64_MAX.
    int top = 0;
    while (top < 48 && (span >> (top + 16)) != 0) {
        top += 16;
    }
    auto counts = std::make_unique<std::array<std::uint64_t, 1 << 16>>();
    std::uint64_t prefix = 0;
    for (int shift = top; shift >= 0; shift -= 16) {
        counts->fill(0);
        // Selects the digits already found. The first pass has none, and with top at 48 the shift
        // would be by 64, which is undefined.
        const std::uint64_t prefixMask = shift == top ? 0 : ~std::uint64_t{0} << (shift + 16);
        for (const IntervalStore* store : stores) {
            store->forEach([&](std::int64_t v) {
                const std::uint64_t key =
                    static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(least);
                if ((key & prefixMask) == prefix) {
                    ++(*counts)[(key >> shift) & 0xFFFF];
                }
            });
        }
        // Passing a bucket takes its count off k, which becomes the rank within the next. With
        // counts 3, 0, 5 and k = 4, k drops to 1 and bucket 2 is picked. The loop has no other
        // bound, so k must be below the pass's total.
        std::uint64_t bucket = 0;
        while (k >= (*counts)[bucket]) {
            k -= (*counts)[bucket];
            ++bucket;
        }
        prefix |= bucket << shift;
    }
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(least) + prefix);
}

// Blocks must come in order, since the index is the number of calls so far and the interval is
// taken from the stamp of the call before.
void RecordingAnalysis::add(const SampleBlock& block) {
    RecordingStats& s = stats_;
    const std::uint64_t index = s.blocks++;
    const std::int64_t stamp = blockStamp64(block);
    if (index == 0) {
        s.firstStamp = stamp;
        s.countMin = s.countMax = block.count;
    } else {
        const std::int64_t interval = stamp - s.lastStamp;
        intervals_.push(interval);
        s.intervalMin = s.intervalMin ? std::min(*s.intervalMin, interval) : interval;
        s.intervalMax = s.intervalMax ? std::max(*s.intervalMax, interval) : interval;
        if (interval < 0) {
            if (s.backwards.size() < LIST_LIMIT) {
                s.backwards.push_back({index, interval});
            }
            ++s.backwardBlocks;
        }
        s.countMin = std::min(s.countMin, block.count);
        s.countMax = std::max(s.countMax, block.count);
    }
    s.lastStamp = stamp;
    if (block.count > DATA_WORDS) {
        if (s.oversizedBlocks++ == 0) {
            s.firstOversized = index;
        }
    }
    if (block.overrun > 0) {
        if (s.overrunBlocks++ == 0) {
            s.firstOverrun = index;
        }
        s.overrunTotal += block.overrun;
        s.overrunMax = std::max(s.overrunMax, block.overrun);
    }
}

RecordingStats RecordingAnalysis::finish(std::uint64_t bytes, std::uint64_t trailingBytes) const {
    return finish({this}, {0}, bytes, trailingBytes);
}

namespace {

// Drops items past the limit, so callers count the totals themselves and add in block order to
// keep the first ones.
void addBounded(std::vector<BlockInterval>& list, BlockInterval item) {
    if (list.size() < LIST_LIMIT) {
        list.push_back(item);
    }
}

}  // namespace

RecordingStats RecordingAnalysis::finish(const std::vector<const RecordingAnalysis*>& parts,
                                         const std::vector<std::uint64_t>& starts,
                                         std::uint64_t bytes, std::uint64_t trailingBytes) {
    RecordingStats s;
    // seams[k - 1]: the interval from the last block of part k - 1 to the first of part k.
    std::vector<std::int64_t> seams;
    IntervalStore seamStore;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const RecordingStats& p = parts[k]->stats_;
        const std::uint64_t offset = starts[k];
        if (k == 0) {
            s = p;
        } else {
            // s.lastStamp is still that of the part before, so this must come ahead of its update
            // at the end of the loop.
            const std::int64_t seam = p.firstStamp - s.lastStamp;
            seams.push_back(seam);
            seamStore.push(seam);
            // The minimum and maximum may be unset if the first part held one block. The seam sets
            // them, which the dereferences below rely on.
            s.intervalMin = std::min(s.intervalMin.value_or(seam), seam);
            s.intervalMax = std::max(s.intervalMax.value_or(seam), seam);
            if (seam < 0) {
                // The seam leads to the part's first block, so it is listed before the part's own
                // backward steps.
                addBounded(s.backwards, {offset, seam});
                ++s.backwardBlocks;
            }
            if (p.intervalMin) {
                s.intervalMin = std::min(*s.intervalMin, *p.intervalMin);
                s.intervalMax = std::max(*s.intervalMax, *p.intervalMax);
            }
            for (const BlockInterval& b : p.backwards) {
                addBounded(s.backwards, {b.block + offset, b.intervalUs});
            }
            s.backwardBlocks += p.backwardBlocks;
            s.countMin = std::min(s.countMin, p.countMin);
            s.countMax = std::max(s.countMax, p.countMax);
            if (!s.firstOversized && p.firstOversized) {
                s.firstOversized = *p.firstOversized + offset;
            }
            s.oversizedBlocks += p.oversizedBlocks;
            if (!s.firstOverrun && p.firstOverrun) {
                s.firstOverrun = *p.firstOverrun + offset;
            }
            s.overrunBlocks += p.overrunBlocks;
            s.overrunTotal += p.overrunTotal;
            s.overrunMax = std::max(s.overrunMax, p.overrunMax);
            s.blocks += p.blocks;
            s.lastStamp = p.lastStamp;
        }
    }
    s.bytes = bytes;
    s.trailingBytes = trailingBytes;
    std::vector<const IntervalStore*> stores{&seamStore};
    std::uint64_t intervals = seamStore.size();
    for (const RecordingAnalysis* part : parts) {
        stores.push_back(&part->intervals_);
        intervals += part->intervals_.size();
    }
    if (intervals == 0) {
        return s;
    }
    // The lower median: of 4 intervals the one at rank 1, of 5 the one at rank 2.
    s.intervalMedian = IntervalStore::select(stores, (intervals - 1) / 2);
    const std::int64_t median = *s.intervalMedian;
    auto visit = [&](std::uint64_t block, std::int64_t interval) {
        if (isGap(interval, median)) {
            addBounded(s.gaps, {block, interval});
            ++s.gapBlocks;
        }
    };
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) {
            visit(starts[k], seams[k - 1]);
        }
        // A part's first stored interval leads to its second block: with starts[k] at 1000 the
        // seam belongs to block 1000 and the first stored interval to 1001.
        std::uint64_t block = starts[k] + 1;
        parts[k]->intervals_.forEach([&](std::int64_t interval) { visit(block++, interval); });
    }
    return s;
}
