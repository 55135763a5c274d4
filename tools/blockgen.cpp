// Writes a synthetic recording: eight interleaved 12-bit channels of triangle waves, stamped at a
// fixed period, for trying the dump and for benchmarks. Gaps and overruns can be put in, to try
// the tools that report them.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "SampleBlock.h"
#include "Version.h"

namespace {

struct Options {
    std::string output;
    std::uint64_t blocks = 16;
    std::uint64_t count = 249;
    std::int64_t start = 852'076'800;  // 2027-01-01 00:00:00 UTC
    std::uint64_t periodMicros = 250'000;
    std::vector<std::string> gaps;      // BLOCK:MICROS
    std::vector<std::string> overruns;  // BLOCK:N
    unsigned channels = 0;              // 0: eight channels running on across blocks
};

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

// CLI11 reads numbers with strtoll's automatic base, so "010" would be octal; plain decimal is
// meant here. Leading zeros are dropped before the conversion (a transform, as a check may not
// change the text).
const CLI::Validator DECIMAL(
    [](std::string& text) {
        const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
        if (text.size() == digits ||
            text.find_first_not_of("0123456789", digits) != std::string::npos) {
            return "expects a decimal number, not '" + text + "'";
        }
        const std::size_t first = text.find_first_not_of('0', digits);
        text.erase(digits, (first == std::string::npos ? text.size() - 1 : first) - digits);
        return std::string();
    },
    "DECIMAL");

template <typename T>
bool parseNumber(std::string_view s, T& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && end == s.data() + s.size();
}

// "BLOCK:VALUE" with both parts decimal; VALUE at most `high`.
bool parsePair(const std::string& text, std::uint64_t high, std::uint64_t& block,
               std::uint64_t& value) {
    const std::size_t colon = text.find(':');
    return colon != std::string::npos &&
           parseNumber(std::string_view(text).substr(0, colon), block) &&
           parseNumber(std::string_view(text).substr(colon + 1), value) && value <= high;
}

CLI::Validator pairOf(std::uint64_t high, const char* name) {
    return CLI::Validator(
        [high, name](std::string& text) {
            std::uint64_t block = 0;
            std::uint64_t value = 0;
            return parsePair(text, high, block, value)
                       ? std::string()
                       : "expects BLOCK:" + std::string(name) + ", not '" + text + "'";
        },
        std::string("BLOCK:") + name);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app("Writes a synthetic recording of triangle waves.", "blockgen");
    // On Windows CLI11 would read "/path" as an option; paths here may well start with "/".
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("blockgen ") + blockdump::VERSION);
    app.add_option("OUTPUT", o.output, "file to write")->required();
    app.add_option("--blocks", o.blocks, "number of 512-byte blocks to write (default 16)")
        ->transform(DECIMAL)
        ->check(CLI::Range(std::uint64_t{0}, UINT64_MAX / BLOCK_SIZE));
    app.add_option("--count", o.count, "words in use per block, 0..65535 (default 249)")
        ->transform(DECIMAL)
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{65535}));
    app.add_option("--start", o.start,
                   "first block's seconds since 2000-01-01 UTC (default 852076800)")
        ->transform(DECIMAL)
        ->check(CLI::Range(std::int64_t{INT32_MIN}, std::int64_t{INT32_MAX}));
    app.add_option("--period", o.periodMicros, "microseconds between blocks (default 250000)")
        ->transform(DECIMAL)
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{UINT32_MAX}));
    app.add_option("--gap-after", o.gaps,
                   "the blocks after BLOCK come MICROS later than the period puts them "
                   "(repeatable)")
        ->check(pairOf(UINT32_MAX, "MICROS"));
    app.add_option("--overrun", o.overruns, "block BLOCK gets the overrun count N (repeatable)")
        ->check(pairOf(65535, "N"));
    app.add_option("--channels", o.channels,
                   "N channels that start afresh in every block: word i is channel i % N "
                   "(default: eight channels running on across blocks)")
        ->transform(DECIMAL)
        ->check(CLI::Range(1u, static_cast<unsigned>(DATA_WORDS)));
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr,
                     "blockgen: %s\nusage: blockgen OUTPUT [--blocks N] [--count WORDS] "
                     "[--start SECONDS] [--period MICROS] [--gap-after BLOCK:MICROS]... "
                     "[--overrun BLOCK:N]... [--channels N]\n",
                     e.what());
        return 2;
    }

    // Extra delay after a block, and overrun counts, by block number.
    std::map<std::uint64_t, std::uint64_t> delays;
    std::map<std::uint64_t, std::uint16_t> overruns;
    for (const std::string& g : o.gaps) {
        std::uint64_t block = 0;
        std::uint64_t micros = 0;
        parsePair(g, UINT32_MAX, block, micros);
        delays[block] += micros;
    }
    for (const std::string& v : o.overruns) {
        std::uint64_t block = 0;
        std::uint64_t n = 0;
        parsePair(v, 65535, block, n);
        overruns[block] = static_cast<std::uint16_t>(n);
    }

    std::FILE* out = std::fopen(o.output.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "blockgen: cannot create %s: %s\n", o.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    SampleBlock block;
    std::uint8_t bytes[BLOCK_SIZE];
    std::uint64_t sample = 0;
    std::uint64_t delayed = 0;  // the gaps put in before this block
    auto nextDelay = delays.begin();
    auto nextOverrun = overruns.begin();
    for (std::uint64_t b = 0; b < o.blocks; ++b) {
        const std::uint64_t elapsed = b * o.periodMicros + delayed;
        block.count = static_cast<std::uint16_t>(o.count);
        block.overrun = 0;
        if (nextOverrun != overruns.end() && nextOverrun->first == b) {
            block.overrun = nextOverrun->second;
            ++nextOverrun;
        }
        // Seconds wrap like the logger's 32-bit counter would.
        block.seconds = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(o.start + static_cast<std::int64_t>(elapsed / 1'000'000)));
        block.micros = static_cast<std::int32_t>(elapsed % 1'000'000);
        for (std::size_t i = 0; i < DATA_WORDS; ++i, ++sample) {
            // Integer triangle waves, so every host writes the same bytes.
            if (o.channels > 0) {
                block.data[i] = alignedWord(b, i, o.channels);
                continue;
            }
            const std::uint64_t channel = sample % 8;
            const std::uint64_t phase = (sample / 8 * (channel + 1) * 37 + channel * 500) % 8000;
            block.data[i] = static_cast<std::uint16_t>(48 + (phase < 4000 ? phase : 8000 - phase));
        }
        encodeBlock(block, bytes);
        if (std::fwrite(bytes, sizeof bytes, 1, out) != 1) {
            std::fprintf(stderr, "blockgen: cannot write %s: %s\n", o.output.c_str(),
                         std::strerror(errno));
            std::fclose(out);
            return 1;
        }
        if (nextDelay != delays.end() && nextDelay->first == b) {
            delayed += nextDelay->second;
            ++nextDelay;
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "blockgen: cannot write %s: %s\n", o.output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
