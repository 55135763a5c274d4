#include "Cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "Capture.h"
#include "Commands.h"
#include "Ports.h"
#include "SampleBlock.h"
#include "Status.h"
#include "Version.h"
#ifdef BLOCKTOOL_VIEW
#include "ViewCommand.h"
#endif

namespace {

// One subcommand: its parser, its synopsis for usage errors, and what runs it.
struct Subcommand {
    CLI::App* app;
    const char* synopsis;
    std::function<int()> run;
};

// Tables are CSV with CR LF row ends; text mode on Windows would double the CR.
void binaryStandardOutput() {
#ifdef _WIN32
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void addFile(CLI::App* app, std::string& file) {
    app->add_option("FILE", file, "recording to read; - for standard input")
        ->default_str(DEFAULT_FILE);
}

// Numbers are plain decimal digits: "-1" must not wrap round to a huge number, and CLI11's own
// conversion would read "010" as octal, so leading zeros are dropped first. A transform, since a
// check may not change the text.
CLI::Validator plainNumber(const std::string& what) {
    return CLI::Validator(
        [what](std::string& text) {
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
                return "expects " + what + ", not '" + text + "'";
            }
            text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
            return std::string();
        },
        "N");
}

const CLI::Validator BLOCK_NUMBER = plainNumber("a block number (0 or more)");
const CLI::Validator COUNT = plainNumber("a whole number");

void addRange(CLI::App* app, BlockRange& range) {
    app->add_option("--first", range.first, "first block to include (0-based)")
        ->transform(BLOCK_NUMBER);
    app->add_option("--last", range.last, "last block to include (inclusive)")
        ->transform(BLOCK_NUMBER);
}

void addTime(CLI::App* app, TimeMode& time) {
    // The name becomes the enumeration's number, which is what CLI11 stores into an enum.
    app->add_option("--time", time, "time column: utc (default), local or unix")
        ->transform(CLI::Validator(
            [](std::string& text) {
                const std::optional<TimeMode> mode = parseTimeMode(text);
                if (!mode) {
                    return text + " not in {utc,local,unix}";
                }
                text = std::to_string(static_cast<int>(*mode));
                return std::string();
            },
            "utc|local|unix"));
}

int usageError(const char* synopsis, const std::string& message) {
    std::fprintf(stderr, "blocktool: %s\nusage: %s\n", message.c_str(), synopsis);
    return STATUS_USAGE;
}

}  // namespace

