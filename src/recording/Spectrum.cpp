/*
 * Collects one column's samples from blocks handed in order into a ring of one segment, and adds
 * the power of a windowed transform to a running sum whenever half a segment has arrived after the
 * first full one. The result is worked out at the end: word counts and block intervals are checked
 * first, and a failed check gives a reason in place of the arrays. Otherwise the power is averaged
 * and scaled and the rate comes from the median interval. Transform plans are shared by all
 * accumulators through a pool of one slot a size under a mutex, held just while a plan is taken or
 * put back.
 */
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>

#include "Spectrum.h"

#if BLOCKDUMP_KISSFFT
#include "kiss_fftr.h"
#endif

// KissFFT's real transform, built with double samples (kiss_fft_scalar), with its buffers and
// the Hann window of its size: made once per size and kept in a pool, as making the plan and the
// window costs as much as a few segments. A plan is used by one accumulator at a time (KissFFT
// keeps its scratch in it).
struct SpectrumAccumulator::Fft {
    explicit Fft(unsigned n) : size(n), window(n) {
        for (unsigned i = 0; i < n; ++i) {
            // Dividing by n, not n - 1, gives the periodic window: points half a size apart add up
            // to 1, so overlapping segments weigh the samples evenly. The sum is n / 2, 512 for a
            // size of 1024.
            window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / n);
            windowSum += window[i];
        }
#if BLOCKDUMP_KISSFFT
        // The 0 asks for the forward transform; with null for the memory KissFFT allocates the
        // plan itself, so the destructor has to free it.
        config = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
        in.resize(n);
        out.resize(n / 2 + 1);
#endif
    }
    ~Fft() {
#if BLOCKDUMP_KISSFFT
        kiss_fftr_free(config);
#endif
    }
    // A copy would hold the same raw config and free it twice.
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    unsigned size;
    std::vector<double> window;
    double windowSum = 0;
#if BLOCKDUMP_KISSFFT
    kiss_fftr_cfg config = nullptr;
    std::vector<kiss_fft_scalar> in;
    std::vector<kiss_fft_cpx> out;
#endif
};

namespace {

// One idle plan a size at most: a busy server makes more while they are all in use and frees
// them after, so that the pool holds a few MiB at most.
std::mutex fftPoolLock;

}  // namespace

// The slot is the exponent of the size: 1024 goes to pool[10]. The size must be a power of two, as
// 1536 would share slot 9 with 512. The reference points into the shared pool, so hold fftPoolLock
// for as long as it is used.
std::unique_ptr<SpectrumAccumulator::Fft>& SpectrumAccumulator::idleFft(unsigned size) {
    static std::array<std::unique_ptr<Fft>, 32> pool;
    return pool[static_cast<std::size_t>(std::countr_zero(size))];
}

void SpectrumAccumulator::FftReturn::operator()(Fft* fft) const {
    // Declared before the lock, so destroyed after it: when the slot is taken, the spare plan is
    // freed with the mutex already released.
    std::unique_ptr<Fft> owned(fft);
    const std::lock_guard<std::mutex> hold(fftPoolLock);
    std::unique_ptr<Fft>& idle = idleFft(fft->size);
    if (!idle) {
        idle = std::move(owned);
    }
}

bool spectrumAvailable() {
    // The macro is used as a value here, so the build has to define it as a number even when
    // KissFFT is absent.
    return BLOCKDUMP_KISSFFT != 0;
}

std::optional<std::string> checkSpectrumSize(std::uint64_t size) {
    // A power of two has one bit set, so size & (size - 1) is 0 for it; 1536 & 1535 leaves 1024
    // and is refused. Zero would pass that test but falls to the minimum.
    if (size < SPECTRUM_SIZE_MIN || size > SPECTRUM_SIZE_MAX || (size & (size - 1)) != 0) {
        return "size must be a power of two from " + std::to_string(SPECTRUM_SIZE_MIN) + " to " +
               std::to_string(SPECTRUM_SIZE_MAX) + ", not " + std::to_string(size);
    }
    return std::nullopt;
}

SpectrumAccumulator::SpectrumAccumulator(unsigned columns, unsigned column, unsigned size)
    : columns_(columns), column_(column), size_(size), ring_(size), power_(size / 2 + 1, 0.0) {
    {
        const std::lock_guard<std::mutex> hold(fftPoolLock);
        // Leaves the slot empty, so no other accumulator can get this plan. A missing plan is
        // built after the lock is dropped, so others don't wait for it.
        fft_.reset(idleFft(size).release());
    }
    if (!fft_) {
        fft_.reset(new Fft(size));
    }
}

