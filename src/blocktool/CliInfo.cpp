/*
 * Registers the info subcommand; its options are shared with the returned lambda, because parsing
 * fills them in and the command runs after this function has returned.
 */
#include <memory>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"

Subcommand addInfoCommand(CLI::App& root) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* sub = root.add_subcommand("info", "integrity report: sizes, times, gaps, overruns");
    addFile(sub, options->file);
    sub->add_flag("--json", options->json, "print one JSON object instead of the text report");
    sub->add_flag("--check", options->check, "exit with status 3 when the recording is not whole");
    return {sub, cli::synopsis(*sub), [options] { return runInfo(*options, stdout); }};
}
