/*
 * Builds three subcommands that measure a range of one recording: a table per series, a spectrum
 * of one series, and the level crossings of one series. addMeasureCommand registers the options
 * they share, and a callback slips a subcommand's own options in between. After parsing, the
 * action runs checkMeasure, which may still fill in the column count, and then hands the options
 * to the matching run function. Stats and spectrum return checkMeasure's status as it is, while
 * find turns a failure into FIND_FAILED.
 */
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"
#include "FileIo.h"
#include "MeasureRange.h"
#include "OptionLimits.h"
#include "SampleBlock.h"
#include "Spectrum.h"
#include "Status.h"

namespace {

// The limit here is the widest layout possible. The real one depends on the column count, which
// may come from a description, so checkMeasure compares the two after parsing.
void addColumn(CLI::App* sub, unsigned& column) {
    sub->add_option("--column", column, "the series, 0-based, below --columns (required)")
        ->required()
        ->transform(wholeNumber(0, DATA_WORDS - 1))
        ->option_text("S");
}

// A finite decimal number, as typed ("2047", "-1.5", "1e3").
CLI::Validator level() {
    return CLI::Validator(
        [](std::string& text) {
            double v = 0;
            // from_chars ignores the locale and takes neither leading spaces nor a plus sign. It
            // stops at the first character that does not fit, so "1.5x" is caught by the pointer
            // test, and "1e999" by the error code. It does read "inf" and "nan", which is why
            // isfinite is asked as well.
            const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
                !std::isfinite(v)) {
                return "expects a number, not '" + text + "'";
            }
            // To CLI11 an empty string means the value is accepted; other text is the error
            // message.
            return std::string();
        },
        std::string());
}

// spectrum's --size N, checked as the measurement checks it.
void addSize(CLI::App* sub, unsigned& size) {
    // The range alone would let through numbers that lie between two powers of two, so a second
    // validator puts the value to checkSpectrumSize.
    sub->add_option("--size", size,
                    "samples a segment, a power of two from " + std::to_string(SPECTRUM_SIZE_MIN) +
                        " to " + std::to_string(SPECTRUM_SIZE_MAX) + " (default " +
                        std::to_string(SPECTRUM_SIZE_DEFAULT) + ")")
        ->transform(wholeNumber(SPECTRUM_SIZE_MIN, SPECTRUM_SIZE_MAX))
        ->check(CLI::Validator(
            [](std::string& text) {
                std::uint64_t n = 0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
                // Text that does not parse gets no complaint from this validator, which judges the
                // size alone; the form of the number is wholeNumber's part.
                const auto reason = r.ec == std::errc() ? checkSpectrumSize(n) : std::nullopt;
                return reason ? *reason : std::string();
            },
            std::string()))
        ->option_text("N");
}

// find's --above X or --below X, one of them.
void addLevels(CLI::App* sub, std::optional<double>& above, std::optional<double>& below) {
    CLI::Option* up =
        sub->add_option("--above", above, "the samples that rise from at most X to above it")
            ->check(level())
            ->option_text("X");
    CLI::Option* down =
        sub->add_option("--below", below, "the samples that fall from at least X to below it")
            ->check(level())
            ->option_text("X");
    // Typing both is a parse error. Typing neither passes the parser and is caught in find's
    // action.
    up->excludes(down);
}

// What the measuring subcommands' command lines share, in the order their synopses show it:
// FILE, --column S where the measurement is of one series, --columns N, the measurement's own
// options (`own`), --first N and --last N. Its output's options follow.
CLI::App* addMeasureCommand(CLI::App& root, const std::string& name, const std::string& description,
                            MeasureOptions& options, unsigned* column,
                            const std::function<void(CLI::App*)>& own = {}) {
    CLI::App* sub = root.add_subcommand(name, description);
    addFile(sub, options.file);
    // A null column means the measurement covers all series, so --column is not offered.
    if (column != nullptr) {
        addColumn(sub, *column);
    }
    addSeriesColumns(sub, options.columns, true);
    // An empty std::function tests false; calling it would throw.
    if (own) {
        own(sub);
    }
    addRange(sub, options.range);
    return sub;
}

