#include "BlockGen.h"

namespace {

// Word `i` of block `b` when every block starts with channel 0: channel i % channels, at time
// step b * rows + i / channels, a triangle wave of its own period and height.
std::uint16_t alignedWord(std::uint64_t b, std::size_t i, unsigned channels) {
    const std::uint64_t channel = i % channels;
    const std::uint64_t rows = (DATA_WORDS + channels - 1) / channels;
    const std::uint64_t t = b * rows + i / channels;
    const std::uint64_t half = 3000 + 1700 * channel;  // half a period, in time steps
    const std::uint64_t height = 1000;
    const std::uint64_t phase = (t + 997 * channel) % (2 * half);
    const std::uint64_t up = phase < half ? phase : 2 * half - phase;
    return static_cast<std::uint16_t>(300 + 1200 * (channel % 8) + up * height / half);
}

}  // namespace

SampleBlock generateBlock(const Generator& g, std::uint64_t b, std::uint64_t delayed) {
    SampleBlock block;
    const std::uint64_t elapsed = b * g.periodMicros + delayed;
    block.count = static_cast<std::uint16_t>(g.count);
    const auto overrun = g.overruns.find(b);
    block.overrun = overrun == g.overruns.end() ? 0 : overrun->second;
    // Seconds wrap like the logger's 32-bit counter would.
    block.seconds = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(g.start + static_cast<std::int64_t>(elapsed / 1'000'000)));
    block.micros = static_cast<std::int32_t>(elapsed % 1'000'000);
    std::uint64_t sample = b * DATA_WORDS;
    for (std::size_t i = 0; i < DATA_WORDS; ++i, ++sample) {
        if (g.channels > 0) {
            block.data[i] = alignedWord(b, i, g.channels);
            continue;
        }
        const std::uint64_t channel = sample % 8;
        const std::uint64_t phase = (sample / 8 * (channel + 1) * 37 + channel * 500) % 8000;
        block.data[i] = static_cast<std::uint16_t>(48 + (phase < 4000 ? phase : 8000 - phase));
    }
    return block;
}

bool generate(const Generator& g, std::FILE* out) {
    std::uint8_t bytes[BLOCK_SIZE];
    std::uint64_t delayed = 0;  // the gaps put in before this block
    auto nextDelay = g.delays.begin();
    for (std::uint64_t b = 0; b < g.blocks; ++b) {
        encodeBlock(generateBlock(g, b, delayed), bytes);
        if (std::fwrite(bytes, sizeof bytes, 1, out) != 1) {
            return false;
        }
        if (nextDelay != g.delays.end() && nextDelay->first == b) {
            delayed += nextDelay->second;
            ++nextDelay;
        }
    }
    return true;
}
