// The command lines of histogram and xy.
#include <memory>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"
#include "FileIo.h"
#include "Histogram.h"
#include "Measure.h"
#include "SampleBlock.h"
#include "Status.h"
#include "XyGrid.h"

namespace {

// The parser can only hold the series below DATA_WORDS, the limit for any layout. Whether it fits
// the chosen --columns is left to checkSeries, since --columns may come later on the line.
void addSeries(CLI::App* sub, const char* name, unsigned& column, const char* what) {
    sub->add_option(name, column, std::string(what) + ", 0-based, below --columns (required)")
        ->required()
        ->transform(wholeNumber(0, DATA_WORDS - 1))
        ->option_text("S");
}

int checkSeries(unsigned columns, unsigned column, const std::string& option,
                const std::string& synopsis) {
    // An empty result means the series fits. Otherwise the option's name is put before the reason,
    // so that xy's message tells --x from --y.
    if (const auto reason = checkColumn(columns, column)) {
        return usageError(synopsis, option + ": " + *reason);
    }
    return STATUS_OK;
}

}  // namespace

Subcommand addHistogramCommand(CLI::App& root) {
    // Shared with the closure below, because CLI11 writes into these fields during the parse and
    // the closure reads them afterwards.
    auto options = std::make_shared<HistogramOptions>();
    CLI::App* sub = root.add_subcommand(
        "histogram", "the exact histogram of one series as CSV lo,hi,count (numpy's bins)");
    addFile(sub, options->file);
    addSeries(sub, "--column", options->column, "the series");
    addSeriesColumns(sub, options->columns);
    sub->add_option("--bins", options->bins,
                    "bins of equal width, " + between(1, HISTOGRAM_BINS_MAX) + " (default " +
                        std::to_string(HISTOGRAM_BINS_DEFAULT) + ")")
        ->transform(wholeNumber(1, HISTOGRAM_BINS_MAX))
        ->option_text("N");
    // The range is kept as typed and turned into numbers only in the run step, so an option left
    // out can be told by its empty text.
    auto text = std::make_shared<std::string>();
    sub->add_option("--range", *text,
                    "the bins' outer edges, LO..HI (default: the least to the greatest value)")
        ->check(CLI::Validator(
            [](std::string& t) {
                // Parsed here only to refuse a malformed range while the command line is read; the
                // result is thrown away and the text stays unchanged.
                ValueRange r;
                const auto reason = parseValueRange(t, r);
                return reason ? *reason : std::string();
            },
            std::string()))
        ->option_text("LO..HI");
    addRange(sub, options->range);
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, text, synopsis] {
                if (const int status = checkRange(options->range, synopsis)) {
                    return status;
                }
                // Follows the block range check, so when both are wrong only the range is
                // reported. A case for this check is --column 5 with --columns 3: each number is
                // valid alone, but not together.
                if (const int status =
                        checkSeries(options->columns, options->column, "--column", synopsis)) {
                    return status;
                }
                if (!text->empty()) {
                    ValueRange r;
                    // The result needs no test, since the same text already passed this parser in
                    // the option's check. Without --range the field stays unset, and the bins run
                    // from the least to the greatest value.
                    parseValueRange(*text, r);
                    options->valueRange = r;
                }
                io::setBinary(stdout);
                return runHistogram(*options, stdout);
            }};
}

Subcommand addXyCommand(CLI::App& root) {
    auto options = std::make_shared<XyOptions>();
    CLI::App* sub = root.add_subcommand(
        "xy", "an SVG density picture of one series against another, every sample counted");
    addFile(sub, options->file);
    addSeries(sub, "--x", options->x, "the series along x");
    addSeries(sub, "--y", options->y, "the series along y");
    addSeriesColumns(sub, options->columns);
    sub->add_option("-o,--output", options->output,
                    "SVG file to write (required); - writes standard output")
        ->required()
        ->option_text("OUT.svg");
    addRange(sub, options->range);
    // The default in the help is read from a fresh XyOptions, so it follows the struct if the
    // value there changes.
    sub->add_option("--width", options->width,
                    "cells of the grid along x, " + between(1, XY_SIZE_MAX) + " (default " +
                        std::to_string(XyOptions{}.width) + ")")
        ->transform(wholeNumber(1, XY_SIZE_MAX))
        ->option_text("W");
    sub->add_option("--height", options->height,
                    "cells of the grid along y, " + between(1, XY_SIZE_MAX) + " (default " +
                        std::to_string(XyOptions{}.height) + ")")
        ->transform(wholeNumber(1, XY_SIZE_MAX))
        ->option_text("H");
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, synopsis] {
                if (const int status = checkRange(options->range, synopsis)) {
                    return status;
                }
                // The two series are checked one after the other, and the first refusal ends the
                // run, so one usage error is printed at most. Nothing stops both options from
                // naming the same series.
                if (const int status = checkSeries(options->columns, options->x, "--x", synopsis)) {
                    return status;
                }
                if (const int status = checkSeries(options->columns, options->y, "--y", synopsis)) {
                    return status;
                }
                // Only a picture sent to standard output needs the stream switched; with a file
                // name its mode is left alone. The stream is passed to runXy in both cases.
                if (options->output == "-") {
                    io::setBinary(stdout);
                }
                return runXy(*options, stdout);
            }};
}