// Destroying fft_ runs FftReturn, which puts the plan back into the pool or frees it.
SpectrumAccumulator::~SpectrumAccumulator() = default;

void SpectrumAccumulator::addBlock(std::uint64_t index, const std::uint8_t* bytes) {
    const std::size_t words = std::min<std::size_t>(decodeCount(bytes), DATA_WORDS);
    std::int64_t stamp = 0;
    {
        SampleBlock header;
        decodeHeader(std::span<const std::uint8_t, BLOCK_SIZE>(bytes, BLOCK_SIZE), header);
        stamp = blockStamp64(header);
    }
    if (blocks_ == 0) {
        first_ = index;
        firstWords_ = words;
    } else {
        // The first block pushes nothing, so n blocks give n - 1 intervals; finish() takes an
        // empty store as a range of one block.
        intervals_.push(stamp - lastStamp_);
        if (words != firstWords_ && countReason_.empty()) {
            countReason_ = "block " + std::to_string(index) + " holds " + std::to_string(words) +
                           " words where block " + std::to_string(first_) + " holds " +
                           std::to_string(firstWords_) + ": the sample rate is not constant";
        }
    }
    ++blocks_;
    last_ = index;
    lastStamp_ = stamp;
    const std::uint64_t halfMask = size_ / 2 - 1;  // the size is a power of two
    // Columns start afresh in each block: with 3 columns, column 1 reads words 1, 4, 7 and so on,
    // whatever the last block ended with.
    for (std::size_t w = column_; w < words; w += columns_) {
        ring_[head_] = decodeWord(bytes, w);
        head_ = head_ + 1 == size_ ? 0 : head_ + 1;
        ++samples_;
        // A segment ends every half size once the first is full.
        if (samples_ >= size_ && ((samples_ - size_) & halfMask) == 0) {
            // For a size of 1024 this runs at 1024, 1536 and 2048 samples. head_ has moved on by
            // then and stands at the oldest sample.
            segment();
        }
    }
}

// The segment the ring holds, oldest sample at head_, windowed straight into the plan's input.
void SpectrumAccumulator::segment() {
#if BLOCKDUMP_KISSFFT
    Fft& f = *fft_;
    // In the samples' order, as the sum always was taken.
    const std::size_t tail = size_ - head_;
    const double* older = ring_.data() + head_;
    double mean = 0;
    for (std::size_t i = 0; i < tail; ++i) {
        mean += older[i];
    }
    for (std::size_t i = 0; i < head_; ++i) {
        mean += ring_[i];
    }
    // Without this, a constant offset would spread through the window into the lowest bins.
    mean /= size_;
    const double* w = f.window.data();
    kiss_fft_scalar* in = f.in.data();
    for (std::size_t i = 0; i < tail; ++i) {
        in[i] = (older[i] - mean) * w[i];
    }
    for (std::size_t i = 0; i < head_; ++i) {
        // Carries on where the older part ended: with size 16 and head_ 8, ring_[8..15] fills
        // in[0..7] and ring_[0..7] fills in[8..15].
        in[tail + i] = (ring_[i] - mean) * w[tail + i];
    }
    kiss_fftr(f.config, in, f.out.data());
    for (std::size_t k = 0; k < power_.size(); ++k) {
        const kiss_fft_cpx c = f.out[k];
        power_[k] += c.r * c.r + c.i * c.i;
    }
#endif
    ++segments_;
}

namespace {

std::string microseconds(std::int64_t us) {
    return std::to_string(us) + " us";
}

}  // namespace

