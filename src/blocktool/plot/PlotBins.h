// The min/max kernel of plot: per bin and series, the smallest and the largest value folded in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SampleBlock.h"

// Folds words [0, words) of `data` into per-word lanes, biased as MinMaxBins keeps its values
// (in PlotPicture.cpp, built for wider vectors where the processor has them).
void foldWordLanes(std::int16_t* lo, std::int16_t* hi, const std::uint16_t* data,
                   std::size_t words);

class MinMaxBins {
  public:
    MinMaxBins(std::size_t bins, std::size_t series)
        : series_(series), lo_(bins * series, INT16_MAX), hi_(bins * series, INT16_MIN) {
        std::fill(std::begin(laneLo_), std::end(laneLo_), INT16_MAX);
        std::fill(std::begin(laneHi_), std::end(laneHi_), INT16_MIN);
    }

    // Folds a whole block's words [0, words) into `bin`, word w to series w % series. They wait
    // per word position until another bin is asked for, so that a run of whole blocks in one
    // bin (the most of a long recording) costs one pass of vector code a block.
    void foldBlock(std::size_t bin, const std::uint16_t* data, std::size_t words) {
        if (bin != laneBin_) {
            settle();
            laneBin_ = bin;
        }
        laneWords_ = std::max(laneWords_, words);
        foldWordLanes(laneLo_, laneHi_, data, words);
    }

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
        settle();
        return lo_[bin * series_ + series] > hi_[bin * series_ + series];
    }
    // Of a bin that is not empty.
    std::uint16_t lo(std::size_t bin, std::size_t series) const {
        settle();
        return unflip(lo_[bin * series_ + series]);
    }
    std::uint16_t hi(std::size_t bin, std::size_t series) const {
        settle();
        return unflip(hi_[bin * series_ + series]);
    }
    std::size_t bins() const { return series_ == 0 ? 0 : lo_.size() / series_; }
    std::size_t series() const { return series_; }

  private:
    static constexpr std::size_t NO_BIN = SIZE_MAX;

    // The lanes into their bin's series, and the lanes emptied.
    void settle() const {
        if (laneBin_ == NO_BIN) {
            return;
        }
        std::int16_t* cellLo = &lo_[laneBin_ * series_];
        std::int16_t* cellHi = &hi_[laneBin_ * series_];
        for (std::size_t w = 0, j = 0; w < laneWords_; ++w) {
            cellLo[j] = std::min(cellLo[j], laneLo_[w]);
            cellHi[j] = std::max(cellHi[j], laneHi_[w]);
            laneLo_[w] = INT16_MAX;
            laneHi_[w] = INT16_MIN;
            j = j + 1 == series_ ? 0 : j + 1;
        }
        laneBin_ = NO_BIN;
        laneWords_ = 0;
    }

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
    // Settled lazily, on the first look after the last fold.
    mutable std::vector<std::int16_t> lo_;
    mutable std::vector<std::int16_t> hi_;
    // Whole blocks waiting for bin laneBin_: per word position, words [0, laneWords_) touched.
    alignas(32) mutable std::int16_t laneLo_[DATA_WORDS];
    alignas(32) mutable std::int16_t laneHi_[DATA_WORDS];
    mutable std::size_t laneBin_ = NO_BIN;
    mutable std::size_t laneWords_ = 0;
};
