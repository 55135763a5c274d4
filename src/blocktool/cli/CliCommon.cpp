/*
 * Supplies the pieces that several subcommands put on their parsers, and the checks they run once
 * parsing is over. The add functions bind an option to a caller's variable by reference, so that
 * variable must live until the command line is parsed. Checks that involve two options wait for
 * the run step, because options may come in any order. Usage errors go through one function, which
 * gives them the same form and status.
 */
#include "CliCommon.h"

#include <cstdio>
#include <optional>

#include "CliNumber.h"
#include "Commands.h"
#include "OptionLimits.h"
#include "SampleBlock.h"
#include "Status.h"

CLI::Validator wholeNumber(std::uint64_t min, std::uint64_t max) {
    return cli::decimalIn(min, max, min == 0 ? "a whole number (0 or more)" : "a whole number");
}

std::string between(std::uint64_t min, std::uint64_t max) {
    return std::to_string(min) + " to " + std::to_string(max);
}

// Registers no default value; without FILE the string keeps what the caller's options were
// initialised with.
void addFile(CLI::App* app, std::string& file) {
    app->add_option(
           "FILE", file,
           std::string("recording to read (default ") + DEFAULT_FILE + "); - reads standard input")
        ->option_text("");
}

void addRange(CLI::App* app, BlockRange& range) {
    const CLI::Validator blockNumber = cli::decimalIn(0, UINT64_MAX, "a block number (0 or more)");
    app->add_option("--first", range.first,
                    "number of the first block to include: a block number, 0-based, not a "
                    "count (default 0)")
        ->transform(blockNumber)
        ->option_text("N");
    app->add_option("--last", range.last,
                    "number of the last block to include, inclusive: a block number, 0-based, "
                    "not a count (default: the last block)")
        ->transform(blockNumber)
        ->option_text("N");
}

// The help shows MODE and the three names, while the variable receives the number the validator
// puts in their place.
void addTime(CLI::App* app, TimeMode& time, const std::string& what) {
    // The name becomes the enumeration's number, which is what CLI11 stores into an enum.
    app->add_option("--time", time, what + ": utc (the default), local or unix")
        ->transform(CLI::Validator(
            [](std::string& text) {
                const std::optional<TimeMode> mode = parseTimeMode(text);
                if (!mode) {
                    return text + " not in {utc,local,unix}";
                }
                // Replacing the text in place works because a transform's edit is what CLI11 goes
                // on to convert.
                text = std::to_string(static_cast<int>(*mode));
                return std::string();
            },
            std::string()))
        ->option_text("MODE");
}

void addSeriesColumns(CLI::App* app, unsigned& columns, bool described) {
    app->add_option("--columns", columns,
                    "data words a sample time, one series each, " +
                        between(limits::COLUMNS_MIN, DATA_WORDS) + " (default " +
                        (described ? "the description's columns, else " : "") +
                        std::to_string(limits::COLUMNS) + ")")
        ->transform(wholeNumber(limits::COLUMNS_MIN, DATA_WORDS))
        ->option_text("N");
}

bool takeDescription(CLI::App* app, const std::string& file, unsigned& columns,
                     Description& description) {
    // On failure `columns` is left untouched, and the caller is expected to stop.
    if (!readDescription(file, description)) {
        return false;
    }
    // The app must already have --columns registered, since CLI11 throws for an unknown option
    // name. The count tells a typed --columns 3 from a default of 3; only a typed value is passed
    // on as the user's choice.
    const CLI::Option* option = app->get_option("--columns");
    columns = columnsInForce(description,
                             option->count() > 0 ? std::optional<unsigned>(columns) : std::nullopt);
    return true;
}

int usageError(const std::string& synopsis, const std::string& message) {
    std::fprintf(stderr, "blocktool: %s\nusage: %s\n", message.c_str(), synopsis.c_str());
    return STATUS_USAGE;
}

int checkRange(const BlockRange& range, const std::string& synopsis) {
    // Both ends are inclusive, so --first 5 --last 5 passes as one block and --first 5 --last 4 is
    // refused. Without --last the range is open and nothing is compared.
    if (range.last && range.first > *range.last) {
        return usageError(synopsis, "--first " + std::to_string(range.first) +
                                        " is greater than --last " + std::to_string(*range.last));
    }
    return STATUS_OK;
}
