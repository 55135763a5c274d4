// blockgen: the command line of the generator (BlockGen.h), which writes synthetic recordings for
// trying the dump and for benchmarks. The file is written beside its name and renamed when
// complete; an existing file stays unless --force.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BlockGen.h"
#include "CliHelp.h"
#include "CliNumber.h"
#include "Description.h"
#include "FileIo.h"
#include "SampleBlock.h"
#include "Version.h"

namespace {

// The values as parsed from the command line. Gaps and overruns stay text here until generatorOf
// splits them. generatorOf copies the other generator fields over the defaults of Generator, so
// the defaults that count for this program are these.
struct Options {
    std::string output;
    std::uint64_t blocks = 16;
    std::uint64_t count = 249;
    std::int64_t start = 852'076'800;  // 2027-01-01 00:00:00 UTC
    std::uint64_t periodMicros = 250'000;
    std::vector<std::string> gaps;      // BLOCK:MICROS
    std::vector<std::string> overruns;  // BLOCK:N
    unsigned channels = 0;              // 0: eight channels running on across blocks
    bool force = false;
    bool describe = false;  // a description beside OUTPUT
};

// "BLOCK:VALUE" with both parts decimal; VALUE at most `high`.
bool parsePair(const std::string& text, std::uint64_t high, std::uint64_t& block,
               std::uint64_t& value) {
    // The split is at the first colon, so the text of a second one would go to parseDecimal with
    // the value. On false, block and value may already have been changed.
    const std::size_t colon = text.find(':');
    return colon != std::string::npos && cli::parseDecimal(text.substr(0, colon), block) &&
           cli::parseDecimal(text.substr(colon + 1), value) && value <= high;
}

// A CLI11 validator accepts by returning an empty string and refuses by returning the message. The
// lambda keeps only the pointer `name`, so the text behind it must outlive the validator; the
// callers pass literals.
CLI::Validator pairOf(std::uint64_t high, const char* name) {
    return CLI::Validator(
        [high, name](std::string& text) {
            std::uint64_t block = 0;
            std::uint64_t value = 0;
            return parsePair(text, high, block, value)
                       ? std::string()
                       : "expects BLOCK:" + std::string(name) + ", not '" + text + "'";
        },
        std::string());
}

// Printed after a usage error. It is written by hand, so a change to the options in addOptions has
// to be made here too.
constexpr const char* SYNOPSIS =
    "blockgen OUTPUT [--force] [--blocks N] [--count WORDS] [--start SECONDS] [--period MICROS] "
    "[--gap-after BLOCK:MICROS]... [--overrun BLOCK:N]... [--channels N] [--describe]";

// CLI11 stores the results through references into `o`, so `o` must still exist when the app
// parses.
void addOptions(CLI::App& app, Options& o) {
    cli::setHelp(app, std::string("blockgen ") + blockdump::VERSION);
    // On Windows CLI11 would read "/path" as an option; paths here may well start with "/".
    app.allow_windows_style_options(false);
    app.add_option("OUTPUT", o.output, "file to write (required); - writes standard output")
        ->required()
        ->option_text("");
    app.add_flag("--force", o.force, "replace OUTPUT if it exists");
    // The limit keeps the size of the whole recording, blocks times 512 bytes, within 64 bits.
    app.add_option("--blocks", o.blocks,
                   "number of 512-byte blocks to write, 0 to " +
                       std::to_string(UINT64_MAX / BLOCK_SIZE) + " (default 16)")
        ->transform(cli::decimalIn(0, UINT64_MAX / BLOCK_SIZE, "a number of blocks"))
        ->option_text("N");
    app.add_option("--count", o.count, "words in use per block, 0 to 65535 (default 249)")
        ->transform(cli::decimalIn(0, 65535, "a word count"))
        ->option_text("WORDS");
    // The range is that of the signed 32-bit seconds field in a block's header.
    app.add_option("--start", o.start,
                   "first block's seconds since 2000-01-01 UTC, -2147483648 to 2147483647 "
                   "(default 852076800)")
        ->transform(cli::integerIn(INT32_MIN, INT32_MAX, "a number of seconds"))
        ->option_text("SECONDS");
    app.add_option("--period", o.periodMicros,
                   "microseconds between blocks, 0 to 4294967295 (default 250000)")
        ->transform(cli::decimalIn(0, UINT32_MAX, "a number of microseconds"))
        ->option_text("MICROS");
    app.add_option("--gap-after", o.gaps,
                   "the blocks after BLOCK come MICROS later than the period puts them, MICROS "
                   "0 to 4294967295 (repeatable)")
        ->check(pairOf(UINT32_MAX, "MICROS"))
        ->option_text("BLOCK:MICROS");
    app.add_option("--overrun", o.overruns,
                   "block BLOCK gets the overrun count N, 0 to 65535 (repeatable)")
        ->check(pairOf(65535, "N"))
        ->option_text("BLOCK:N");
    // With at most DATA_WORDS channels, each one has at least one word in a block.
    app.add_option("--channels", o.channels,
                   "N channels, 1 to 250, that start afresh in every block: word i is channel "
                   "i % N (default: eight channels running on across blocks)")
        ->transform(cli::decimalIn(1, DATA_WORDS, "a number of channels"))
        ->option_text("N");
    app.add_flag("--describe", o.describe,
                 "write a description of the channels beside OUTPUT (RUN.toml for RUN.bin), "
                 "with --channels; kept if it exists unless --force");
}

// What the channels of alignedWord are: even ones volts, odd ones degrees Celsius, each shown
// over the range its counts take (300 + 1200 * (k % 8), 1000 counts high).
std::string descriptionOf(const Options& o) {
    std::string text =
        "# Written by blockgen --describe: what its channels are.\n"
        "title = \"blockgen: " +
        std::to_string(o.channels) + " triangle waves\"\ncolumns = " + std::to_string(o.channels) +
        "\n";
    for (unsigned k = 0; k < o.channels; ++k) {
        const bool volts = k % 2 == 0;
        // Must match the base level and height in alignedWord. Channel 9, for example, has k % 8 =
        // 1, so its counts run from 1500 to 2500, and being odd it is shown from -25.000 to
        // -15.000 degC.
        const unsigned low = 300 + 1200 * (k % 8);
        const auto physical = [&](unsigned raw) {
            char value[32];
            std::snprintf(value, sizeof value, "%.3f", volts ? raw * 0.001 : raw * 0.01 - 40);
            return std::string(value);
        };
        text += "\n[[series]]\nname = \"ch" + std::to_string(k) + "\"\n";
        // The same scale and offset as in `physical` above; if the two differ, min and max no
        // longer fit the converted samples.
        text += volts ? "unit = \"V\"\nscale = 0.001\noffset = 0\n"
                      : "unit = \"degC\"\nscale = 0.01\noffset = -40\n";
        text += "min = " + physical(low) + "\nmax = " + physical(low + 1000) + "\n";
        text += "description = \"triangle wave " + std::to_string(k) + "\"\n";
    }
    return text;
}

// Beside the recording, whole or not at all.
int writeDescription(const Options& o, const std::string& path) {
    const std::string text = descriptionOf(o);
    io::AtomicOutput out;
    if (!out.open(path)) {
        return io::reportFailure("blockgen", "create", path, out.error());
    }
    // The cause is read from the stream before discard, because afterwards there may be no stream
    // left to ask.
    if (std::fwrite(text.data(), 1, text.size(), out.stream()) != text.size()) {
        const int error = io::writeError(out.stream());
        out.discard();
        return io::reportFailure("blockgen", "write", path, error);
    }
    // main has already looked for an existing description, but one may have appeared while the
    // recording was being written, so EEXIST is still possible here.
    if (!out.commit(o.force)) {
        if (out.error() == EEXIST) {
            std::fprintf(stderr, "blockgen: %s already exists; --force replaces it\n",
                         path.c_str());
            return 1;
        }
        return io::reportFailure("blockgen", "write", path, out.error());
    }
    return 0;
}

// The generator the options ask for; the pairs were checked by the parser.
Generator generatorOf(const Options& o) {
    Generator g;
    g.blocks = o.blocks;
    g.count = o.count;
    g.start = o.start;
    g.periodMicros = o.periodMicros;
    g.channels = o.channels;
    for (const std::string& text : o.gaps) {
        std::uint64_t block = 0;
        std::uint64_t micros = 0;
        // The result can be ignored because pairOf has accepted the same text with the same limit.
        // The limits here and in addOptions must stay equal, or a refused value would be used
        // unnoticed.
        parsePair(text, UINT32_MAX, block, micros);
        // Gaps given for the same block add up: 5:100 and 5:200 delay the blocks after block 5 by
        // 300 microseconds.
        g.delays[block] += micros;
    }
    for (const std::string& text : o.overruns) {
        std::uint64_t block = 0;
        std::uint64_t n = 0;
        parsePair(text, 65535, block, n);
        // Here the last one given for a block wins. The cast loses nothing, since the value is at
        // most 65535.
        g.overruns[block] = static_cast<std::uint16_t>(n);
    }
    return g;
}

// Blocks go straight to the stream, so after a failure the reader may already have received the
// first part of the recording.
int writeStandardOutput(const Generator& g) {
    // In text mode Windows would put a carriage return before each byte 0x0A of the samples.
    io::setBinary(stdout);
    // Cleared so that an old error is not reported as the cause; if the failing call sets none,
    // EIO stands in.
    errno = 0;
    // The last blocks may still sit in the stdio buffer, and the flush brings out a write error
    // while it can still change the exit status.
    if (!generate(g, stdout) || std::fflush(stdout) != 0) {
        return io::reportFailure("blockgen", "write", "standard output", errno != 0 ? errno : EIO);
    }
    return 0;
}

// Written beside the file and renamed when complete; an existing file stays unless --force.
int writeFile(const Generator& g, const std::string& path, bool force) {
    auto refuse = [&] {
        std::fprintf(stderr, "blockgen: %s already exists; --force replaces it\n", path.c_str());
        return 1;
    };
    // Refuses before any block is generated. The commit below is told `force` as well, for a file
    // that appears while this one is being written.
    if (!force && io::exists(path)) {
        return refuse();
    }
    io::AtomicOutput out;
    if (!out.open(path)) {
        return io::reportFailure("blockgen", "create", path, out.error());
    }
    errno = 0;
    if (!generate(g, out.stream())) {
        return io::reportFailure("blockgen", "write", path, errno != 0 ? errno : EIO);
    }
    if (!out.commit(force)) {
        return out.error() == EEXIST ? refuse()
                                     : io::reportFailure("blockgen", "write", path, out.error());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    io::failWritesPastSizeLimit();
    Options o;
    CLI::App app("Writes a synthetic recording of triangle waves.", "blockgen");
    addOptions(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // In CLI11 the help and version requests are kinds of ParseError too, so their handlers
        // must come before the general one, which would treat them as usage errors with status 2.
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "blockgen: %s\n%s\n", e.what(), cli::usageLines(SYNOPSIS).c_str());
        return 2;
    }
    const Generator g = generatorOf(o);
    // Without --describe there is just the recording to write, and "-" selects standard output.
    // The checks from here on concern the description.
    if (!o.describe) {
        return o.output == "-" ? writeStandardOutput(g) : writeFile(g, o.output, o.force);
    }
    const auto usage = [](const char* message) {
        std::fprintf(stderr, "blockgen: %s\n%s\n", message, cli::usageLines(SYNOPSIS).c_str());
        return 2;
    };
    if (o.output == "-") {
        return usage("--describe writes beside OUTPUT: standard output has no folder");
    }
    // The default channels run on through 250 words a block, and 250 is no multiple of 8: word 0
    // of block 1 is sample 250, which is channel 2.
    if (o.channels == 0) {
        return usage(
            "--describe needs --channels N: the default channels run on across "
            "blocks, so no column is one channel");
    }
    const std::string path = ownDescriptionPath(o.output);
    // Tested before the recording is written, so that a description already in place stops the run
    // without leaving a new recording behind.
    if (!o.force && io::exists(path)) {
        std::fprintf(stderr, "blockgen: %s already exists; --force replaces it\n", path.c_str());
        return 1;
    }
    // Any status but 0 ends the run here, so no description is written for a recording that
    // failed. The reverse can happen: if the description fails, the finished recording stays.
    if (const int status = writeFile(g, o.output, o.force)) {
        return status;
    }
    return writeDescription(o, path);
}
