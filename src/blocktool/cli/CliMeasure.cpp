#include <charconv>
#include <cmath>
#include <memory>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Commands.h"
#include "FileIo.h"
#include "Measure.h"
#include "OptionLimits.h"
#include "SampleBlock.h"
#include "Status.h"

namespace {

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
            const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
                !std::isfinite(v)) {
                return "expects a number, not '" + text + "'";
            }
            return std::string();
        },
        std::string());
}

// The series' number checked against --columns once both are parsed.
int checkSeries(unsigned columns, unsigned column, const std::string& synopsis) {
    if (const auto reason = checkColumn(columns, column)) {
        return usageError(synopsis, "--" + *reason);
    }
    return STATUS_OK;
}

}  // namespace

Subcommand addStatsCommand(CLI::App& root) {
    auto options = std::make_shared<StatsOptions>();
    CLI::App* sub =
        root.add_subcommand("stats", "per series n, min, max, mean, std and rms of a range");
    addFile(sub, options->file);
    addSeriesColumns(sub, options->columns, true);
    addRange(sub, options->range);
    sub->add_flag("--json", options->json, "print one JSON object instead of the table");
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, sub, synopsis] {
                if (const int status = checkRange(options->range, synopsis)) {
                    return status;
                }
                Description description;
                if (!takeDescription(sub, options->file, options->columns, description)) {
                    return STATUS_FAILED;
                }
                return runStats(*options, stdout);
            }};
}

Subcommand addSpectrumCommand(CLI::App& root) {
    auto options = std::make_shared<SpectrumOptions>();
    CLI::App* sub = root.add_subcommand(
        "spectrum", "the spectrum of one series as CSV freq_hz,magnitude (Welch's method)");
    addFile(sub, options->file);
    addColumn(sub, options->column);
    addSeriesColumns(sub, options->columns, true);
    sub->add_option("--size", options->size,
                    "samples a segment, a power of two from " + std::to_string(SPECTRUM_SIZE_MIN) +
                        " to " + std::to_string(SPECTRUM_SIZE_MAX) + " (default " +
                        std::to_string(SPECTRUM_SIZE_DEFAULT) + ")")
        ->transform(wholeNumber(SPECTRUM_SIZE_MIN, SPECTRUM_SIZE_MAX))
        ->check(CLI::Validator(
            [](std::string& text) {
                std::uint64_t n = 0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
                const auto reason = r.ec == std::errc() ? checkSpectrumSize(n) : std::nullopt;
                return reason ? *reason : std::string();
            },
            std::string()))
        ->option_text("N");
    addRange(sub, options->range);
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, sub, synopsis] {
                if (const int status = checkRange(options->range, synopsis)) {
                    return status;
                }
                Description description;
                if (!takeDescription(sub, options->file, options->columns, description)) {
                    return STATUS_FAILED;
                }
                if (const int status = checkSeries(options->columns, options->column, synopsis)) {
                    return status;
                }
                io::setBinary(stdout);
                return runSpectrum(*options, stdout);
            }};
}

Subcommand addFindCommand(CLI::App& root) {
    auto options = std::make_shared<FindOptions>();
    CLI::App* sub = root.add_subcommand(
        "find", "the samples where a series crosses a level, as CSV block,word,time,value");
    addFile(sub, options->file);
    addColumn(sub, options->column);
    addSeriesColumns(sub, options->columns, true);
    auto above = std::make_shared<std::optional<double>>();
    auto below = std::make_shared<std::optional<double>>();
    CLI::Option* up =
        sub->add_option("--above", *above, "the samples that rise from at most X to above it")
            ->check(level())
            ->option_text("X");
    CLI::Option* down =
        sub->add_option("--below", *below, "the samples that fall from at least X to below it")
            ->check(level())
            ->option_text("X");
    up->excludes(down);
    addRange(sub, options->range);
    sub->add_option("--limit", options->limit, "at most K rows")
        ->transform(wholeNumber(1, UINT64_MAX))
        ->option_text("K");
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis, [options, above, below, sub, synopsis] {
                if (!*above && !*below) {
                    usageError(synopsis, "--above or --below is required");
                    return FIND_FAILED;
                }
                options->above = above->has_value();
                options->level = above->has_value() ? **above : **below;
                if (checkRange(options->range, synopsis) != STATUS_OK) {
                    return FIND_FAILED;
                }
                Description description;
                if (!takeDescription(sub, options->file, options->columns, description) ||
                    checkSeries(options->columns, options->column, synopsis) != STATUS_OK) {
                    return FIND_FAILED;
                }
                io::setBinary(stdout);
                return runFind(*options, stdout);
            }};
}
