/*
 * Reports on recordings (size, times, intervals and what is not whole) as text or JSON, and turns
 * the outcome into an exit status. One file goes through analyse to a labelled list or a JSON
 * object; two or more go through runInOrder, which calls analyse on several threads and hands each
 * FileReport back on the calling thread in the order given. A FileReport carries either statistics
 * or a failure, so failure has to be looked at before the statistics are used. The calling thread
 * alone writes the output, and finish is called on it before the exit status is chosen.
 */
#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Analysis.h"
#include "Commands.h"
#include "InOrder.h"
#include "InfoJson.h"
#include "Recording.h"
#include "Status.h"
#include "TextOutput.h"

namespace {

// Microseconds as seconds with six decimals, for people.
std::string seconds(std::int64_t us) {
    char text[MAX_TIME_TEXT];
    // formatTime's Unix form is the plain signed decimal of seconds; shift the epoch away.
    return std::string(text, formatTime(TimeMode::Unix, us - unixMicros(0), text)) + " s";
}

const char* blocksWord(std::uint64_t n) {
    return n == 1 ? "block" : "blocks";
}

std::string blockList(const std::vector<BlockInterval>& list, std::uint64_t total) {
    std::string out;
    const std::size_t shown = std::min<std::size_t>(list.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        out += (i == 0 ? "" : ", ") + std::string("block ") + std::to_string(list[i].block) + " (" +
               std::to_string(list[i].intervalUs) + " us)";
    }
    // The rest is counted from total, not from the list, which may hold fewer intervals than were
    // found: with a total of 12 and five in the list, the text ends in ", and 7 more".
    if (total > shown) {
        out += ", and " + std::to_string(total - shown) + " more";
    }
    return out;
}

// A time in the chosen form; "-" where the platform cannot give it in local time.
std::string timeText(TimeMode mode, std::int64_t stamp) {
    char text[MAX_TIME_TEXT];
    const std::size_t n = formatTime(mode, stamp, text);
    return n == 0 ? std::string("-") : std::string(text, n);
}

// What --check finds missing, in the order the report lists it.
std::vector<const char*> problemsOf(const RecordingStats& s) {
    // Holds pointers to string literals, which live as long as the program, so the list may
    // outlast this call.
    std::vector<const char*> problems;
    const auto note = [&](bool present, const char* what) {
        if (present) {
            problems.push_back(what);
        }
    };
    note(s.trailingBytes > 0, "trailing bytes");
    note(s.oversizedBlocks > 0, "oversized");
    note(s.overrunBlocks > 0, "overrun");
    note(s.gapBlocks > 0, "gaps");
    note(s.backwardBlocks > 0, "backwards");
    return problems;
}

// "whole", or "not whole: " and what is missing.
std::string verdict(const RecordingStats& s) {
    const std::vector<const char*> problems = problemsOf(s);
    // The first problem follows a space and later ones a comma: trailing bytes and gaps together
    // give "not whole: trailing bytes, gaps".
    std::string text = problems.empty() ? "whole" : "not whole:";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        text += (i == 0 ? " " : ", ") + std::string(problems[i]);
    }
    return text;
}

