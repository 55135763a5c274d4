// What the subcommands' command lines share: how one is registered, the options several take
// and the texts of usage errors. Each subcommand adds its own options in a function of its own
// (CliInfo.cpp, CliExport.cpp, ...); a new one is a new function and a line in SUBCOMMANDS.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "BlockRange.h"
#include "Description.h"
#include "TimeText.h"

// One subcommand: its parser, its synopsis for usage errors, and what runs it once the command
// line is parsed (the options live in what `run` holds).
struct Subcommand {
    CLI::App* app;
    std::string synopsis;
    std::function<int()> run;
};

using SubcommandAdder = Subcommand (*)(CLI::App& root);

// The usage of blocktool before a subcommand is known.
inline constexpr const char* ROOT_SYNOPSIS = "blocktool SUBCOMMAND [OPTIONS] [FILE]";

Subcommand addInfoCommand(CLI::App& root);
Subcommand addBlocksCommand(CLI::App& root);
Subcommand addCsvCommand(CLI::App& root);
Subcommand addStatsCommand(CLI::App& root);
Subcommand addSpectrumCommand(CLI::App& root);
Subcommand addFindCommand(CLI::App& root);
Subcommand addHistogramCommand(CLI::App& root);
Subcommand addXyCommand(CLI::App& root);
Subcommand addPlotCommand(CLI::App& root);
// Built where the viewer is (BLOCKTOOL_VIEW); capture then takes --view too.
Subcommand addViewCommand(CLI::App& root);
Subcommand addCaptureCommand(CLI::App& root);
Subcommand addPortsCommand(CLI::App& root);
Subcommand addDescribeCommand(CLI::App& root);
// The notes beside a recording: listed (notes), added, edited or removed (note).
Subcommand addNotesCommand(CLI::App& root);
Subcommand addNoteCommand(CLI::App& root);

// An option's help text is written once, at the option; these add the options that more than
// one subcommand takes, each showing in help the name of its value (N, MODE, FILE).
void addFile(CLI::App* app, std::string& file);
void addRange(CLI::App* app, BlockRange& range);
// `what` the times are, for the help: "time column" unless told.
void addTime(CLI::App* app, TimeMode& time, const std::string& what = "time column");
// --columns of plot and view: data words a sample time, one series each; `described` where the
// subcommand takes the description's columns as the default (takeDescription).
void addSeriesColumns(CLI::App* app, unsigned& columns, bool described = false);
// The description in force for `file` into `description`, and its columns into `columns` where
// the command line gave no --columns (a note where both are given and differ). False, with the
// reason on standard error, when it is broken.
bool takeDescription(CLI::App* app, const std::string& file, unsigned& columns,
                     Description& description);
// A whole number in [min, max], plain decimal digits, the refusal naming the text as typed.
CLI::Validator wholeNumber(std::uint64_t min, std::uint64_t max);
// "MIN to MAX", for a help text: the bounds written where they are checked.
std::string between(std::uint64_t min, std::uint64_t max);

// Prints "blocktool: MESSAGE" and "usage: SYNOPSIS" on standard error; returns the usage status.
int usageError(const std::string& synopsis, const std::string& message);
// The usage error of a range whose --first is past its --last; 0 when the range is sound.
int checkRange(const BlockRange& range, const std::string& synopsis);
