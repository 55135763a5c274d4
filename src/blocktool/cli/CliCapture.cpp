/*
 * Turns the capture command line into a CaptureOptions and hands it to runCapture, with messages
 * going to standard error. The parser writes straight into a shared options object, which the
 * returned closure keeps alive until the run. Limits left out stay empty optionals, which the
 * capture reads as no limit. The viewer is linked in only as a callback, set just before the run.
 */
#include <cstdint>
#include <memory>

#include "Capture.h"
#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"
#include "ViewCommand.h"

Subcommand addCaptureCommand(CLI::App& root) {
    auto options = std::make_shared<CaptureOptions>();
    CLI::App* sub = root.add_subcommand("capture", "record a serial port's byte stream to a file");
    sub->add_option("PORT", options->port,
                    "serial port to read, such as /dev/ttyUSB0 or COM5 (required)")
        ->required()
        ->option_text("");
    sub->add_option(
           "-o,--output", options->file,
           std::string("file to write (default ") + DEFAULT_FILE + "); - writes standard output")
        ->option_text("FILE");
    sub->add_option("--seconds", options->seconds,
                    "stop after N seconds, " + between(1, UINT32_MAX) + " (default: no time limit)")
        ->transform(wholeNumber(1, UINT32_MAX))
        ->option_text("N");
    // Zero is refused here, as for --seconds, so a limit that is present is at least 1.
    sub->add_option("--bytes", options->bytes,
                    "stop after N bytes, " + between(1, UINT64_MAX) + " (default: no byte limit)")
        ->transform(wholeNumber(1, UINT64_MAX))
        ->option_text("N");
    // Zero is allowed and differs from leaving the option out: the optional then holds 0, and the
    // capture still calls the pulse.
    sub->add_option("--pulse-dtr", options->pulseDtrMs,
                    "raise DTR for MS milliseconds, " + between(0, UINT32_MAX) +
                        ", before reading (default: no pulse)")
        ->transform(wholeNumber(0, UINT32_MAX))
        ->option_text("MS");
    sub->add_flag("--force", options->force, "replace the output file (-o) if it exists");
    // Taken in a build without the viewer too, to say why it is not there.
    auto view = std::make_shared<bool>(false);
    // The flag goes to its own bool, since the options hold a callback and not a switch.
    sub->add_flag("--view", *view,
                  viewMissing()
                      ? "not in this build of blocktool"
                      : "watch the file in the browser as it is written (as blocktool view "
                        "--follow does)");
    // Taken from the parser after its last option is added.
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, view, synopsis] {
                if (*view) {
                    if (viewMissing()) {
                        return usageError(synopsis, std::string("--view: ") + viewMissing());
                    }
                    // Combining this with output to "-" is refused later, in runCapture, before
                    // any file is made.
                    options->startViewer = startCaptureViewer;
                }
                return runCapture(*options, stderr);
            }};
}
