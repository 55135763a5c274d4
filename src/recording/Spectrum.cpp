#include <cmath>
#include <cstdio>
#include <numbers>

#include "Measure.h"

#if BLOCKDUMP_KISSFFT
#include "kiss_fftr.h"
#endif

// KissFFT's real transform, built with double samples (kiss_fft_scalar), or nothing where the
// build has no KissFFT.
struct SpectrumAccumulator::Fft {
#if BLOCKDUMP_KISSFFT
    explicit Fft(unsigned size)
        : config(kiss_fftr_alloc(static_cast<int>(size), 0, nullptr, nullptr)), out(size / 2 + 1) {}
    ~Fft() {
        kiss_fftr_free(config);
    }
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;
    kiss_fftr_cfg config;
    std::vector<kiss_fft_cpx> out;
#else
    explicit Fft(unsigned) {}
#endif
};

bool spectrumAvailable() {
    return BLOCKDUMP_KISSFFT != 0;
}

std::optional<std::string> checkSpectrumSize(std::uint64_t size) {
    if (size < SPECTRUM_SIZE_MIN || size > SPECTRUM_SIZE_MAX || (size & (size - 1)) != 0) {
        return "size must be a power of two from " + std::to_string(SPECTRUM_SIZE_MIN) + " to " +
               std::to_string(SPECTRUM_SIZE_MAX) + ", not " + std::to_string(size);
    }
    return std::nullopt;
}

SpectrumAccumulator::SpectrumAccumulator(unsigned columns, unsigned column, unsigned size)
    : columns_(columns),
      column_(column),
      size_(size),
      window_(size),
      power_(size / 2 + 1, 0.0),
      fft_(std::make_unique<Fft>(size)) {
    for (unsigned i = 0; i < size; ++i) {
        window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size);
    }
    pending_.reserve(size);
}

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
    for (std::size_t w = column_; w < words; w += columns_) {
        pending_.push_back(decodeWord(bytes, w));
        ++samples_;
        if (pending_.size() == size_) {
            segment();
        }
    }
}

// Takes the segment that pending_ holds, then keeps its second half, where the next one starts.
void SpectrumAccumulator::segment() {
#if BLOCKDUMP_KISSFFT
    double mean = 0;
    for (const double v : pending_) {
        mean += v;
    }
    mean /= size_;
    std::vector<kiss_fft_scalar> in(size_);
    for (unsigned i = 0; i < size_; ++i) {
        in[i] = (pending_[i] - mean) * window_[i];
    }
    kiss_fftr(fft_->config, in.data(), fft_->out.data());
    for (std::size_t k = 0; k < power_.size(); ++k) {
        const kiss_fft_cpx c = fft_->out[k];
        power_[k] += c.r * c.r + c.i * c.i;
    }
#endif
    ++segments_;
    pending_.erase(pending_.begin(), pending_.begin() + size_ / 2);
}

namespace {

std::string microseconds(std::int64_t us) {
    return std::to_string(us) + " us";
}

}  // namespace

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
    if (intervals_.size() == 0) {
        // No interval of its own: the one to the next block, by the same rules against the
        // recording's median.
        if (!stampAfter) {
            s.reason = "a range of one block at the end of the recording has no block interval";
            return s;
        }
        median = *stampAfter - lastStamp_;
        const std::string next = "block " + std::to_string(last_ + 1);
        if (median < 0) {
            s.reason = next + ", after the range of one block, goes back in time by " +
                       microseconds(-median) + ": the sample rate is not constant";
            return s;
        }
        if (isGap(median, recordingMedianUs)) {
            s.reason = next + ", after the range of one block, follows a gap of " +
                       microseconds(median) + " (the recording's median " +
                       microseconds(recordingMedianUs) + "): the sample rate is not constant";
            return s;
        }
        if (recordingMedianUs <= 0 ||
            100 * std::abs(median - recordingMedianUs) > recordingMedianUs) {
            s.reason = "the interval after the range of one block, " + microseconds(median) +
                       ", is off the recording's median " + microseconds(recordingMedianUs) +
                       " by more than 1 %: the sample rate is not constant";
            return s;
        }
    } else {
        median = intervals_.select((intervals_.size() - 1) / 2);
        std::uint64_t block = first_ + 1;
        intervals_.forEach([&](std::int64_t interval) {
            if (s.reason.empty()) {
                const std::string at = "block " + std::to_string(block);
                if (interval < 0) {
                    s.reason = at + " goes back in time by " + microseconds(-interval) +
                               ": the sample rate is not constant";
                } else if (isGap(interval, median)) {
                    s.reason = at + " follows a gap of " + microseconds(interval) + " (median " +
                               microseconds(median) + "): the sample rate is not constant";
                } else if (100 * std::abs(interval - median) > median) {
                    s.reason = "the interval before " + at + ", " + microseconds(interval) +
                               ", is off the median " + microseconds(median) +
                               " by more than 1 %: the sample rate is not constant";
                }
            }
            ++block;
        });
        if (!s.reason.empty()) {
            return s;
        }
    }
    if (median <= 0) {
        s.reason = "the block interval is " + microseconds(median) + ": no sample rate";
        return s;
    }
    if (samples_ < size_) {
        s.reason = "series " + std::to_string(column_) + " has " + std::to_string(samples_) +
                   " samples in blocks " + std::to_string(first_) + " to " + std::to_string(last_) +
                   ", fewer than the size " + std::to_string(size_);
        return s;
    }
    const std::size_t perBlock =
        firstWords_ > column_ ? (firstWords_ - column_ - 1) / columns_ + 1 : 0;
    s.rateHz = static_cast<double>(perBlock) * 1e6 / static_cast<double>(median);
    s.segments = segments_;
    double windowSum = 0;
    for (const double w : window_) {
        windowSum += w;
    }
    const std::size_t bins = size_ / 2 + 1;
    s.freqHz.resize(bins);
    s.magnitude.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        s.freqHz[k] = static_cast<double>(k) * s.rateHz / size_;
        s.magnitude[k] = std::sqrt(power_[k] / static_cast<double>(segments_)) / windowSum;
    }
    return s;
}

std::string spectrumJson(const Spectrum& s) {
    std::string j =
        "{\"first\":" + std::to_string(s.first) + ",\"last\":" + std::to_string(s.last) +
        ",\"column\":" + std::to_string(s.column) + ",\"size\":" + std::to_string(s.size) +
        ",\"rate_hz\":" + jsonDouble(s.rateHz) + ",\"segments\":" + std::to_string(s.segments);
    const auto array = [&](const char* name, const std::vector<double>& values) {
        j += ",\"";
        j += name;
        j += "\":[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) {
                j += ',';
            }
            j += jsonDouble(values[i]);
        }
        j += ']';
    };
    array("freq_hz", s.freqHz);
    array("magnitude", s.magnitude);
    j += "}\n";
    return j;
}

std::string spectrumCsv(const Spectrum& s) {
    std::string t = "freq_hz,magnitude\r\n";
    for (std::size_t k = 0; k < s.freqHz.size(); ++k) {
        t += jsonDouble(s.freqHz[k]) + "," + jsonDouble(s.magnitude[k]) + "\r\n";
    }
    return t;
}
