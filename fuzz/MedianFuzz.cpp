// The median of a long run: 65,540 blocks whose stamps come from the input's bytes in turn, past
// one chunk of 65,536 intervals, where the analysis finds the median by radix selection. Checked
// against a sort. An input takes about 33 ms under the sanitizers, so it is a target of its own
// rather than a slow path of blocktool_fuzz.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Analysis.h"
#include "SampleBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    constexpr std::size_t BLOCKS = 65'540;
    RecordingAnalysis analysis;
    std::vector<std::int64_t> intervals;
    intervals.reserve(BLOCKS);
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < BLOCKS; ++i) {
        std::uint8_t bytes[8];
        for (std::size_t k = 0; k < sizeof bytes; ++k) {
            bytes[k] = data[(i * 3 + k) % size];
        }
        SampleBlock block;
        std::memcpy(&block.seconds, bytes, 4);
        std::memcpy(&block.micros, bytes + 4, 4);
        // Small steps where the input's first byte says so, to reach the narrow store too.
        if (data[0] & 2) {
            block.seconds = static_cast<std::int32_t>(i);
            block.micros = static_cast<std::int8_t>(bytes[5]);
        }
        const std::int64_t stamp = blockStamp64(block);
        if (i > 0) {
            intervals.push_back(stamp - previous);
        }
        previous = stamp;
        analysis.add(block);
    }
    const RecordingStats s = analysis.finish(BLOCKS * BLOCK_SIZE, 0);
    const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>((intervals.size() - 1) / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    if (!s.intervalMedian || *s.intervalMedian != *middle) {
        std::fprintf(stderr, "property broken: median of a long run\n");
        std::abort();
    }
    return 0;
}
