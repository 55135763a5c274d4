// The measurements of Measure.h over recordings made from the input (FuzzRecording.h): stats,
// the spectrum and the threshold crossings, each against a plain computation of its own from the
// samples in file order. The blocks reach the accumulators in runs of the input's choosing, as a
// reader hands them over; find is checked with exact bounds, wider ones and none.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "Analysis.h"
#include "FuzzRecording.h"
#include "Measure.h"

namespace {

using fuzzrec::fail;

// One value and its place. The word is its index within the block, counted over all series, so
// that block and word together give the order in the file.
struct Sample {
    std::uint64_t block;
    std::uint32_t word;
    std::uint16_t value;
};

// A block's count can be larger than what it holds, and makeRecording writes such counts. The cap
// keeps reads within the block.
std::size_t wordsOf(const std::uint8_t* block) {
    return std::min<std::size_t>(decodeCount(block), DATA_WORDS);
}

// The samples of series `column` in blocks [first, last], in file order.
std::vector<Sample> samplesOf(const std::vector<std::uint8_t>& rec, std::uint64_t first,
                              std::uint64_t last, unsigned columns, unsigned column) {
    std::vector<Sample> out;
    // The last block is included, so an empty recording must be kept away by the caller. Series
    // start anew in each block: with 3 columns, column 1 of a block of 8 words is words 1, 4 and
    // 7.
    for (std::uint64_t b = first; b <= last; ++b) {
        const std::uint8_t* block = rec.data() + b * BLOCK_SIZE;
        for (std::size_t w = column; w < wordsOf(block); w += columns) {
            out.push_back({b, static_cast<std::uint32_t>(w), decodeWord(block, w)});
        }
    }
    return out;
}

// Feeds the blocks to one accumulator whole and to two others split in front and back. After the
// merge both ways must give the sums added up here word by word. A split of 0 leaves the front
// empty, so merging into an empty accumulator is tried too.
void checkStats(const std::vector<std::uint8_t>& rec, std::uint64_t blocks, unsigned columns,
                std::uint64_t split) {
    StatsAccumulator whole;
    StatsAccumulator front;
    StatsAccumulator back;
    std::vector<SeriesSums> want(columns);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint8_t* block = rec.data() + b * BLOCK_SIZE;
        whole.addBlock(block);
        (b < split ? front : back).addBlock(block);
        for (std::size_t w = 0; w < wordsOf(block); ++w) {
            want[w % columns].add(decodeWord(block, w));
        }
    }
    front.merge(back);
    // Sums are compared for equality, with no tolerance; rounding only comes in with the mean and
    // spread below.
    if (whole.series(columns) != want || front.series(columns) != want ||
        whole.blocks() != blocks || front.blocks() != blocks) {
        fail("stats: the sums differ from the samples'");
    }
    for (const SeriesSums& sums : want) {
        const SeriesStats s = seriesStats(sums);
        if (s.n != sums.n) {
            fail("stats: n");
        }
        // A series beyond the words of each block has no samples, and the divisions by n below
        // would have no meaning.
        if (s.n == 0) {
            continue;
        }
        // The exact mean and spread, in long double from the exact sums.
        const long double n = static_cast<long double>(s.n);
        const long double mean = static_cast<long double>(sums.sum) / n;
        // The sum of squares comes in two 64-bit halves: hi times 2 to the 64, plus lo.
        const long double squares = std::ldexp(static_cast<long double>(sums.sumSquares.hi), 64) +
                                    static_cast<long double>(sums.sumSquares.lo);
        // For equal samples the difference is 0 and rounding may push it slightly below, hence the
        // floor.
        const long double variance = std::max(0.0L, squares / n - mean * mean);
        // Relative to the size of the values, with a small absolute part for when the scale is 0.
        const auto close = [](long double got, long double exact, long double scale) {
            return std::fabs(got - exact) <= 1e-9L * scale + 1e-12L;
        };
        // The spread is compared squared: near 0 a root enlarges errors, turning 1e-12 in the
        // variance into 1e-6. The tests are written as the negation of what must hold, so a NaN
        // fails them.
        if (!(s.mean >= s.min && s.mean <= s.max) || !std::isfinite(s.std) || s.std < 0 ||
            !close(s.mean, mean, mean) || !close(s.rms, std::sqrt(squares / n), s.max) ||
            !close(static_cast<long double>(s.std) * s.std, variance,
                   static_cast<long double>(s.max) * s.max)) {
            fail("stats: mean, std or rms");
        }
    }
    const std::string json = statsJson("f", 0, blocks ? blocks - 1 : 0, columns, want);
    if (json.empty() || json.back() != '\n' || json.find("nan") != std::string::npos) {
        fail("stats: JSON");
    }
}

