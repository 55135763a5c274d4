#include <algorithm>
#include <string>
#include <string_view>

#include "Analysis.h"
#include "Commands.h"
#include "Recording.h"
#include "Status.h"
#include "TextEscape.h"
#include "TextOutput.h"

namespace {

std::string utcText(std::int64_t stamp) {
    char text[MAX_TIME_TEXT];
    return std::string(text, formatTime(TimeMode::Utc, stamp, text));
}

template <typename T>
std::string jsonOptional(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "null";
}

std::string jsonList(const std::vector<BlockInterval>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += i == 0 ? "" : ", ";
        out += "{\"block\": " + std::to_string(list[i].block) +
               ", \"interval_us\": " + std::to_string(list[i].intervalUs) + "}";
    }
    return out + "]";
}

}  // namespace

std::string infoJson(const std::string& file, const RecordingStats& s) {
    const bool any = s.blocks > 0;
    std::string j = "{\n";
    j += "  \"file\": " + jsonString(file) + ",\n";
    j += "  \"bytes\": " + std::to_string(s.bytes) + ",\n";
    j += "  \"blocks\": " + std::to_string(s.blocks) + ",\n";
    j += "  \"trailing_bytes\": " + std::to_string(s.trailingBytes) + ",\n";
    j += "  \"first_time\": " + (any ? "\"" + utcText(s.firstStamp) + "\"" : "null") + ",\n";
    j += "  \"last_time\": " + (any ? "\"" + utcText(s.lastStamp) + "\"" : "null") + ",\n";
    j += "  \"span_us\": " + std::to_string(s.spanUs()) + ",\n";
    j += "  \"count\": {\"min\": " + (any ? std::to_string(s.countMin) : "null") +
         ", \"max\": " + (any ? std::to_string(s.countMax) : "null") + "},\n";
    j += "  \"oversized\": {\"blocks\": " + std::to_string(s.oversizedBlocks) +
         ", \"first_block\": " + jsonOptional(s.firstOversized) + "},\n";
    j += "  \"overrun\": {\"blocks\": " + std::to_string(s.overrunBlocks) +
         ", \"total\": " + std::to_string(s.overrunTotal) +
         ", \"max\": " + std::to_string(s.overrunMax) +
         ", \"first_block\": " + jsonOptional(s.firstOverrun) + "},\n";
    j += "  \"interval_us\": ";
    if (s.intervalMedian) {
        j += "{\"min\": " + std::to_string(*s.intervalMin) +
             ", \"median\": " + std::to_string(*s.intervalMedian) +
             ", \"max\": " + std::to_string(*s.intervalMax) + "},\n";
    } else {
        j += "null,\n";
    }
    j += "  \"gaps\": {\"blocks\": " + std::to_string(s.gapBlocks) +
         ", \"list\": " + jsonList(s.gaps) + "},\n";
    j += "  \"backwards\": {\"blocks\": " + std::to_string(s.backwardBlocks) +
         ", \"list\": " + jsonList(s.backwards) + "}\n";
    j += "}\n";
    return j;
}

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
    if (s.blocks == 0) {
        out.put("time        no blocks\n");
    } else {
        out.format("time        %s to %s, span %s\n", utcText(s.firstStamp).c_str(),
                   utcText(s.lastStamp).c_str(), seconds(s.spanUs()).c_str());
        out.format("count       %u to %u\n", s.countMin, s.countMax);
    }
    if (s.intervalMedian) {
        out.format("interval    min %lld us, median %lld us, max %lld us\n",
                   static_cast<long long>(*s.intervalMin),
                   static_cast<long long>(*s.intervalMedian),
                   static_cast<long long>(*s.intervalMax));
    }

    std::vector<std::string> problems;
    if (s.trailingBytes > 0) {
        problems.push_back("trailing bytes");
    }
    if (s.oversizedBlocks > 0) {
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
    if (reader.failed()) {
        return reportInputFailure("read", reader.displayName(), reader.error());
    }
    const RecordingStats stats = analysis.finish(reader.bytes(), reader.trailingBytes());

    TextOutput output(out, "standard output");
    if (options.json) {
        output.put(infoJson(options.file, stats));
    } else {
        writeText(output, options.file, stats, options.check);
    }
    if (!output.finish()) {
        return output.reportFailure();
    }
    return options.check && stats.hasProblems() ? STATUS_PROBLEMS : STATUS_OK;
}
