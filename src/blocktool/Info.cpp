/*
 * Builds the integrity report of one recording, as text or as a JSON object. runInfo feeds each
 * block to a RecordingAnalysis, takes the finished statistics and only then starts to print, so a
 * read error leaves no partial report. writeText prints one labelled line per finding and collects
 * the labels of the problems for the verdict that `check` adds.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "Analysis.h"
#include "Commands.h"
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

// Names at most five blocks and counts the rest from `total`, not from the list's length: a total
// of 12 with five shown ends in ", and 7 more".
std::string blockList(const std::vector<BlockInterval>& list, std::uint64_t total) {
    std::string out;
    const std::size_t shown = std::min<std::size_t>(list.size(), 5);
    for (std::size_t i = 0; i < shown; ++i) {
        out += (i == 0 ? "" : ", ") + std::string("block ") + std::to_string(list[i].block) + " (" +
               std::to_string(list[i].intervalUs) + " us)";
    }
    if (total > shown) {
        out += ", and " + std::to_string(total - shown) + " more";
    }
    return out;
}

void writeText(TextOutput& out, const std::string& file, const RecordingStats& s, bool check) {
    out.format("file        %s\n", file.c_str());
    out.format("size        %llu bytes: %llu %s, %llu trailing bytes\n",
               static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.blocks),
               blocksWord(s.blocks), static_cast<unsigned long long>(s.trailingBytes));
    // Without blocks there are no stamps or counts to print.
    if (s.blocks == 0) {
        out.put("time        no blocks\n");
    } else {
        out.format("time        %s to %s, span %s\n", utcText(s.firstStamp).c_str(),
                   utcText(s.lastStamp).c_str(), seconds(s.spanUs()).c_str());
        out.format("count       %u to %u\n", s.countMin, s.countMax);
    }
    // The one test covers all three values: min and max are dereferenced on the strength of the
    // median being there.
    if (s.intervalMedian) {
        out.format("interval    min %lld us, median %lld us, max %lld us\n",
                   static_cast<long long>(*s.intervalMin),
                   static_cast<long long>(*s.intervalMedian),
                   static_cast<long long>(*s.intervalMax));
    }

    // Filled in the order of the lines below, which is the order the verdict names them in. A new
    // kind of problem must also reach hasProblems(), which decides the exit status in runInfo.
    std::vector<std::string> problems;
    if (s.trailingBytes > 0) {
        problems.push_back("trailing bytes");
    }
    if (s.oversizedBlocks > 0) {
        // firstOversized is dereferenced unchecked, as is firstOverrun below: both rely on a count
        // above zero coming with a first block.
        out.format("oversized   %llu %s with count > %zu, the first is block %llu\n",
                   static_cast<unsigned long long>(s.oversizedBlocks),
                   blocksWord(s.oversizedBlocks), DATA_WORDS,
                   static_cast<unsigned long long>(*s.firstOversized));
        problems.push_back("oversized");
    } else {
        out.put("oversized   none\n");
    }
    if (s.overrunBlocks > 0) {
        out.format("overrun     %llu %s, total %llu, max %u, the first is block %llu\n",
                   static_cast<unsigned long long>(s.overrunBlocks), blocksWord(s.overrunBlocks),
                   static_cast<unsigned long long>(s.overrunTotal), s.overrunMax,
                   static_cast<unsigned long long>(*s.firstOverrun));
        problems.push_back("overrun");
    } else {
        out.put("overrun     none\n");
    }
    const auto intervals = [&](const char* label, std::uint64_t total,
                               const std::vector<BlockInterval>& list) {
        if (total > 0) {
            // Padding to 11 and one space puts the values in column 12, in line with the fixed
            // labels above.
            out.format("%-11s %llu: %s\n", label, static_cast<unsigned long long>(total),
                       blockList(list, total).c_str());
            problems.push_back(label);
        } else {
            out.format("%-11s none\n", label);
        }
    };
    intervals("gaps", s.gapBlocks, s.gaps);
    intervals("backwards", s.backwardBlocks, s.backwards);
    if (check) {
        // Trailing bytes and gaps together give "not whole: trailing bytes, gaps".
        std::string verdict = problems.empty() ? "whole" : "not whole:";
        for (std::size_t i = 0; i < problems.size(); ++i) {
            verdict += (i == 0 ? " " : ", ") + problems[i];
        }
        out.format("check       %s\n", verdict.c_str());
    }
}

}  // namespace

int runInfo(const InfoOptions& options, std::FILE* out) {
    RecordingReader reader;
    if (!reader.open(options.file)) {
        return reportInputFailure("open", reader.displayName(), reader.error());
    }
    RecordingAnalysis analysis;
    SampleBlock block;
    while (reader.next(block)) {
        analysis.add(block);
    }
    // next() returns false at the end and on an error alike, so the two are told apart here.
    if (reader.failed()) {
        return reportInputFailure("read", reader.displayName(), reader.error());
    }
    const RecordingStats stats = analysis.finish(reader.bytes(), reader.trailingBytes());
    // The intervals can fail on their own temporary file; asked after finish() and before
    // printing, so wrong figures are not reported.
    if (const int error = analysis.intervals().error()) {
        return reportInputFailure("read", "the temporary file of intervals", error);
    }

    TextOutput output(out, "standard output");
    if (options.json) {
        output.put(infoJson(options.file, stats));
    } else {
        writeText(output, options.file, stats, options.check);
    }
    // Lost output outranks the verdict: the status is then the write failure, even when the
    // recording has problems.
    if (!output.finish()) {
        return output.reportFailure();
    }
    return options.check && stats.hasProblems() ? STATUS_PROBLEMS : STATUS_OK;
}