// Blocks [from, to) of `rec` in runs of at most `run` blocks.
BlockScan memoryScan(const std::vector<std::uint8_t>& rec, std::uint64_t blocks,
                     std::uint64_t run) {
    // Holds rec by reference, so the scan must not outlive it. The run must be at least 1 or the
    // loop would not advance. From 0 to 10 with runs of 4 hands over 4, 4 and 2 blocks.
    return [&rec, blocks, run](std::uint64_t from, std::uint64_t to,
                               const std::function<void(const std::uint8_t*, std::size_t)>& visit) {
        if (from > to || to > blocks) {
            fail("find: a scan outside the recording");
        }
        for (std::uint64_t at = from; at < to;) {
            const std::uint64_t n = std::min(run, to - at);
            visit(rec.data() + at * BLOCK_SIZE, n);
            at += n;
        }
        return true;
    };
}

// Finds the wanted crossing by a plain walk over the samples, then asks findNearest twice, without
// bounds and with them. Bounds may save reading but must not change the answer.
void checkFind(const std::vector<std::uint8_t>& rec, std::uint64_t blocks, unsigned columns,
               unsigned column, Threshold threshold, std::uint64_t fromBlock,
               std::uint64_t fromWord, bool forward, std::uint64_t run, std::uint8_t widen) {
    // With no blocks, blocks - 1 would wrap around to a huge last block.
    const std::vector<Sample> samples =
        blocks ? samplesOf(rec, 0, blocks - 1, columns, column) : std::vector<Sample>{};
    std::optional<Crossing> want;
    const auto position = [](std::uint64_t b, std::uint64_t w) { return std::pair(b, w); };
    // Pairs compare by block first, then by word, so (2, 0) comes after (1, 9).
    const auto from = position(fromBlock, fromWord);
    // A crossing lies at the later of two neighbouring samples, also across a block border. The
    // first sample has no neighbour before it and cannot be one.
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        if (!threshold.crosses(samples[i - 1].value, s.value)) {
            continue;
        }
        const auto at = position(s.block, s.word);
        // The start itself does not count. Forward stops at the first hit; backward keeps
        // overwriting, so the last hit before the start remains. With crossings at (1, 3), (4, 0)
        // and (7, 2) and a start of (4, 0), forward gives (7, 2) and backward (1, 3).
        if (forward && at > from) {
            want = Crossing{s.block, s.word, s.value};
            break;
        }
        if (!forward && at < from) {
            want = Crossing{s.block, s.word, s.value};
        }
    }
    // Bounds of blocks [a, b): exact, or wider by the input's choice (as a summary's may be).
    const SeriesBounds bounds =
        [&](std::uint64_t a,
            std::uint64_t b) -> std::optional<std::pair<std::uint16_t, std::uint16_t>> {
        if (a >= b || b > blocks) {
            fail("find: bounds asked of no blocks or past the end");
        }
        // The low bit of a ^ b is set for ranges of odd length, so with bit 7 of widen those are
        // answered as unknown and the search has to manage without.
        if ((widen & 128) && ((a ^ b) & 1)) {
            return std::nullopt;  // unknown here
        }
        // If the range holds no sample of the series, these stay crossed, with lo above hi, and
        // are returned that way, not widened.
        std::uint16_t lo = UINT16_MAX;
        std::uint16_t hi = 0;
        for (const Sample& s : samples) {
            if (s.block >= a && s.block < b) {
                lo = std::min(lo, s.value);
                hi = std::max(hi, s.value);
            }
        }
        if (lo <= hi) {
            // Widening stops at the ends of the 16-bit range: lo 5 less 10 becomes 0 and hi 65530
            // plus 10 becomes 65535. Wrapped bounds would no longer enclose the samples.
            const unsigned by = widen & 127u;
            lo = static_cast<std::uint16_t>(lo > by ? lo - by : 0);
            hi = static_cast<std::uint16_t>(std::min<unsigned>(hi + by, UINT16_MAX));
        }
        return std::pair(lo, hi);
    };
    const BlockScan scan = memoryScan(rec, blocks, run);
    for (int withBounds = 0; withBounds < 2; ++withBounds) {
        std::optional<Crossing> got;
        if (!findNearest(scan, blocks, columns, column, threshold, fromBlock, fromWord, forward,
                         got, withBounds ? bounds : SeriesBounds{})) {
            fail("find: a read failed");
        }
        if (got.has_value() != want.has_value() ||
            (got &&
             (got->block != want->block || got->word != want->word || got->value != want->value))) {
            std::fprintf(stderr,
                         "find %s from %llu.%llu, bounds %d: got %lld.%lld, want %lld.%lld\n",
                         forward ? "next" : "prev", static_cast<unsigned long long>(fromBlock),
                         static_cast<unsigned long long>(fromWord), withBounds,
                         got ? static_cast<long long>(got->block) : -1LL,
                         got ? static_cast<long long>(got->word) : -1LL,
                         want ? static_cast<long long>(want->block) : -1LL,
                         want ? static_cast<long long>(want->word) : -1LL);
            fail("find: not the nearest crossing");
        }
    }
}

