// Per-block cost of the dump's formatting path, piece by piece.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "BlockText.h"
#include "LocalTimeCache.h"
#include "SampleBlock.h"

namespace {

// Times four steps that turn a stored block into text. fullBlock encodes one block with a known
// pattern, and the decode and blockText benchmarks both start from those bytes. The two calendar
// benchmarks feed the same run of seconds to LocalTimeCache and to formatBlockTime, so their
// figures compare directly.
std::vector<std::uint8_t> fullBlock() {
    std::vector<std::uint8_t> bytes(BLOCK_SIZE);
    SampleBlock block;
    block.count = 249;
    block.seconds = 852'076'800;
    // Word 0 is 48 (hex 30), word 13 is 256 (hex 100) and word 248 is 4016 (hex fb0), so the
    // printed words differ in length.
    for (std::size_t i = 0; i < DATA_WORDS; ++i) {
        block.data[i] = static_cast<std::uint16_t>(48 + i * 16);
    }
    encodeBlock(block, std::span<std::uint8_t, BLOCK_SIZE>(bytes.data(), BLOCK_SIZE));
    return bytes;
}

void decode(benchmark::State& state) {
    const auto bytes = fullBlock();
    for (auto _ : state) {
        SampleBlock block =
            decodeBlock(std::span<const std::uint8_t, BLOCK_SIZE>(bytes.data(), BLOCK_SIZE));
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(decode);

void calendarText(benchmark::State& state) {
    LocalTimeCache cache;
    char text[TIME_TEXT_SIZE];
    std::int32_t seconds = 852'076'800;
    for (auto _ : state) {
        // Four calls in a row get the same second: 852,076,800 to 852,076,803 all divide to
        // 213,019,200.
        benchmark::DoNotOptimize(cache.format(seconds++ / 4, text));
    }
}
BENCHMARK(calendarText);

void calendarTextLocaltime(benchmark::State& state) {
    char text[TIME_TEXT_SIZE];
    std::int32_t seconds = 852'076'800;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatBlockTime(seconds++ / 4, text));
    }
}
BENCHMARK(calendarTextLocaltime);

void blockText(benchmark::State& state) {
    const auto bytes = fullBlock();
    const SampleBlock block =
        decodeBlock(std::span<const std::uint8_t, BLOCK_SIZE>(bytes.data(), BLOCK_SIZE));
    std::vector<char> out(MAX_BLOCK_TEXT);
    const char time[] = "Fri 2027-01-01 00:00:00 UTC";
    std::size_t written = 0;
    for (auto _ : state) {
        // sizeof time counts the terminator, so the length passed is 27, not 28.
        char* end = formatBlockText(out.data(), 0, block, time, sizeof time - 1, 250'000);
        written += static_cast<std::size_t>(end - out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(blockText);

}  // namespace

BENCHMARK_MAIN();