// The interval of a range of one block: the one to the next block, by the same rules against the
// recording's median.
std::string SpectrumAccumulator::oneBlockInterval(std::optional<std::int64_t> stampAfter,
                                                  std::int64_t recordingMedianUs,
                                                  std::int64_t& median) const {
    if (!stampAfter) {
        return "a range of one block at the end of the recording has no block interval";
    }
    // Set before the checks, so the caller gets the interval even along with a reason; it must
    // test the reason first.
    median = *stampAfter - lastStamp_;
    const std::string next = "block " + std::to_string(last_ + 1);
    if (median < 0) {
        return next + ", after the range of one block, goes back in time by " +
               microseconds(-median) + ": the sample rate is not constant";
    }
    if (isGap(median, recordingMedianUs)) {
        return next + ", after the range of one block, follows a gap of " + microseconds(median) +
               " (the recording's median " + microseconds(recordingMedianUs) +
               "): the sample rate is not constant";
    }
    // In integers, with the limit itself allowed: against a median of 20000 us, 20200 passes this
    // test and 20201 does not.
    if (recordingMedianUs <= 0 || 100 * std::abs(median - recordingMedianUs) > recordingMedianUs) {
        return "the interval after the range of one block, " + microseconds(median) +
               ", is off the recording's median " + microseconds(recordingMedianUs) +
               " by more than 1 %: the sample rate is not constant";
    }
    return std::string();
}

// The median of the range's own intervals, each of which must keep to it.
std::string SpectrumAccumulator::rangeInterval(std::int64_t& median) {
    median = intervals_.select((intervals_.size() - 1) / 2);
    std::string reason;
    // An interval is named by its later block, so the first belongs to first_ + 1. The count goes
    // on after a reason is found, but the first reason is the one kept.
    std::uint64_t block = first_ + 1;
    intervals_.forEach([&](std::int64_t interval) {
        if (reason.empty()) {
            const std::string at = "block " + std::to_string(block);
            if (interval < 0) {
                reason = at + " goes back in time by " + microseconds(-interval) +
                         ": the sample rate is not constant";
            } else if (isGap(interval, median)) {
                reason = at + " follows a gap of " + microseconds(interval) + " (median " +
                         microseconds(median) + "): the sample rate is not constant";
            } else if (100 * std::abs(interval - median) > median) {
                reason = "the interval before " + at + ", " + microseconds(interval) +
                         ", is off the median " + microseconds(median) +
                         " by more than 1 %: the sample rate is not constant";
            }
        }
        ++block;
    });
    return reason;
}

Spectrum SpectrumAccumulator::finish(std::optional<std::int64_t> stampAfter,
                                     std::int64_t recordingMedianUs) {
    Spectrum s;
    s.first = first_;
    s.last = last_;
    s.column = column_;
    s.size = size_;
    if (!spectrumAvailable()) {
        s.reason = "this build has no spectrum: it was built without KissFFT";
        return s;
    }
    if (!countReason_.empty()) {
        s.reason = countReason_;
        return s;
    }
    std::int64_t median = 0;
    s.reason = intervals_.size() == 0 ? oneBlockInterval(stampAfter, recordingMedianUs, median)
                                      : rangeInterval(median);
    if (!s.reason.empty()) {
        return s;
    }
    // The rate divides by the median, so zero must not get past here.
    if (median <= 0) {
        s.reason = "the block interval is " + microseconds(median) + ": no sample rate";
        return s;
    }
    // Past this check at least one segment was added, so the division by segments_ below is never
    // by zero.
    if (samples_ < size_) {
        s.reason = "series " + std::to_string(column_) + " has " + std::to_string(samples_) +
                   " samples in blocks " + std::to_string(first_) + " to " + std::to_string(last_) +
                   ", fewer than the size " + std::to_string(size_);
        return s;
    }
    // Counts the words column_, column_ + columns_ and so on below firstWords_: 250 words, 3
    // columns and column 1 give 248 / 3 + 1 = 83. At a median of 20000 us that is 4150 Hz. The
    // condition keeps the unsigned subtraction from wrapping.
    const std::size_t perBlock =
        firstWords_ > column_ ? (firstWords_ - column_ - 1) / columns_ + 1 : 0;
    s.rateHz = static_cast<double>(perBlock) * 1e6 / static_cast<double>(median);
    s.segments = segments_;
    const double windowSum = fft_->windowSum;
    const std::size_t bins = size_ / 2 + 1;
    s.freqHz.resize(bins);
    s.magnitude.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        s.freqHz[k] = static_cast<double>(k) * s.rateHz / size_;
        // Dividing by the window's sum undoes its gain: a sine of amplitude A centred on a bin
        // well inside the range shows as A / 2, its other half being at the negative frequency.
        s.magnitude[k] = std::sqrt(power_[k] / static_cast<double>(segments_)) / windowSum;
    }
    return s;
}
