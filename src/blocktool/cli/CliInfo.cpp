/*
 * Registers a subcommand on the root app and returns it with its synopsis and an action for the
 * caller to run once the command line is parsed. The parser fills objects held by shared pointers,
 * and the action copies those pointers, so the values outlive this function. Limits on a single
 * value are attached to its option; rules that join several arguments are tested in the action,
 * which then calls runInfo.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"
#include "Recording.h"

namespace {

// More threads than this gain nothing on any disk.
constexpr unsigned JOBS_MAX = 256;

}  // namespace

Subcommand addInfoCommand(CLI::App& root) {
    auto options = std::make_shared<InfoOptions>();
    auto files = std::make_shared<std::vector<std::string>>();
    CLI::App* sub = root.add_subcommand("info", "integrity report: sizes, times, gaps, overruns");
    sub->add_option("FILE", *files,
                    std::string("recordings to read (default ") + DEFAULT_FILE +
                        "), one a line when there are two or more; - reads standard input")
        ->option_text("");
    sub->add_flag("--json", options->json,
                  "print one JSON object instead of the text report, an array of them for two "
                  "or more files");
    sub->add_flag("--check", options->check, "exit with status 3 when a recording is not whole");
    addTime(sub, options->time, "form of the text's times");
    sub->add_option("--jobs", options->jobs,
                    "recordings read at once, " + between(1, JOBS_MAX) +
                        " (default: one for each processor, at most 8)")
        ->transform(wholeNumber(1, JOBS_MAX))
        ->option_text("N");
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, files, sub, synopsis] {
                // One "-" among other files is accepted; "info - a -" counts two and is refused,
                // because the first reading would leave nothing for the second.
                if (std::count(files->begin(), files->end(), std::string(STDIN_NAME)) > 1) {
                    return usageError(synopsis, "standard input (-) can be read once only");
                }
                // count() tells whether --time was typed, whatever its value, so spelling out the
                // default next to --json is refused too.
                if (options->json && sub->get_option("--time")->count() > 0) {
                    return usageError(synopsis, "--time shapes the text; --json's times are UTC");
                }
                // One name goes to options->file and two or more go to options->files. With none,
                // both keep the values InfoOptions gave them.
                if (files->size() == 1) {
                    options->file = files->front();
                } else if (files->size() >= 2) {
                    options->files = *files;
                }
                return runInfo(*options, stdout);
            }};
}
