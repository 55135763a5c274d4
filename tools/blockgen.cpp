// blockgen: the command line of the generator (BlockGen.h), which writes synthetic recordings for
// trying the dump and for benchmarks. The file is written beside its name and renamed when
// complete; an existing file stays unless --force.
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

#include "BlockGen.h"
#include "FileIo.h"
#include "SampleBlock.h"
#include "Version.h"

namespace {

// Turns the command line into a Generator and writes its blocks to standard output or to a file.
// CLI11 fills Options, with the validators below checking the text of each value before it is
// converted. main then copies the fields over, parses the BLOCK:VALUE texts a second time into
// maps keyed by block number, and calls generate. A file becomes visible under its name only at
// the commit, which comes after generate has succeeded.
struct Options {
    std::string output;
    // An option that is not given leaves its field alone, so these initial values are the
    // defaults. The help texts in main repeat them by hand; change both together.
    std::uint64_t blocks = 16;
    std::uint64_t count = 249;
    std::int64_t start = 852'076'800;  // 2027-01-01 00:00:00 UTC
    std::uint64_t periodMicros = 250'000;
    std::vector<std::string> gaps;      // BLOCK:MICROS
    std::vector<std::string> overruns;  // BLOCK:N
    unsigned channels = 0;              // 0: eight channels running on across blocks
    bool force = false;
};

// CLI11 reads numbers with strtoll's automatic base, so "010" would be octal; plain decimal is
// meant here. Leading zeros are dropped before the conversion (a transform, as a check may not
// change the text).
const CLI::Validator DECIMAL(
    [](std::string& text) {
        // Index of the first digit, 1 after a minus sign. An empty text or a lone "-" has no
        // digits and is refused below.
        const std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
        if (text.size() == digits ||
            text.find_first_not_of("0123456789", digits) != std::string::npos) {
            return "expects a decimal number, not '" + text + "'";
        }
        // "-010" has its first nonzero digit at 2, so one character goes and "-10" is left. "000"
        // has none, so all but the last zero go and "0" is left.
        const std::size_t first = text.find_first_not_of('0', digits);
        text.erase(digits, (first == std::string::npos ? text.size() - 1 : first) - digits);
        return std::string();
    },
    "DECIMAL");

// True only if the whole text is one number that fits T. from_chars takes no leading space or plus
// sign, reads "010" as ten, and fails on empty or overflowing text; the end test refuses trailing
// characters such as "12x".
template <typename T>
bool parseNumber(std::string_view s, T& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && end == s.data() + s.size();
}

// "BLOCK:VALUE" with both parts decimal; VALUE at most `high`.
bool parsePair(const std::string& text, std::uint64_t high, std::uint64_t& block,
               std::uint64_t& value) {
    // Splits at the first colon, so "3:5:6" fails because "5:6" is not a number. block may already
    // be set when the result is false.
    const std::size_t colon = text.find(':');
    return colon != std::string::npos &&
           parseNumber(std::string_view(text).substr(0, colon), block) &&
           parseNumber(std::string_view(text).substr(colon + 1), value) && value <= high;
}

// An empty string tells CLI11 that the value is accepted. The lambda keeps only the pointer name,
// so pass a string literal or something else that outlives the validator.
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
    app.add_option("OUTPUT", o.output, "file to write; - for standard output")->required();
    app.add_flag("--force", o.force, "replace OUTPUT if it exists");
    // The upper bound keeps the number of blocks times BLOCK_SIZE within 64 bits.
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
    // No DECIMAL here or for --overrun: the text holds a colon, and parsePair reads plain decimal
    // by itself.
    app.add_option("--gap-after", o.gaps,
                   "the blocks after BLOCK come MICROS later than the period puts them "
                   "(repeatable)")
        ->check(pairOf(UINT32_MAX, "MICROS"));
    app.add_option("--overrun", o.overruns, "block BLOCK gets the overrun count N (repeatable)")
        ->check(pairOf(65535, "N"));
    // An explicit 0 is out of range, so 0 in the field can only mean that the option was not
    // given.
    app.add_option("--channels", o.channels,
                   "N channels that start afresh in every block: word i is channel i % N "
                   "(default: eight channels running on across blocks)")
        ->transform(DECIMAL)
        ->check(CLI::Range(1u, static_cast<unsigned>(DATA_WORDS)));
    // Help and version requests are also ParseErrors in CLI11, so they must be caught first;
    // otherwise --help would print the usage error and return 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr,
                     "blockgen: %s\nusage: blockgen OUTPUT [--force] [--blocks N] [--count WORDS] "
                     "[--start SECONDS] [--period MICROS] [--gap-after BLOCK:MICROS]... "
                     "[--overrun BLOCK:N]... [--channels N]\n",
                     e.what());
        return 2;
    }

    // Extra delay after a block, and overrun counts, by block number.
    Generator g;
    g.blocks = o.blocks;
    g.count = o.count;
    g.start = o.start;
    g.periodMicros = o.periodMicros;
    g.channels = o.channels;
    // The result of parsePair is ignored because the validator has already accepted the same text
    // with the same limit. Keep the limits here and in the options equal.
    for (const std::string& text : o.gaps) {
        std::uint64_t block = 0;
        std::uint64_t micros = 0;
        parsePair(text, UINT32_MAX, block, micros);
        // Repeats for one block add up: 3:100 and 3:50 delay what follows block 3 by 150
        // microseconds.
        g.delays[block] += micros;
    }
    for (const std::string& text : o.overruns) {
        std::uint64_t block = 0;
        std::uint64_t n = 0;
        parsePair(text, 65535, block, n);
        // Here the last repeat wins. The limit of 65535 makes the cast lossless.
        g.overruns[block] = static_cast<std::uint16_t>(n);
    }

    if (o.output == "-") {
        // Blocks are binary: in text mode Windows would write an extra carriage return before
        // every byte of value 10.
        io::setBinary(stdout);
        // Cleared so that an old error is not reported as the cause; if the failure sets none, EIO
        // stands in.
        errno = 0;
        // Buffered bytes may fail only when flushed, so success is not reported before that.
        if (!generate(g, stdout) || std::fflush(stdout) != 0) {
            return io::reportFailure("blockgen", "write", "standard output",
                                     errno != 0 ? errno : EIO);
        }
        return 0;
    }
    auto refuse = [&] {
        std::fprintf(stderr, "blockgen: %s already exists; --force replaces it\n",
                     o.output.c_str());
        return 1;
    };
    // Refuses early, before any block is generated. The commit checks again, as the file may
    // appear in the meantime.
    if (!o.force && io::exists(o.output)) {
        return refuse();
    }
    io::AtomicOutput out;
    if (!out.open(o.output)) {
        return io::reportFailure("blockgen", "create", o.output, out.error());
    }
    errno = 0;
    if (!generate(g, out.stream())) {
        return io::reportFailure("blockgen", "write", o.output, errno != 0 ? errno : EIO);
    }
    // EEXIST gets the same message and exit code 1 as the early refusal; other errors are reported
    // as write failures.
    if (!out.commit(o.force)) {
        return out.error() == EEXIST
                   ? refuse()
                   : io::reportFailure("blockgen", "write", o.output, out.error());
    }
    return 0;
}
