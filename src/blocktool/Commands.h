// The subcommands of blocktool, each a function of its options, so tests drive them directly.
// The command line (Cli.cpp) only fills these options in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "BlockRange.h"
#include "Description.h"
#include "FileIo.h"
#include "Histogram.h"
#include "OptionLimits.h"
#include "TimeText.h"
#include "TwoPassReader.h"

// The file a subcommand reads when none is given, as blockdump does.
inline constexpr char DEFAULT_FILE[] = "analog08.bin";

struct InfoOptions {
    std::string file = DEFAULT_FILE;
    // Two or more recordings, reported one a line (or one JSON object each) in this order; `file`
    // is then not read.
    std::vector<std::string> files;
    bool json = false;
    bool check = false;
    TimeMode time = TimeMode::Utc;  // of the text; JSON's times are UTC
    unsigned jobs = 0;              // recordings read at once; 0: one for each processor
};

struct TableOptions {
    std::string file = DEFAULT_FILE;
    BlockRange range;
    TimeMode time = TimeMode::Utc;
    unsigned columns = limits::COLUMNS;  // csv only: data words a row
    // csv only: names in the header and physical values; none (raw counts) when not present.
    Description description;
};

struct PlotOptions {
    std::string file = DEFAULT_FILE;
    std::string output;  // the SVG file; "-" for standard output
    BlockRange range;
    unsigned columns = limits::COLUMNS;  // data words a sample time, one series each
    unsigned width = limits::PLOT_WIDTH;
    unsigned height = limits::PLOT_HEIGHT;
    std::optional<std::string> title;  // default: the file name and the time span
};

// What stats, spectrum and find share: the input, the range and how the words split into series.
struct MeasureOptions {
    std::string file = DEFAULT_FILE;
    BlockRange range;
    unsigned columns = limits::COLUMNS;  // data words a sample time, one series each
};

struct StatsOptions : MeasureOptions {
    bool json = false;
};

struct SpectrumOptions : MeasureOptions {
    unsigned column = 0;  // the series
    unsigned size = 1024;
};

struct FindOptions : MeasureOptions {
    unsigned column = 0;
    bool above = true;  // else below
    double level = 0;
    std::optional<std::uint64_t> limit;  // most rows
};

struct DescribeOptions {
    std::string file = DEFAULT_FILE;
    bool init = false;  // write a skeleton beside the recording
    std::optional<unsigned> columns;
    bool force = false;  // with init: replace an existing file
};

// histogram and xy: the counts of one series' values, of two series' pairs.
struct HistogramOptions : MeasureOptions {
    unsigned column = 0;
    unsigned bins = HISTOGRAM_BINS_DEFAULT;
    std::optional<ValueRange> valueRange;  // default: the least to the greatest value
};

struct XyOptions : MeasureOptions {
    unsigned x = 0;  // the series along x and along y
    unsigned y = 1;
    unsigned width = 128;  // cells of the grid
    unsigned height = 128;
    std::string output;  // the SVG file; "-" for standard output
};

// The histogram of one series of the chosen blocks as CSV lo,hi,count.
int runHistogram(const HistogramOptions& options, std::FILE* out);

// An SVG picture of the count grid of one series against another over the chosen blocks.
int runXy(const XyOptions& options, std::FILE* standardOutput);

// Exit statuses of find, as grep's: rows found, none, and an error or a usage error.
inline constexpr int FIND_FOUND = 0;
inline constexpr int FIND_NONE = 1;
inline constexpr int FIND_FAILED = 2;

// Per series n, min, max, mean, std and rms of the chosen blocks, as a table or one JSON object.
int runStats(const StatsOptions& options, std::FILE* out);

// The spectrum of one series of the chosen blocks as CSV freq_hz,magnitude (Welch's method).
int runSpectrum(const SpectrumOptions& options, std::FILE* out);

// The samples where one series crosses a level, as CSV block,word,time,value.
int runFind(const FindOptions& options, std::FILE* out);

// Integrity report of a recording, as text or one JSON object; of several, a table with a line
// each or a JSON array of their objects. Status 1 when any could not be read (the others are
// still reported), else 3 with `check` when any is not whole.
int runInfo(const InfoOptions& options, std::FILE* out);

// One CSV row per block: its header fields, its time and the interval from the block before.
int runBlocks(const TableOptions& options, std::FILE* out);

// The data words in use as CSV, `columns` words a row.
int runCsv(const TableOptions& options, std::FILE* out);

// An SVG picture of the chosen blocks, written to options.output (to `standardOutput` for "-"):
// one line a series, min/max per pixel column, gaps shaded, overruns and backward steps marked.
int runPlot(const PlotOptions& options, std::FILE* standardOutput);

// The description in force and the file it came from; with `init` a commented skeleton beside
// the recording (RUN.toml), an existing one kept unless `force`.
int runDescribe(const DescribeOptions& options, std::FILE* out);

// The description in force for `file` into `into`, its warnings on standard error. False, with
// the reason on standard error, when it is broken: the subcommand then stops with status 1.
bool readDescription(const std::string& file, Description& into);
// The series a sample time: --columns when given (with a note on standard error where the
// description says otherwise), else the description's, else the default.
unsigned columnsInForce(const Description& description, std::optional<unsigned> given);
// A text for a terminal line: control characters as \n, \t or \xHH, a backslash doubled.
std::string printableText(const std::string& text);

// Prints "blocktool: cannot open|read|write NAME: REASON" on standard error; returns the failure
// status.
inline int reportInputFailure(const char* what, const std::string& name, int error) {
    return io::reportFailure("blocktool", what, name, error);
}
inline int reportInputFailure(const InputFailure& failure) {
    return reportInputFailure(failure.what, failure.name, failure.error);
}
// A picture's output file (not "-") that is its input itself: true, with the message on
// standard error, so that no recording is written over (plot.cpp).
bool outputIsInput(const std::string& file, const std::string& output);
