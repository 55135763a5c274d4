// blocktool describe: the description in force for a recording, or a skeleton of one beside it;
// and what every subcommand does with a description (its warnings, its columns).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Commands.h"
#include "Description.h"
#include "OptionLimits.h"
#include "Recording.h"
#include "Status.h"
#include "TextOutput.h"

namespace {

// The shortest text that reads back as the same double has at most 24 characters, so 32 are enough
// and the error code is not tested. to_chars writes no terminating null, so the string is built
// from its end pointer.
std::string shortest(double v) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, v).ptr);
}

}  // namespace

// Makes text fit on one line of output by escaping control characters: a tab becomes \t and an
// escape byte \x1b. Backslashes are doubled, so a typed \n cannot be mistaken for an escaped line
// end. Bytes from 0x80 up pass unchanged, which keeps UTF-8 whole.
std::string printableText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for below
        // 0x20, so the comparison needs the unsigned value.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Warnings are printed even when the load then fails. On failure `into` is left untouched, which
// runDescribe relies on when it replaces a broken description.
bool readDescription(const std::string& file, Description& into) {
    DescriptionLoad load = loadDescription(file);
    for (const std::string& warning : load.warnings) {
        std::fprintf(stderr, "blocktool: warning: %s\n", warning.c_str());
    }
    if (load.failed()) {
        std::fprintf(stderr, "blocktool: %s\n", load.error.c_str());
        return false;
    }
    into = std::move(load.description);
    return true;
}

// The command line wins over the description, and the description over the default. With --columns
// 8 and a description of 4, the result is 8 and a note goes to standard error; equal counts give
// no note.
unsigned columnsInForce(const Description& description, std::optional<unsigned> given) {
    if (given) {
        if (description.columns && *description.columns != *given) {
            std::fprintf(stderr, "blocktool: note: --columns %u, not the %u columns of %s\n",
                         *given, *description.columns, description.source.c_str());
        }
        return *given;
    }
    return description.columns ? *description.columns : limits::COLUMNS;
}

namespace {

int writeSkeleton(const DescribeOptions& options, const Description& description) {
    const std::string target = ownDescriptionPath(options.file);
    const unsigned columns = columnsInForce(description, options.columns);
    // stem() drops the folder and the last extension, so "data/run7.bin" gives "run7".
    const std::string text =
        descriptionSkeleton(std::filesystem::path(options.file).stem().string(), columns);
    io::AtomicOutput out;
    if (!out.open(target)) {
        return reportInputFailure("write", target, out.error());
    }
    if (std::fwrite(text.data(), 1, text.size(), out.stream()) != text.size()) {
        // The error is read before discard, which gives up the stream it is read from.
        const int error = io::writeError(out.stream());
        out.discard();
        return reportInputFailure("write", target, error);
    }
    // Whether the target already exists is learned from commit's error, not from a test
    // beforehand. EEXIST gets its own message because the user can answer it with --force.
    if (!out.commit(options.force)) {
        if (out.error() == EEXIST) {
            std::fprintf(stderr, "blocktool: %s exists and is kept; --force replaces it\n",
                         target.c_str());
            return STATUS_FAILED;
        }
        return reportInputFailure("write", target, out.error());
    }
    std::fprintf(stderr, "blocktool: wrote %s (%u series)\n", target.c_str(), columns);
    return STATUS_OK;
}

}  // namespace

// A description that fails to load stops the command unless both --init and --force are given. In
// that case `description` is still as constructed, so the skeleton takes nothing from the broken
// file, its column count included.
int runDescribe(const DescribeOptions& options, std::FILE* out) {
    Description description;
    // A broken description is no obstacle to replacing it.
    if (!readDescription(options.file, description) && !(options.init && options.force)) {
        return STATUS_FAILED;
    }
    if (options.init) {
        return writeSkeleton(options, description);
    }
    TextOutput output(out, "standard output");
    if (!description.present()) {
        output.put("no description: neither " + ownDescriptionPath(options.file) + " nor " +
                   folderDescriptionPath(options.file) +
                   " exists; the series are raw counts v0, v1, ...\n");
    } else {
        output.put("description: " + description.source + "\n");
        output.put("title: " + printableText(description.title) + "\n");
        output.put("columns: " +
                   (description.columns ? std::to_string(*description.columns) : "not given") +
                   "\n");
        for (std::size_t i = 0; i < description.series.size(); ++i) {
            const SeriesDescription& s = description.series[i];
            std::string line = "series " + std::to_string(i) + ": " + printableText(s.label());
            // signbit also catches a negative zero, which a test for below zero would miss. A
            // scale of 0.1 with an offset of -2.5 reads "raw * 0.1 - 2.5", not "+ -2.5".
            line +=
                ", physical = raw * " + shortest(s.scale) +
                (std::signbit(s.offset) ? " - " + shortest(-s.offset) : " + " + shortest(s.offset));
            // Either limit may be set alone; the missing one is put in words.
            if (s.min || s.max) {
                line += ", shown from " + (s.min ? shortest(*s.min) : "the least") + " to " +
                        (s.max ? shortest(*s.max) : "the most");
            }
            if (!s.description.empty()) {
                line += ": " + printableText(s.description);
            }
            output.put(line + "\n");
        }
    }
    // The puts above are not checked one by one, so a failed write is noticed here and decides the
    // exit status.
    if (!output.finish()) {
        return output.reportFailure();
    }
    return STATUS_OK;
}
