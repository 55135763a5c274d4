/*
 * Registers the subcommand that draws a recording as an SVG and returns it with its synopsis and
 * its action. The action checks the range, lets the description supply the column count, prepares
 * standard output if the picture goes there, and calls runPlot. A failure in either check returns
 * before runPlot is reached, so no picture is started.
 */
#include <memory>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"
#include "FileIo.h"
#include "OptionLimits.h"
#include "SampleBlock.h"
#include "Status.h"

Subcommand addPlotCommand(CLI::App& root) {
    auto options = std::make_shared<PlotOptions>();
    CLI::App* sub =
        root.add_subcommand("plot", "an SVG picture of the data, gaps and overruns marked");
    addFile(sub, options->file);
    sub->add_option("-o,--output", options->output,
                    "SVG file to write (required); - writes standard output")
        ->required()
        ->option_text("OUT.svg");
    addSeriesColumns(sub, options->columns, true);
    addRange(sub, options->range);
    const std::string sizes = between(limits::PLOT_SIZE_MIN, limits::PLOT_SIZE_MAX);
    sub->add_option("--width", options->width,
                    "picture width in pixels, " + sizes + " (default " +
                        std::to_string(limits::PLOT_WIDTH) + ")")
        ->transform(wholeNumber(limits::PLOT_SIZE_MIN, limits::PLOT_SIZE_MAX))
        ->option_text("PX");
    sub->add_option("--height", options->height,
                    "picture height in pixels, " + sizes + " (default " +
                        std::to_string(limits::PLOT_HEIGHT) + ")")
        ->transform(wholeNumber(limits::PLOT_SIZE_MIN, limits::PLOT_SIZE_MAX))
        ->option_text("PX");
    sub->add_option("--title", options->title,
                    "title (default: the file name and the times of its first and last block)")
        ->option_text("TEXT");
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, sub, synopsis] {
                // The range is judged before takeDescription is called, so a usage error in it is
                // reported first.
                if (const int status = checkRange(options->range, synopsis)) {
                    return status;
                }
                // This object stays local: what runPlot gets from the step is options->columns,
                // which takeDescription receives by reference.
                Description description;
                if (!takeDescription(sub, options->file, options->columns, description)) {
                    return STATUS_FAILED;
                }
                // Standard output changes mode only when it carries the picture; with a file name
                // it is left as it is.
                if (options->output == "-") {
                    io::setBinary(stdout);
                }
                return runPlot(*options, stdout);
            }};
}
