/*
 * Builds the command line that serves a recording to the browser, either alone or beside a running
 * capture. Parsed options end up in a ViewOptions, which goes to the viewer together with a set of
 * export callbacks tied to the same file. Those callbacks call the same run functions as the info,
 * csv and plot subcommands. A capture instead gets a background viewer in follow mode, held
 * through an opaque handle.
 */
#include "ViewCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

#include "Capture.h"
#include "Commands.h"
#include "SampleBlock.h"
#include "Status.h"
#include "ViewServer.h"

namespace {

// Plain decimal digits, leading zeros dropped (CLI11 would read "010" as octal).
const CLI::Validator PLAIN_NUMBER(
    [](std::string& text) {
        // CLI11 takes a non-empty return as the refusal and an empty one as success, so the text
        // is edited only after this test passes.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
            return "expects a whole number, not '" + text + "'";
        }
        // At least one digit is kept: "010" becomes "10", while "000" finds no other digit, so
        // size - 1 = 2 characters go and "0" remains.
        text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
        return std::string();
    },
    "N");

// The page's answers from the subcommands themselves, on the viewer's FILE.
ViewExports exportsFor(const std::string& file) {
    ViewExports e;
    // Each callback holds its own copy of the name, so it stays valid after exportsFor returns.
    e.info = [file](std::FILE* out) {
        InfoOptions o;
        o.file = file;
        o.json = true;
        return runInfo(o, out);
    };
    e.csv = [file](std::uint64_t first, std::uint64_t last, unsigned columns, std::FILE* out) {
        TableOptions o;
        o.file = file;
        o.range.first = first;
        o.range.last = last;
        o.columns = columns;
        return runCsv(o, out);
    };
    e.plot = [file](std::uint64_t first, std::uint64_t last, unsigned columns, unsigned width,
                    unsigned height, std::FILE* out) {
        PlotOptions o;
        o.file = file;
        // "-" stands for standard output as a plot's target; the stream to write is passed
        // separately as `out`.
        o.output = "-";
        o.range.first = first;
        o.range.last = last;
        o.columns = columns;
        o.width = width;
        o.height = height;
        return runPlot(o, out);
    };
    return e;
}

}  // namespace

std::shared_ptr<void> startCaptureViewer(const std::string& file) {
    ViewOptions o;
    o.file = file;
    o.follow = true;
    // The shared_ptr remembers how to destroy a BackgroundViewer even as shared_ptr<void>, so
    // dropping the last handle runs its destructor.
    return std::make_shared<BackgroundViewer>(o, exportsFor(file), stdout, stderr);
}

ViewCommand addViewCommand(CLI::App& app, CaptureOptions& capture) {
    auto options = std::make_shared<ViewOptions>();
    options->file = DEFAULT_FILE;
    CLI::App* sub = app.add_subcommand(
        "view", "explore the recording in the browser: zoom, pan, read values, follow");
    sub->add_option("FILE", options->file, "recording to read (a file: - is refused)")
        ->default_str(DEFAULT_FILE)
        ->check([](const std::string& name) {
            return name == "-" ? std::string("view needs a file it can read again, not -")
                               : std::string();
        });
    // The transform strips leading zeros before the range check converts the number, so "010" is
    // checked as 10.
    sub->add_option("--columns", options->columns, "data words a sample time, 1..250 (default 3)")
        ->transform(PLAIN_NUMBER)
        ->check(CLI::Range(1u, static_cast<unsigned>(DATA_WORDS)));
    sub->add_flag("--follow", options->follow, "the file grows: show new blocks as they arrive");
    sub->add_option("--port", options->port, "TCP port, 0..65535 (default 0: any free port)")
        ->transform(PLAIN_NUMBER)
        ->check(CLI::Range(0u, 65535u));
    sub->add_option("--bind", options->bind, "address to listen on (default 127.0.0.1)");
    auto noOpen = std::make_shared<bool>(false);
    sub->add_flag("--no-open", *noOpen, "do not start the system's browser");

    if (CLI::App* cap = app.get_subcommand_ptr("capture").get()) {
        cap->add_flag_callback(
            "--view",
            [&capture] {
                // Parsing only stores the starter; runCapture calls it once the port has attached.
                // `capture` is held by reference and must outlive the parse.
                capture.startViewer = [](const std::string& file) {
                    return startCaptureViewer(file);
                };
            },
            "watch the file in the browser as it is written (blocktool view --follow)");
    }

    return {sub,
            "blocktool view [FILE] [--columns N] [--follow] [--port N] [--bind ADDR] [--no-open]",
            [options, noOpen] {
                // Runs after parsing, so the copy and the exports built from o.file see the FILE
                // typed and not the default set above.
                ViewOptions o = *options;
                o.open = !*noOpen;
                return runView(o, exportsFor(o.file), stdout, stderr);
            }};
}