// Labels are padded to eleven columns and a space so that the values line up; a line added here
// has to keep to that.
void writeText(TextOutput& out, const std::string& file, const RecordingStats& s, bool check,
               TimeMode mode, const Description& description) {
    out.format("file        %s\n", file.c_str());
    if (description.present()) {
        out.format("description %s\n", description.source.c_str());
        if (!description.title.empty()) {
            out.format("title       %s\n", printableText(description.title).c_str());
        }
        for (std::size_t i = 0; i < description.series.size(); ++i) {
            out.format("%-11s %s\n", ("series " + std::to_string(i)).c_str(),
                       printableText(description.series[i].label()).c_str());
        }
    }
    out.format("size        %llu bytes: %llu %s, %llu trailing bytes\n",
               static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.blocks),
               blocksWord(s.blocks), static_cast<unsigned long long>(s.trailingBytes));
    if (s.blocks == 0) {
        out.put("time        no blocks\n");
    } else {
        out.format("time        %s to %s, span %s\n", timeText(mode, s.firstStamp).c_str(),
                   timeText(mode, s.lastStamp).c_str(), seconds(s.spanUs()).c_str());
        out.format("count       %u to %u\n", s.countMin, s.countMax);
    }
    // The median stands for all three values: min and max are dereferenced on the strength of it,
    // so they have to be set whenever it is.
    if (s.intervalMedian) {
        out.format("interval    min %lld us, median %lld us, max %lld us\n",
                   static_cast<long long>(*s.intervalMin),
                   static_cast<long long>(*s.intervalMedian),
                   static_cast<long long>(*s.intervalMax));
    }

    // A count above zero is what allows firstOversized to be dereferenced; the overrun line below
    // relies on firstOverrun in the same way.
    if (s.oversizedBlocks > 0) {
        out.format("oversized   %llu %s with count > %zu, the first is block %llu\n",
                   static_cast<unsigned long long>(s.oversizedBlocks),
                   blocksWord(s.oversizedBlocks), DATA_WORDS,
                   static_cast<unsigned long long>(*s.firstOversized));
    } else {
        out.put("oversized   none\n");
    }
    if (s.overrunBlocks > 0) {
        out.format("overrun     %llu %s, total %llu, max %u, the first is block %llu\n",
                   static_cast<unsigned long long>(s.overrunBlocks), blocksWord(s.overrunBlocks),
                   static_cast<unsigned long long>(s.overrunTotal), s.overrunMax,
                   static_cast<unsigned long long>(*s.firstOverrun));
    } else {
        out.put("overrun     none\n");
    }
    const auto intervals = [&](const char* label, std::uint64_t total,
                               const std::vector<BlockInterval>& list) {
        if (total > 0) {
            out.format("%-11s %llu: %s\n", label, static_cast<unsigned long long>(total),
                       blockList(list, total).c_str());
        } else {
            out.format("%-11s none\n", label);
        }
    };
    intervals("gaps", s.gapBlocks, s.gaps);
    intervals("backwards", s.backwardBlocks, s.backwards);
    if (check) {
        out.format("check       %s\n", verdict(s).c_str());
    }
}

// What one pass over a recording gave: its statistics, or what failed and why.
struct FileReport {
    RecordingStats stats;
    const char* failure = nullptr;  // "open" or "read"; null when read whole
    std::string failedName;
    int error = 0;
};

// Reads the file once from start to end. Reader and analysis are local to the call, so calls for
// different files share neither when several threads run them.
FileReport analyse(const std::string& file) {
    FileReport report;
    RecordingReader reader;
    // Fills the report and moves it out. As report is captured by reference, a plain return would
    // copy it; after the move it must not be used again, so each call of fail is itself returned.
    const auto fail = [&](const char* what, std::string name, int error) {
        report.failure = what;
        report.failedName = std::move(name);
        report.error = error;
        return std::move(report);
    };
    if (!reader.open(file)) {
        return fail("open", reader.displayName(), reader.error());
    }
    RecordingAnalysis analysis;
    SampleBlock block;
    // The analysis looks at the header fields only.
    while (reader.nextHeader(block)) {
        analysis.add(block);
    }
    // nextHeader gives false at the end of the input as well as on an error; only this test keeps
    // a recording cut short by a failed read from being reported as complete.
    if (reader.failed()) {
        return fail("read", reader.displayName(), reader.error());
    }
    report.stats = analysis.finish(reader.bytes(), reader.trailingBytes());
    // By now the statistics are filled in, yet an error here still makes the whole report a
    // failure.
    if (const int error = analysis.intervals().error()) {
        return fail("read", "the temporary file of intervals", error);
    }
    return report;
}

