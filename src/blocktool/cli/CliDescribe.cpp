/*
 * Sets up the subcommand that shows a recording's description or writes a new one beside it. Which
 * of the two happens depends on --init, and combinations that make no sense are refused after
 * parsing, before runDescribe is called.
 */
#include <memory>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"
#include "OptionLimits.h"
#include "Recording.h"
#include "SampleBlock.h"

Subcommand addDescribeCommand(CLI::App& root) {
    auto options = std::make_shared<DescribeOptions>();
    CLI::App* sub = root.add_subcommand(
        "describe", "the series' names, units and calibration in force, or a skeleton to fill in");
    addFile(sub, options->file);
    sub->add_flag("--init", options->init,
                  "write a commented description beside the recording (RUN.toml for RUN.bin)");
    // The default named in the help is not filled in here; the field stays unset, so the run step
    // can tell whether the option was typed.
    sub->add_option("--columns", options->columns,
                    "with --init: the series it describes, " +
                        between(limits::COLUMNS_MIN, DATA_WORDS) +
                        " (default: those of the description in force, else " +
                        std::to_string(limits::COLUMNS) + ")")
        ->transform(wholeNumber(limits::COLUMNS_MIN, DATA_WORDS))
        ->option_text("N");
    sub->add_flag("--force", options->force, "with --init: replace a description that exists");
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, synopsis] {
                // Without --init nothing is written, so these two options are refused and not
                // silently ignored.
                if (!options->init && (options->columns || options->force)) {
                    return usageError(synopsis, "--columns and --force go with --init");
                }
                // Plain describe still accepts standard input; only writing needs a path to put
                // the file beside.
                if (options->init && options->file == STDIN_NAME) {
                    return usageError(synopsis,
                                      "standard input has no folder to write a description to");
                }
                return runDescribe(*options, stdout);
            }};
}
