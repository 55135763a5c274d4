// Writes a synthetic recording: eight interleaved 12-bit channels of triangle waves, stamped at a
// fixed period, for trying the dump and for benchmarks.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "SampleBlock.h"

namespace {

struct Options {
    const char* output = nullptr;
    std::uint64_t blocks = 16;
    std::uint64_t count = 249;
    std::int64_t start = 852'076'800;  // 2027-01-01 00:00:00 UTC
    std::uint64_t periodMicros = 250'000;
};

int usage() {
    std::fputs(
        "usage: blockgen OUTPUT [--blocks N] [--count WORDS] [--start SECONDS] [--period MICROS]\n"
        "  --blocks   number of 512-byte blocks to write (default 16)\n"
        "  --count    words in use per block, 0..65535 (default 249)\n"
        "  --start    first block's seconds since 2000-01-01 UTC (default 852076800)\n"
        "  --period   microseconds between blocks (default 250000)\n",
        stderr);
    return 2;
}

template <typename T>
bool parse(const char* text, T& value, T low, T high) {
    const std::string_view s(text);
    T v{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size() || v < low || v > high) {
        return false;
    }
    value = v;
    return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (arg == "--blocks" && value) {
            ok = parse<std::uint64_t>(value, o.blocks, 0, UINT64_MAX / BLOCK_SIZE);
        } else if (arg == "--count" && value) {
            ok = parse<std::uint64_t>(value, o.count, 0, 65535);
        } else if (arg == "--start" && value) {
            ok = parse<std::int64_t>(value, o.start, INT32_MIN, INT32_MAX);
        } else if (arg == "--period" && value) {
            ok = parse<std::uint64_t>(value, o.periodMicros, 0, UINT32_MAX);
        } else if (!arg.starts_with("--") && o.output == nullptr) {
            o.output = argv[i];
            continue;
        } else {
            std::fprintf(stderr, "blockgen: unknown or incomplete argument '%s'\n", argv[i]);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "blockgen: bad value '%s' for %s\n", value, argv[i]);
            return false;
        }
        ++i;
    }
    if (o.output == nullptr) {
        std::fputs("blockgen: no output file given\n", stderr);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        return usage();
    }
    std::FILE* out = std::fopen(o.output, "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "blockgen: cannot create %s: %s\n", o.output, std::strerror(errno));
        return 1;
    }
    SampleBlock block;
    std::uint8_t bytes[BLOCK_SIZE];
    std::uint64_t sample = 0;
    for (std::uint64_t b = 0; b < o.blocks; ++b) {
        const std::uint64_t elapsed = b * o.periodMicros;
        block.count = static_cast<std::uint16_t>(o.count);
        block.overrun = 0;
        // Seconds wrap like the logger's 32-bit counter would.
        block.seconds = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(o.start + static_cast<std::int64_t>(elapsed / 1'000'000)));
        block.micros = static_cast<std::int32_t>(elapsed % 1'000'000);
        for (std::size_t i = 0; i < DATA_WORDS; ++i, ++sample) {
            // Integer triangle waves, so every host writes the same bytes.
            const std::uint64_t channel = sample % 8;
            const std::uint64_t phase = (sample / 8 * (channel + 1) * 37 + channel * 500) % 8000;
            block.data[i] = static_cast<std::uint16_t>(48 + (phase < 4000 ? phase : 8000 - phase));
        }
        encodeBlock(block, bytes);
        if (std::fwrite(bytes, sizeof bytes, 1, out) != 1) {
            std::fprintf(stderr, "blockgen: cannot write %s: %s\n", o.output, std::strerror(errno));
            std::fclose(out);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "blockgen: cannot write %s: %s\n", o.output, std::strerror(errno));
        return 1;
    }
    return 0;
}