// Once all are parsed: the range, the description's columns where --columns is not given, and
// the series' number against --columns. The usage status after a usage error, STATUS_FAILED
// after a broken description, STATUS_OK where they are sound.
int checkMeasure(CLI::App* sub, MeasureOptions& options, const unsigned* column,
                 const std::string& synopsis) {
    // A status other than zero ends the checks here.
    if (const int status = checkRange(options.range, synopsis)) {
        return status;
    }
    Description description;
    // This has to precede checkColumn, since it can set options.columns. With 4 columns in force
    // the series are 0 to 3, so --column 4 can be refused only once that count is known.
    if (!takeDescription(sub, options.file, options.columns, description)) {
        return STATUS_FAILED;
    }
    if (column == nullptr) {
        return STATUS_OK;
    }
    if (const auto reason = checkColumn(options.columns, *column)) {
        // The dashes are added here, so checkColumn's reason must begin with a bare option name.
        return usageError(synopsis, "--" + *reason);
    }
    return STATUS_OK;
}

}  // namespace

Subcommand addStatsCommand(CLI::App& root) {
    auto options = std::make_shared<StatsOptions>();
    CLI::App* sub = addMeasureCommand(
        root, "stats", "per series n, min, max, mean, std and rms of a range", *options, nullptr);
    sub->add_flag("--json", options->json, "print one JSON object instead of the table");
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, sub, synopsis] {
                if (const int status = checkMeasure(sub, *options, nullptr, synopsis)) {
                    return status;
                }
                return runStats(*options, stdout);
            }};
}

Subcommand addSpectrumCommand(CLI::App& root) {
    auto options = std::make_shared<SpectrumOptions>();
    // Capturing by reference is enough because addMeasureCommand calls the lambda before it
    // returns. The column's address points into the shared options, which the action below keeps
    // alive.
    CLI::App* sub = addMeasureCommand(
        root, "spectrum", "the spectrum of one series as CSV freq_hz,magnitude (Welch's method)",
        *options, &options->column, [&](CLI::App* app) { addSize(app, options->size); });
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, sub, synopsis] {
                if (const int status = checkMeasure(sub, *options, &options->column, synopsis)) {
                    return status;
                }
                // Binary mode must be set before the first byte of CSV, as a text-mode stream on
                // Windows turns LF into CR LF.
                io::setBinary(stdout);
                return runSpectrum(*options, stdout);
            }};
}

Subcommand addFindCommand(CLI::App& root) {
    auto options = std::make_shared<FindOptions>();
    // The two levels are parsed into optionals of their own because FindOptions holds one level
    // and a direction. The action merges them.
    auto above = std::make_shared<std::optional<double>>();
    auto below = std::make_shared<std::optional<double>>();
    CLI::App* sub = addMeasureCommand(
        root, "find", "the samples where a series crosses a level, as CSV block,word,time,value",
        *options, &options->column, [&](CLI::App* app) { addLevels(app, *above, *below); });
    sub->add_option("--limit", options->limit, "at most K rows")
        ->transform(wholeNumber(1, UINT64_MAX))
        ->option_text("K");
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, above, below, sub, synopsis] {
                // These test whether a level was given, not its value, so "--above 0" counts as
                // given.
                if (!*above && !*below) {
                    // The status usageError returns is dropped, so that a usage error in find also
                    // ends with FIND_FAILED.
                    usageError(synopsis, "--above or --below is required");
                    return FIND_FAILED;
                }
                // "--below -3" gives above = false and level = -3. Reading **below is sound
                // because the test above leaves it set whenever above is empty.
                options->above = above->has_value();
                options->level = above->has_value() ? **above : **below;
                if (checkMeasure(sub, *options, &options->column, synopsis) != STATUS_OK) {
                    return FIND_FAILED;
                }
                io::setBinary(stdout);
                return runFind(*options, stdout);
            }};
}
