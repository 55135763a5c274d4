// Help as every program of the project prints it: each option with the name of its value only,
// descriptions wrapped to fit 80 columns, the help and version flags described alike.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace cli {

constexpr std::size_t HELP_WIDTH = 80;

// `text` broken at spaces into lines of at most `width` columns; a longer word stays whole.
std::string wrap(const std::string& text, std::size_t width);

std::shared_ptr<CLI::Formatter> helpFormatter();

// Gives `app` the formatter, -h,--help and --version (which prints `version`) with their texts.
void setHelp(CLI::App& app, const std::string& version);

// Help that starts with usageLines(synopsis) in place of CLI11's own usage line: for a program
// whose usage line is its help's first. After setHelp.
void setUsage(CLI::App& app, const std::string& synopsis);

// "PROGRAM [SUBCOMMAND] ARGS" from `app`'s own definitions: its options in the order they were
// added, help, version and hidden ones left out; each by its short name where it has one, with the
// name of its value, in brackets unless required; a positional of many values as NAME....
std::string synopsis(const CLI::App& app);

// "usage: SYNOPSIS", its words wrapped to fit 80 columns, continued under the first argument.
std::string usageLines(const std::string& synopsis);

}  // namespace cli