int runBlocktool(int argc, const char* const* argv) {
    CLI::App app("Reads data logger recordings: integrity report, tables, CSV, plots and capture.",
                 "blocktool");
    app.set_version_flag("--version", std::string("blocktool ") + blockdump::VERSION);
    // Options start with - or -- on every platform, so "/path" stays a file name on Windows too.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough(false);
    app.footer("Run 'blocktool SUBCOMMAND --help' for the options of one subcommand.\n");
    constexpr const char* ROOT_SYNOPSIS = "blocktool SUBCOMMAND [OPTIONS] [FILE]";

    std::vector<Subcommand> commands;

    InfoOptions info;
    {
        CLI::App* sub =
            app.add_subcommand("info", "integrity report: sizes, times, gaps, overruns");
        addFile(sub, info.file);
        sub->add_flag("--json", info.json, "print one JSON object");
        sub->add_flag("--check", info.check, "exit with status 3 when the recording is not whole");
        commands.push_back({sub, "blocktool info [FILE] [--json] [--check]",
                            [&] { return runInfo(info, stdout); }});
    }

    TableOptions blocks;
    {
        CLI::App* sub = app.add_subcommand("blocks", "one CSV row per block: header and interval");
        addFile(sub, blocks.file);
        addRange(sub, blocks.range);
        addTime(sub, blocks.time);
        commands.push_back(
            {sub, "blocktool blocks [FILE] [--first N] [--last N] [--time utc|local|unix]", [&] {
                 binaryStandardOutput();
                 return runBlocks(blocks, stdout);
             }});
    }

    TableOptions csv;
    {
        CLI::App* sub = app.add_subcommand("csv", "the data words as CSV, N words a row");
        addFile(sub, csv.file);
        sub->add_option("--columns", csv.columns, "data words a row, 1..250 (default 3)")
            ->transform(COUNT)
            ->check(CLI::Range(1u, static_cast<unsigned>(DATA_WORDS)));
        addRange(sub, csv.range);
        addTime(sub, csv.time);
        commands.push_back({sub,
                            "blocktool csv [FILE] [--columns N] [--first N] [--last N] "
                            "[--time utc|local|unix]",
                            [&] {
                                binaryStandardOutput();
                                return runCsv(csv, stdout);
                            }});
    }

    PlotOptions plot;
    {
        CLI::App* sub =
            app.add_subcommand("plot", "an SVG picture of the data, gaps and overruns marked");
        addFile(sub, plot.file);
        sub->add_option("-o,--output", plot.output, "SVG file to write; - for standard output")
            ->required();
        sub->add_option("--columns", plot.columns, "data words a sample time, 1..250 (default 3)")
            ->transform(COUNT)
            ->check(CLI::Range(1u, static_cast<unsigned>(DATA_WORDS)));
        addRange(sub, plot.range);
        sub->add_option("--width", plot.width, "picture width in pixels, 200..10000 (default 1200)")
            ->transform(COUNT)
            ->check(CLI::Range(200u, 10000u));
        sub->add_option("--height", plot.height,
                        "picture height in pixels, 200..10000 (default 600)")
            ->transform(COUNT)
            ->check(CLI::Range(200u, 10000u));
        sub->add_option("--title", plot.title,
                        "title (default: the file name and the time of its first and last block)");
        commands.push_back({sub,
                            "blocktool plot [FILE] -o OUT.svg [--columns N] [--first N] "
                            "[--last N] [--width PX] [--height PX] [--title TEXT]",
                            [&] {
                                if (plot.output == "-") {
                                    binaryStandardOutput();
                                }
                                return runPlot(plot, stdout);
                            }});
    }

    CaptureOptions capture;
    {
        CLI::App* sub =
            app.add_subcommand("capture", "record a serial port's byte stream to a file");
        sub->add_option("PORT", capture.port, "serial port: /dev/ttyUSB0, COM5")->required();
        sub->add_option("-o,--output", capture.file, "file to write; - for standard output")
            ->default_str(DEFAULT_FILE);
        sub->add_option("--seconds", capture.seconds, "stop after N seconds")
            ->transform(COUNT)
            ->check(CLI::Range(1u, 4294967295u));
        sub->add_option("--bytes", capture.bytes, "stop after N bytes")
            ->transform(COUNT)
            ->check(CLI::Range(std::uint64_t{1}, UINT64_MAX));
        sub->add_option("--pulse-dtr", capture.pulseDtrMs, "raise DTR for MS milliseconds first")
            ->transform(COUNT);
        sub->add_flag("--force", capture.force, "replace FILE if it exists");
        commands.push_back({sub,
                            "blocktool capture PORT [-o FILE] [--seconds N] [--bytes N] "
                            "[--pulse-dtr MS] [--force]",
                            [&] { return runCapture(capture, stderr); }});
    }

#ifdef BLOCKTOOL_VIEW
    const ViewCommand view = addViewCommand(app, capture);
    commands.push_back({view.app, view.synopsis, view.run});
#endif

    PortsOptions ports;
    {
        CLI::App* sub = app.add_subcommand("ports", "list the serial ports of this machine");
        sub->add_flag("--json", ports.json, "print one JSON array");
        commands.push_back(
            {sub, "blocktool ports [--json]", [&] { return runPorts(ports, stdout, stderr); }});
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const char* synopsis = ROOT_SYNOPSIS;
        for (const Subcommand& c : commands) {
            if (c.app->parsed()) {
                synopsis = c.synopsis;
            }
        }
        std::string message = e.what();
        if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
            message = std::string("'") + argv[1] + "' is not a blocktool subcommand";
        }
        return usageError(synopsis, message);
    }

    // Checks that need more than one option.
    for (const Subcommand& c : commands) {
        if (!c.app->parsed()) {
            continue;
        }
        for (const BlockRange* r : {&blocks.range, &csv.range, &plot.range}) {
            if (r->last && r->first > *r->last) {
                return usageError(c.synopsis, "--first " + std::to_string(r->first) +
                                                  " is greater than --last " +
                                                  std::to_string(*r->last));
            }
        }
        return c.run();
    }
    return usageError(ROOT_SYNOPSIS, "no subcommand given");
}
