/*
 * Defines the view subcommand and starts the viewer, either for that subcommand or beside a
 * capture. addViewCommand binds its options to shared objects that CLI11 fills while parsing; the
 * callback it returns reads them afterwards and calls runView. Both ways of starting hand the
 * viewer a set of closures from exportsFor, which run the info, CSV and plot commands on one file
 * and write to the stream given at each call.
 */
#include "ViewCommand.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"
#include "SampleBlock.h"
#include "Status.h"
#include "View.h"

namespace {

// The page's answers from the subcommands themselves, on the viewer's FILE.
ViewExports exportsFor(const std::string& file) {
    ViewExports e;
    // The closures hold their own copy of the file name, because they are called after this
    // function has returned.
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
        o.output = "-";
        o.range.first = first;
        o.range.last = last;
        o.columns = columns;
        o.width = width;
        o.height = height;
        return runPlot(o, out);
    };
    // Builds a new set for another file and leaves this one as it is. The recursion takes place
    // only when forFile is called, so building one set ends here.
    e.forFile = [](const std::string& other) { return exportsFor(other); };
    return e;
}

}  // namespace

const char* viewMissing() {
    return nullptr;
}

// The shared_ptr<void> hides the viewer's type from the caller, yet still runs BackgroundViewer's
// destructor when the last copy is dropped, because make_shared records how to destroy it.
std::shared_ptr<void> startCaptureViewer(const std::string& file) {
    ViewOptions o;
    o.file = file;
    o.follow = true;
    return std::make_shared<BackgroundViewer>(o, exportsFor(file), stdout, stderr);
}

Subcommand addViewCommand(CLI::App& root) {
    // CLI11 keeps references to these fields and writes to them during parsing, after this
    // function has returned. The returned callback shares ownership, so it has to be kept until
    // parsing is done.
    auto options = std::make_shared<ViewOptions>();
    options->file = DEFAULT_FILE;
    CLI::App* sub = root.add_subcommand(
        "view", "explore the recording in the browser: zoom, pan, read values, follow");
    sub->add_option("FILE", options->files,
                    std::string("recording to read (default ") + DEFAULT_FILE +
                        "); a file, since the view reads it again: - is refused. Several "
                        "FILEs, or a folder (its .bin files): a list to open each from")
        ->check([](const std::string& name) {
            return name == "-" ? std::string("view needs a file it can read again, not -")
                               : std::string();
        })
        ->option_text("");
    addSeriesColumns(sub, options->columns);
    sub->add_flag("--follow", options->follow, "the file grows: show new blocks as they arrive");
    sub->add_option("--port", options->port,
                    "TCP port, " + between(0, UINT16_MAX) + " (default 0: any free port)")
        ->transform(wholeNumber(0, UINT16_MAX))
        ->option_text("N");
    sub->add_option("--bind", options->bind, "address to listen on (default 127.0.0.1)")
        ->check([](const std::string& address) {
            // An empty address would listen on every interface and print a URL without a host.
            return address.empty() ? std::string("--bind needs an address, not an empty text")
                                   : std::string();
        })
        ->option_text("ADDR");
    // Giving a flag sets its bool to true, so the negative option needs one of its own, inverted
    // in the callback.
    auto noOpen = std::make_shared<bool>(false);
    sub->add_flag("--no-open", *noOpen, "do not start the system's browser");
    // The synopsis is made from the options added so far, so this stays after the last of them.
    return {sub, cli::synopsis(*sub), [options, noOpen] {
                ViewOptions o = *options;
                o.open = !*noOpen;
                // A single name, which may be a folder, moves into file, and the exports are then
                // built for it. With no name or several, file keeps DEFAULT_FILE, and several are
                // passed on in files.
                if (o.files.size() == 1) {
                    o.file = o.files.front();
                }
                return runView(o, exportsFor(o.file), stdout, stderr);
            }};
}
