// The min/max kernel of plot: per bin and series, the smallest and the largest value folded in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

class MinMaxBins {
  public:
    MinMaxBins(std::size_t bins, std::size_t series)
        : series_(series), lo_(bins * series, INT16_MAX), hi_(bins * series, INT16_MIN) {}

    // Folds words [from, to) of `data` into `bin`: word w is series (w - from) % series, so
    // `from` starts a row.
    void reduce(std::size_t bin, const std::uint16_t* data, std::size_t from, std::size_t to) {
        std::int16_t* cellLo = &lo_[bin * series_];
        std::int16_t* cellHi = &hi_[bin * series_];
        std::size_t w = from;
        if (series_ <= LANE_SERIES) {
            // Narrow rows: eight rows at a time over lanes in word order, lane j holding series
            // j % N, so that the vector units work on whole runs of words.
            const std::size_t lanes = 8 * series_;
            if (to - w >= lanes) {
                std::int16_t lo[8 * LANE_SERIES];
                std::int16_t hi[8 * LANE_SERIES];
                std::fill_n(lo, lanes, INT16_MAX);
                std::fill_n(hi, lanes, INT16_MIN);
                for (; w + lanes <= to; w += lanes) {
                    for (std::size_t j = 0; j < lanes; ++j) {
                        lo[j] = std::min(lo[j], flip(data[w + j]));
                        hi[j] = std::max(hi[j], flip(data[w + j]));
                    }
                }
                // Lanes j and j + 4N hold the same series: halve down to N lanes.
                for (std::size_t half = lanes / 2; half >= series_; half /= 2) {
                    for (std::size_t j = 0; j < half; ++j) {
                        lo[j] = std::min(lo[j], lo[j + half]);
                        hi[j] = std::max(hi[j], hi[j + half]);
                    }
                }
                for (std::size_t j = 0; j < series_; ++j) {
                    cellLo[j] = std::min(cellLo[j], lo[j]);
                    cellHi[j] = std::max(cellHi[j], hi[j]);
                }
            }
        }
        // Whole rows, a row at a time across the series.
        for (; w + series_ <= to; w += series_) {
            for (std::size_t j = 0; j < series_; ++j) {
                cellLo[j] = std::min(cellLo[j], flip(data[w + j]));
                cellHi[j] = std::max(cellHi[j], flip(data[w + j]));
            }
        }
        // A last row shorter than the others.
        for (std::size_t j = 0; w < to; ++w, ++j) {
            cellLo[j] = std::min(cellLo[j], flip(data[w]));
            cellHi[j] = std::max(cellHi[j], flip(data[w]));
        }
    }

    bool empty(std::size_t bin, std::size_t series) const {
        return lo_[bin * series_ + series] > hi_[bin * series_ + series];
    }
    // Of a bin that is not empty.
    std::uint16_t lo(std::size_t bin, std::size_t series) const {
        return unflip(lo_[bin * series_ + series]);
    }
    std::uint16_t hi(std::size_t bin, std::size_t series) const {
        return unflip(hi_[bin * series_ + series]);
    }
    std::size_t bins() const { return series_ == 0 ? 0 : lo_.size() / series_; }
    std::size_t series() const { return series_; }

  private:
    // Values are kept with the sign bit flipped, as int16: order stays, and the baseline x86-64
    // vector set has signed 16-bit min and max only.
    static constexpr std::int16_t flip(std::uint16_t v) {
        return static_cast<std::int16_t>(v ^ 0x8000);
    }
    static constexpr std::uint16_t unflip(std::int16_t v) {
        return static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) ^ 0x8000);
    }
    // Rows of more series than this fill a vector on their own.
    static constexpr std::size_t LANE_SERIES = 7;

    std::size_t series_;
    // Bin-major: the series of bin 0, then of bin 1, ...; empty where lo > hi.
    std::vector<std::int16_t> lo_;
    std::vector<std::int16_t> hi_;
};
