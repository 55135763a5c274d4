#include "Cli.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "CliCommon.h"
#include "CliHelp.h"
#include "FileIo.h"
#include "Status.h"
#include "Version.h"

namespace {

// The subcommands in the order help lists them. `view` is there in a build without the viewer
// too, to say so (ViewMissing.cpp).
constexpr SubcommandAdder SUBCOMMANDS[] = {
    addInfoCommand,    addBlocksCommand,    addCsvCommand,      addStatsCommand, addSpectrumCommand,
    addFindCommand,    addHistogramCommand, addXyCommand,       addPlotCommand,  addViewCommand,
    addCaptureCommand, addPortsCommand,     addDescribeCommand, addNotesCommand, addNoteCommand};

}  // namespace

int runBlocktool(int argc, const char* const* argv) {
    // A file-size limit then fails a write, which every subcommand reports, instead of killing.
    io::failWritesPastSizeLimit();
    CLI::App app("Reads data logger recordings: integrity report, tables, CSV, plots and capture.",
                 "blocktool");
    cli::setHelp(app, std::string("blocktool ") + blockdump::VERSION);
    // Options start with - or -- on every platform, so "/path" stays a file name on Windows too.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough(false);

    std::vector<Subcommand> commands;
    for (const SubcommandAdder add : SUBCOMMANDS) {
        commands.push_back(add(app));
    }
    // After the subcommands, which would inherit it.
    app.footer("Run 'blocktool SUBCOMMAND --help' for the options of one subcommand.\n");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::string synopsis = ROOT_SYNOPSIS;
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

    for (const Subcommand& c : commands) {
        if (c.app->parsed()) {
            return c.run();
        }
    }
    return usageError(ROOT_SYNOPSIS, "no subcommand given");
}
