// The spectrum of one series by Welch's method, over blocks handed over in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Analysis.h"

inline constexpr unsigned SPECTRUM_SIZE_MIN = 16;
inline constexpr unsigned SPECTRUM_SIZE_MAX = 65536;
inline constexpr unsigned SPECTRUM_SIZE_DEFAULT = 1024;
// Whether this build computes spectra (KissFFT was there when it was built).
bool spectrumAvailable();
// The reason a size is refused; nothing for a power of two in [16, 65536].
std::optional<std::string> checkSpectrumSize(std::uint64_t size);

struct Spectrum {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    unsigned column = 0;
    unsigned size = 0;
    double rateHz = 0;
    std::uint64_t segments = 0;
    std::vector<double> freqHz;     // size / 2 + 1 of them
    std::vector<double> magnitude;  // the same count
    std::string reason;             // non-empty: no spectrum, and why
};

// Welch's method over one series of blocks [first, last]: segments of `size` samples starting
// every size / 2, each with its mean removed and a Hann window applied,
// magnitude[k] = sqrt(mean over segments of |FFT(w x)[k]|^2) / sum(w). The sample rate is the
// series' samples per block over the range's median block interval (the lower median of its own
// intervals); a range where it is not constant (a block whose word count, counts over 250 taken
// as 250, differs from the first's, a backward step, a gap, an interval off that median by more
// than 1 %) or with fewer than `size` samples gets a reason instead. A range of one block takes
// the interval to the next block, judged by the same rules against the recording's median.
class SpectrumAccumulator {
  public:
    // `size` as checkSpectrumSize allows, `column` < `columns`.
    SpectrumAccumulator(unsigned columns, unsigned column, unsigned size);
    ~SpectrumAccumulator();
    SpectrumAccumulator(const SpectrumAccumulator&) = delete;
    SpectrumAccumulator& operator=(const SpectrumAccumulator&) = delete;

    // The blocks of the range in order, block `index` as its 512 bytes.
    void addBlock(std::uint64_t index, const std::uint8_t* bytes);
    // The result; `stampAfter` is the stamp of the block after the range, if any, and
    // `recordingMedianUs` the recording's median interval as info gives it: both for a range of
    // one block, which has no interval of its own.
    Spectrum finish(std::optional<std::int64_t> stampAfter, std::int64_t recordingMedianUs);

  private:
    void segment();
    // The block interval of the range into `median`, or the reason there is no constant one.
    std::string oneBlockInterval(std::optional<std::int64_t> stampAfter,
                                 std::int64_t recordingMedianUs, std::int64_t& median) const;
    std::string rangeInterval(std::int64_t& median);
    struct Fft;
    struct FftReturn {
        void operator()(Fft* fft) const;
    };
    // The pool's idle plan of `size`, if any; under its lock.
    static std::unique_ptr<Fft>& idleFft(unsigned size);

    unsigned columns_;
    unsigned column_;
    unsigned size_;
    std::uint64_t blocks_ = 0;
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
    std::size_t firstWords_ = 0;
    std::int64_t lastStamp_ = 0;
    std::string countReason_;
    IntervalStore intervals_;
    std::uint64_t samples_ = 0;
    std::uint64_t segments_ = 0;
    // The last `size` samples, the next one going to ring_[head_]: a segment is the whole ring
    // from head_ on, so the samples are never moved.
    std::vector<double> ring_;
    std::size_t head_ = 0;
    std::vector<double> power_;
    std::unique_ptr<Fft, FftReturn> fft_;  // the plan, its buffers and window, from a pool of them
};
