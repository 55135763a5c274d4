/*
 * Registers the two subcommands that print a recording as CSV, one with a row per block and one
 * with the data words. Both bind their options to a shared TableOptions and return a closure that
 * checks the range, switches standard output to binary and then runs the export. The data export
 * also loads the description in between, unless raw counts are asked for.
 */
#include <memory>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"
#include "FileIo.h"
#include "OptionLimits.h"
#include "SampleBlock.h"
#include "Status.h"

Subcommand addBlocksCommand(CLI::App& root) {
    auto options = std::make_shared<TableOptions>();
    CLI::App* sub = root.add_subcommand("blocks", "one CSV row per block: header and interval");
    addFile(sub, options->file);
    addRange(sub, options->range);
    addTime(sub, options->time);
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, synopsis] {
                // A non-zero status is a usage error already printed, so it is returned before any
                // row is written.
                if (const int status = checkRange(options->range, synopsis)) {
                    return status;
                }
                io::setBinary(stdout);
                return runBlocks(*options, stdout);
            }};
}

Subcommand addCsvCommand(CLI::App& root) {
    auto options = std::make_shared<TableOptions>();
    CLI::App* sub = root.add_subcommand("csv", "the data words as CSV, N words a row");
    addFile(sub, options->file);
    sub->add_option("--columns", options->columns,
                    "data words a row, " + between(limits::COLUMNS_MIN, DATA_WORDS) +
                        " (default the description's columns, else " +
                        std::to_string(limits::COLUMNS) + ")")
        ->transform(wholeNumber(limits::COLUMNS_MIN, DATA_WORDS))
        ->option_text("N");
    addRange(sub, options->range);
    addTime(sub, options->time);
    auto raw = std::make_shared<bool>(false);
    sub->add_flag("--raw", *raw, "the raw counts under v0, v1, ...: no description is read");
    const std::string synopsis = cli::synopsis(*sub);
    // Keeps the parser pointer as well, because takeDescription asks it whether --columns was
    // typed; the root app must therefore still exist at the run.
    return {sub, synopsis, [options, raw, sub, synopsis] {
                if (const int status = checkRange(options->range, synopsis)) {
                    return status;
                }
                // With --raw the short circuit skips the read, so even a broken description cannot
                // stop the export, and the columns stay as typed or at their default.
                if (!*raw &&
                    !takeDescription(sub, options->file, options->columns, options->description)) {
                    // The reason is already on standard error, and a broken description is a
                    // failed run and not a usage error, so no synopsis is printed.
                    return STATUS_FAILED;
                }
                io::setBinary(stdout);
                return runCsv(*options, stdout);
            }};
}