// Columns past the file's name are at least this wide: the header's word, or a value of the
// usual size, so that the lines of recordings alike line up.
constexpr int BLOCKS_WIDTH = 8;
constexpr int GAPS_WIDTH = 6;
constexpr int OVERRUNS_WIDTH = 8;
constexpr int BACKWARDS_WIDTH = 9;

int timeWidth(TimeMode mode) {
    switch (mode) {
        case TimeMode::Utc:
            return 27;  // 2027-01-01T00:00:00.250000Z
        case TimeMode::Local:
            return 32;  // 2027-01-01T01:00:00.250000+01:00
        case TimeMode::Unix:
            break;
    }
    // Unix mode ends up here by its break, so the function returns a width whichever way the
    // switch is left.
    return 17;  // 1798761600.250000
}

// Characters a name takes on a terminal, near enough: UTF-8 continuation bytes take none.
std::size_t shownWidth(std::string_view name) {
    // Counts the bytes that start a character: "é.bin" is six bytes, but the second byte of "é"
    // has the top bits 10 and is skipped, which gives 5.
    return static_cast<std::size_t>(std::count_if(name.begin(), name.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Lays out one row per recording. Rows are written as results arrive, before later ones are known,
// so the name column is sized from all the names beforehand and the other columns have fixed least
// widths.
class Table {
  public:
    Table(const std::vector<std::string>& files, TimeMode mode, bool check)
        : mode_(mode), check_(check) {
        for (const std::string& f : files) {
            nameWidth_ = std::max(nameWidth_, shownWidth(f));
        }
    }

    void header(TextOutput& out) const {
        row(out, "file", "blocks", "first_time", "last_time", "gaps", "overruns", "backwards",
            "check");
    }

    // A recording without blocks has no stamps to show, so both times become "-". The verdict is
    // passed in any case; row drops it unless the check column is wanted.
    void line(TextOutput& out, const std::string& file, const RecordingStats& s) const {
        const bool any = s.blocks > 0;
        row(out, file, std::to_string(s.blocks), any ? timeText(mode_, s.firstStamp) : "-",
            any ? timeText(mode_, s.lastStamp) : "-", std::to_string(s.gapBlocks),
            std::to_string(s.overrunBlocks), std::to_string(s.backwardBlocks), verdict(s));
    }

  private:
    void row(TextOutput& out, const std::string& name, const std::string& blocks,
             const std::string& first, const std::string& last, const std::string& gaps,
             const std::string& overruns, const std::string& backwards,
             const std::string& check) const {
        out.put(name);
        // Padded by hand because printf counts bytes, not characters shown. The min keeps the
        // unsigned subtraction from wrapping round should a name be wider than the column.
        out.put(std::string(nameWidth_ - std::min(nameWidth_, shownWidth(name)), ' '));
        const int time = timeWidth(mode_);
        // The widths are minimums: a longer value is printed in full and pushes the rest of its
        // own row to the right.
        out.format("  %*s  %-*s  %-*s  %*s  %*s  %*s", BLOCKS_WIDTH, blocks.c_str(), time,
                   first.c_str(), time, last.c_str(), GAPS_WIDTH, gaps.c_str(), OVERRUNS_WIDTH,
                   overruns.c_str(), BACKWARDS_WIDTH, backwards.c_str());
        if (check_) {
            out.put("  ");
            out.put(check);
        }
        out.put('\n');
    }

    TimeMode mode_;
    bool check_;
    // Starts at the width of the header's word, so that names shorter than it do not make the
    // column too narrow.
    std::size_t nameWidth_ = 4;  // "file"
};

// The object of `info --json FILE` as a member of the array: each line indented a level. Its
// strings hold no line breaks (they are escaped), so every line break is one of its layout.
std::string arrayMember(const std::string& object) {
    std::string out = "  ";
    // Stops one short of the end: the last character is taken to be the object's closing line
    // break, which the caller replaces with its own separator. Writing the test as i + 1 also
    // keeps an empty string from wrapping the size round.
    for (std::size_t i = 0; i + 1 < object.size(); ++i) {
        out += object[i];
        if (object[i] == '\n') {
            out += "  ";
        }
    }
    return out;
}

// Most recordings read at once by default: past this, more threads gain nothing measurable
// (bench/info_many_bench.py) and only contend for the kernel's locks.
constexpr unsigned DEFAULT_JOBS_MAX = 8;

int runInfoOfMany(const InfoOptions& options, std::FILE* out) {
    const std::vector<std::string>& files = options.files;
    unsigned jobs = options.jobs;
    if (jobs == 0) {
        // hardware_concurrency may return 0 when the number is not known, which the clamp raises
        // to 1; 64 hardware threads give 8. A number of jobs given in the options is not limited
        // here.
        jobs = std::clamp(std::thread::hardware_concurrency(), 1U, DEFAULT_JOBS_MAX);
    }
    TextOutput output(out, "standard output");
    const Table table(files, options.time, options.check);
    if (options.json) {
        output.put('[');
    } else {
        table.header(output);
    }
    bool anyFailed = false;
    bool anyProblems = false;
    // Counts reports written, not files seen, so a failed first file leaves no stray comma in the
    // JSON array.
    std::size_t shown = 0;
    // With 8 jobs the window is 512 items. The second function runs on this thread alone, so the
    // flags, the counter and the output it changes need no lock; the first runs on several threads
    // and only reads files.
    runInOrder(
        files.size(), jobs, 64 * std::size_t{jobs},
        [&](std::size_t i) { return analyse(files[i]); },
        [&](std::size_t i, FileReport& r) {
            if (r.failure != nullptr) {
                // Its line among the others as they come, so the output written so far first.
                anyFailed = true;
                output.finish();
                reportInputFailure(r.failure, r.failedName, r.error);
                // A failed recording does not stop the others; a failed output does, as nothing
                // read after it could be shown.
                return !output.failed();
            }
            anyProblems = anyProblems || r.stats.hasProblems();
            if (options.json) {
                output.put(shown == 0 ? "\n" : ",\n");
                output.put(arrayMember(infoJson(files[i], r.stats)));
            } else {
                table.line(output, files[i], r.stats);
            }
            ++shown;
            return !output.failed();
        });
    if (options.json) {
        // The opening bracket has no line break after it, so an array without members comes out as
        // "[]" on one line.
        output.put(shown == 0 ? "]\n" : "\n]\n");
    }
    // A failed output decides the status first, then any failed recording, and problems found come
    // last.
    if (!output.finish()) {
        return output.reportFailure();
    }
    if (anyFailed) {
        return STATUS_FAILED;
    }
    return options.check && anyProblems ? STATUS_PROBLEMS : STATUS_OK;
}

}  // namespace

int runInfo(const InfoOptions& options, std::FILE* out) {
    if (options.files.size() >= 2) {
        return runInfoOfMany(options, out);
    }
    Description description;
    // Done before the recording is read, so a failure here ends the command without that work.
    // Only the report on a single file has a description.
    if (!readDescription(options.file, description)) {
        return STATUS_FAILED;
    }
    const FileReport report = analyse(options.file);
    if (report.failure != nullptr) {
        return reportInputFailure(report.failure, report.failedName, report.error);
    }
    const RecordingStats& stats = report.stats;
    TextOutput output(out, "standard output");
    if (options.json) {
        output.put(infoJson(options.file, stats, description));
    } else {
        writeText(output, options.file, stats, options.check, options.time, description);
    }
    if (!output.finish()) {
        return output.reportFailure();
    }
    // Problems change the exit status only when a check was asked for; otherwise they merely
    // appear in the report.
    return options.check && stats.hasProblems() ? STATUS_PROBLEMS : STATUS_OK;
}