std::int64_t stampOf(const std::uint8_t* block) {
    SampleBlock header;
    decodeHeader(std::span<const std::uint8_t, BLOCK_SIZE>(block, BLOCK_SIZE), header);
    return blockStamp64(header);
}

// The range must lie within the recording, with first not after last. First comes the question
// whether a spectrum may be given at all, then its shape and rate, and last its magnitudes against
// a transform worked out here.
void checkSpectrum(const std::vector<std::uint8_t>& rec, std::uint64_t blocks, unsigned columns,
                   unsigned column, unsigned size, std::uint64_t first, std::uint64_t last) {
    if (checkSpectrumSize(size)) {
        fail("spectrum: a power of two refused");
    }
    SpectrumAccumulator acc(columns, column, size);
    for (std::uint64_t b = first; b <= last; ++b) {
        acc.addBlock(b, rec.data() + b * BLOCK_SIZE);
    }
    // The stamp just behind the range, if the recording goes on; finish() gets nothing when the
    // range reaches the end.
    const std::optional<std::int64_t> after =
        last + 1 < blocks ? std::optional(stampOf(rec.data() + (last + 1) * BLOCK_SIZE))
                          : std::nullopt;
    // The recording's lower median interval, as info gives it (for a range of one block).
    std::vector<std::int64_t> all;
    for (std::uint64_t b = 1; b < blocks; ++b) {
        all.push_back(stampOf(rec.data() + b * BLOCK_SIZE) -
                      stampOf(rec.data() + (b - 1) * BLOCK_SIZE));
    }
    std::sort(all.begin(), all.end());
    // The lower of the two middle values for an even count: 10, 20, 30, 40 gives index 3 / 2 = 1,
    // so 20.
    const std::int64_t recordingMedian = all.empty() ? 0 : all[(all.size() - 1) / 2];
    const Spectrum s = acc.finish(after, recordingMedian);
    if (s.first != first || s.last != last || s.column != column || s.size != size) {
        fail("spectrum: range");
    }
    const std::vector<Sample> samples = samplesOf(rec, first, last, columns, column);
    // What the rate needs over a range of two blocks or more: one word count, intervals within
    // 1 % of their lower median, which is positive, and a segment's samples.
    bool constant = true;
    std::int64_t median = 0;
    // A single block has no interval within the range, so whether its rate is accepted is not
    // checked here.
    if (last > first) {
        std::vector<std::int64_t> intervals;
        for (std::uint64_t b = first + 1; b <= last; ++b) {
            intervals.push_back(stampOf(rec.data() + b * BLOCK_SIZE) -
                                stampOf(rec.data() + (b - 1) * BLOCK_SIZE));
            if (wordsOf(rec.data() + b * BLOCK_SIZE) != wordsOf(rec.data() + first * BLOCK_SIZE)) {
                constant = false;
            }
        }
        std::vector<std::int64_t> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        median = sorted[(sorted.size() - 1) / 2];
        for (const std::int64_t i : intervals) {
            // Written in whole numbers: a median of 1000 allows intervals from 990 to 1010.
            constant =
                constant && i >= 0 && !isGap(i, median) && 100 * std::abs(i - median) <= median;
        }
        constant = constant && median > 0 && samples.size() >= size;
        // Checked both ways: a steady range must give a spectrum, and any other must give a
        // reason.
        if (constant != s.reason.empty()) {
            std::fprintf(stderr, "reason: '%s'\n", s.reason.c_str());
            fail("spectrum: refused a constant rate, or took another");
        }
    }
    if (!s.reason.empty()) {
        return;
    }
    const std::size_t bins = size / 2 + 1;
    // Segments overlap by half: 40 samples at size 16 make 1 + 24 / 8 = 4. The first case keeps
    // the unsigned subtraction from wrapping.
    const std::uint64_t segments =
        samples.size() < size ? 0 : 1 + (samples.size() - size) / (size / 2);
    if (s.freqHz.size() != bins || s.magnitude.size() != bins || s.segments != segments ||
        segments == 0 || !(s.rateHz > 0) || !std::isfinite(s.rateHz)) {
        fail("spectrum: shape");
    }
    if (last > first) {
        const std::size_t words = wordsOf(rec.data() + first * BLOCK_SIZE);
        // The samples one block gives the series: 8 words, 3 columns, column 1 make (8 - 1 - 1) /
        // 3 + 1 = 3. An accepted range has samples and equal word counts, so words is above
        // column. The median is in microseconds, hence the 1e6.
        const std::size_t perBlock = (words - column - 1) / columns + 1;
        const double rate = static_cast<double>(perBlock) * 1e6 / static_cast<double>(median);
        if (std::fabs(s.rateHz - rate) > 1e-12 * rate) {
            fail("spectrum: rate");
        }
    }
    for (std::size_t k = 0; k < bins; ++k) {
        // Frequencies must rise strictly from bin to bin.
        if (!std::isfinite(s.magnitude[k]) || s.magnitude[k] < 0 ||
            (k > 0 && !(s.freqHz[k] > s.freqHz[k - 1]))) {
            fail("spectrum: values");
        }
    }
    // Welch's sums by a plain transform, where that is quick.
    if (segments * size * bins > 4'000'000) {
        return;
    }
    std::vector<double> window(size);
    double windowSum = 0;
    for (unsigned i = 0; i < size; ++i) {
        // A Hann window over a full period, dividing by size and not size - 1. Its sum later
        // scales the magnitudes.
        window[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / size);
        windowSum += window[i];
    }
    std::vector<double> power(bins, 0.0);
    std::vector<double> x(size);
    for (std::uint64_t g = 0; g < segments; ++g) {
        // The mean is taken off each segment by itself, before the window.
        double mean = 0;
        for (unsigned i = 0; i < size; ++i) {
            mean += samples[g * (size / 2) + i].value;
        }
        mean /= size;
        for (unsigned i = 0; i < size; ++i) {
            x[i] = (samples[g * (size / 2) + i].value - mean) * window[i];
        }
        for (std::size_t k = 0; k < bins; ++k) {
            long double re = 0;
            long double im = 0;
            for (unsigned i = 0; i < size; ++i) {
                // Whole turns change nothing, so the remainder keeps the angle small and the sine
                // and cosine exact.
                const long double angle = -2 * std::numbers::pi_v<long double> *
                                          static_cast<long double>((k * i) % size) / size;
                re += x[i] * std::cos(angle);
                im += x[i] * std::sin(angle);
            }
            power[k] += static_cast<double>(re * re + im * im);
        }
    }
    double largest = 0;
    for (std::size_t k = 0; k < bins; ++k) {
        // The power is averaged over the segments before the root is taken.
        largest = std::max(largest, std::sqrt(power[k] / segments) / windowSum);
    }
    for (std::size_t k = 0; k < bins; ++k) {
        const double want = std::sqrt(power[k] / segments) / windowSum;
        // The tolerance follows the largest bin, since rounding from a strong bin also reaches the
        // weak ones.
        if (std::fabs(s.magnitude[k] - want) > 1e-9 * largest + 1e-9) {
            std::fprintf(stderr, "bin %zu: %.17g, want %.17g\n", k, s.magnitude[k], want);
            fail("spectrum: magnitude");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzrec::Input in(data, size);
    // At least one column, so the remainder that picks the series on the next line is defined.
    const unsigned columns = static_cast<unsigned>(in.byte() % DATA_WORDS) + 1;
    const unsigned column = static_cast<unsigned>(in.byte()) % columns;
    const unsigned sizeShift = 4 + in.byte() % 5;  // 16 to 256
    const std::uint8_t flags = in.byte();
    // The half puts the level between whole sample values, so that no sample can equal it.
    const auto level = static_cast<double>(in.number(2)) + ((flags & 1) ? 0.5 : 0.0);
    const std::uint64_t a = in.number(2);
    const std::uint64_t b = in.number(2);
    const std::uint64_t fromWord = in.byte() % DATA_WORDS;
    const std::uint64_t run = in.byte() % 64 + 1;
    const std::uint8_t widen = in.byte();
    // Has to come after the other reads: it takes what is left of the input as block bytes without
    // moving past it.
    const std::vector<std::uint8_t> rec = fuzzrec::makeRecording(in, 2600);
    const std::uint64_t blocks = rec.size() / BLOCK_SIZE;

    checkStats(rec, blocks, columns, blocks ? a % blocks : 0);
    // The start may be the block just past the last one, from which a backward search sees the
    // whole recording.
    checkFind(rec, blocks, columns, column, Threshold{(flags & 2) != 0, level},
              blocks ? a % (blocks + 1) : 0, fromWord, (flags & 4) != 0, run, widen);
    if (blocks > 0) {
        const std::uint64_t first = a % blocks;
        // As first is below blocks, the divisor is at least 1 and last stays within the recording.
        const std::uint64_t last = first + b % (blocks - first);
        checkSpectrum(rec, blocks, columns, column, 1u << sizeShift, first, last);
        // An end that may lie past the recording: clipRange must accept it, bring it below blocks
        // and not cut it shorter than last, which was valid.
        std::uint64_t clipped = last + b;
        if (clipRange(blocks, first, clipped) || clipped >= blocks || clipped < last) {
            fail("clipRange");
        }
    }
    return 0;
}
