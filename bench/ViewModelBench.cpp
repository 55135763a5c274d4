// The viewer's model on a recording: the first pass, the first whole-file answer at several
// column counts, the word totals over random ranges and the bytes the model keeps.
//
//     view_model_bench FILE [RANGES] [COLUMNS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ViewModel.h"

namespace {

// Opens one recording in a ViewModel and prints how long its queries take. The open comes first,
// as its block count sets the bounds of every later query. Data requests then cover the whole file
// at six column counts, and word totals are taken over ranges of varied length. A failed open or
// query ends the run with status 1.
double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Sorts its own copy, so the caller's vector keeps its order and main can still read times[0]. An
// even count gives the upper middle value: index 100 of 200. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: view_model_bench FILE [RANGES] [COLUMNS]\n");
        return 2;
    }
    const int ranges = argc > 2 ? std::atoi(argv[2]) : 200;
    const unsigned defaultColumns = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 3;
    ViewModel model;
    auto start = std::chrono::steady_clock::now();
    if (!model.open(argv[1], defaultColumns)) {
        std::perror(argv[1]);
        return 1;
    }
    const std::uint64_t blocks = model.blocks();
    std::printf(
        "view_model_bench: %llu blocks, --columns %u: first pass %.0f ms, model %.1f MiB "
        "(%.3f %% of the file)\n",
        static_cast<unsigned long long>(blocks), defaultColumns, msSince(start),
        static_cast<double>(model.bytes()) / 1048576.0,
        100.0 * static_cast<double>(model.bytes()) / (static_cast<double>(blocks) * BLOCK_SIZE));
    for (const unsigned columns : {1u, 2u, 3u, 7u, 64u, 250u}) {
        DataBins bins;
        start = std::chrono::steady_clock::now();
        if (!model.data(0, blocks - 1, columns, 2000, bins)) {
            return 1;
        }
        std::printf("  first whole-file answer, columns %u, width 2000: %.2f ms, %zu bins\n",
                    columns, msSince(start), bins.bins());
    }
    // The fixed seed makes repeated runs on the same file draw the same ranges.
    std::mt19937_64 random(2026);
    std::vector<double> times;
    std::vector<SeriesSums> totals;
    for (int i = 0; i < ranges; ++i) {
        // Drawing the logarithm evenly gives short and long ranges equal weight: with 1,000,000
        // blocks, about half the ranges are under 1,000 blocks.
        const double logLength = std::uniform_real_distribution<double>(
            0, std::log(static_cast<double>(blocks)))(random);
        const auto length = std::max<std::uint64_t>(
            1, std::min<std::uint64_t>(blocks, static_cast<std::uint64_t>(std::exp(logLength))));
        // Round 0 takes the whole file, which is why times[0] is printed as that figure. Otherwise
        // the range stays inside the file: with 100 blocks and a length of 30, first is 0 to 70
        // and last at most 99.
        const std::uint64_t first = i == 0 ? 0 : random() % (blocks - length + 1);
        const std::uint64_t last = i == 0 ? blocks - 1 : first + length - 1;
        start = std::chrono::steady_clock::now();
        if (!model.wordTotals(first, last, totals)) {
            return 1;
        }
        times.push_back(msSince(start));
    }
    std::printf(
        "  word totals (n, min, max, sum, sum of squares), %d random ranges: "
        "median %.2f ms, max %.2f ms (whole file %.2f ms)\n",
        ranges, median(times), *std::max_element(times.begin(), times.end()), times[0]);
    return 0;
}
