// blocktool plot: two passes over the recording, so that memory stays small whatever its size.
// The first (PlotSurvey) learns the median interval, the gaps and the time range; the second
// (PlotPicture) spreads each block's samples over its time and keeps, per bin of pixel columns
// (PlotLayout) and series, the smallest and the largest value (PlotBins); PlotSvg draws them.
#include <cerrno>
#include <string>

#include "Commands.h"
#include "FileIo.h"
#include "PlotLayout.h"
#include "PlotPicture.h"
#include "PlotSurvey.h"
#include "Status.h"
#include "TextEscape.h"
#include "TextOutput.h"
#include "TwoPassReader.h"

namespace {

int reportChanged(const std::string& name) {
    std::fprintf(stderr, "blocktool: %s changed while it was read\n", name.c_str());
    return STATUS_FAILED;
}

// The next block decoded where it stands: next() returns a decoded copy, a second pass over the
// data words of every block.
bool nextInPlace(TwoPassReader& reader, SampleBlock& block) {
    if (!reader.nextHeader(block)) {
        return false;
    }
    const std::uint8_t* bytes = reader.lastBytes().data();
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        block.data[w] = decodeWord(bytes, w);
    }
    return true;
}

// Pass 2, one block behind the reader so that each block knows the stamp after it. False if
// the input no longer holds the blocks the first pass found.
bool drawBlocks(TwoPassReader& again, const Survey& s, Picture& picture) {
    SampleBlock blocks[2];
    SampleBlock* current = &blocks[0];
    SampleBlock* next = &blocks[1];
    Neighbour before{s.stampBefore.has_value(), s.stampBefore.value_or(0)};
    bool have = again.skipTo(s.first) && nextInPlace(again, *current);
    if (have && blockStamp64(*current) != s.firstStamp) {
        return false;
    }
    std::uint64_t index = s.first;
    for (; have; ++index) {
        const bool more = index < s.last && nextInPlace(again, *next);
        Neighbour after;
        if (more) {
            after = {true, blockStamp64(*next)};
        } else if (index == s.last && s.stampAfter) {
            after = {true, *s.stampAfter};
        }
        if (index == s.last && blockStamp64(*current) != s.lastStamp) {
            return false;
        }
        picture.add(*current, index, before, after);
        before = {true, blockStamp64(*current)};
        std::swap(current, next);
        have = more;
    }
    return again.failed() || index == s.last + 1;
}

// The picture of blocks the survey chose, from the second pass.
int drawPicture(const PlotOptions& options, TwoPassReader& input, const Survey& s, TextOutput& out,
                const std::string& title, const std::string& shownTitle) {
    const Budget budget = makeBudget(options.width, options.height, options.columns, title.size());
    const Layout layout = makeLayout(options, s, budget);
    Picture picture(s, layout, budget, options.columns);
    if (!input.rewind()) {
        return reportInputFailure(input.failure());
    }
    const bool same = drawBlocks(input, s, picture);
    if (input.failed()) {
        return reportInputFailure(input.failure());
    }
    if (!same) {
        return reportChanged(input.displayName());
    }
    picture.write(out, title, shownTitle);
    return STATUS_OK;
}

}  // namespace

bool outputIsInput(const std::string& file, const std::string& output) {
    const io::FileId input = file == STDIN_NAME ? io::identify(stdin) : io::identify(file);
    if (!io::sameFile(io::identify(output), input)) {
        return false;
    }
    std::fprintf(stderr, "blocktool: the output %s is the input\n", output.c_str());
    return true;
}

int runPlot(const PlotOptions& options, std::FILE* standardOutput) {
    TwoPassReader input;
    if (!input.open(options.file)) {
        return reportInputFailure(input.failure());
    }
    const bool toStandardOutput = options.output == "-";
    const std::string outputName = toStandardOutput ? "standard output" : options.output;
    if (!toStandardOutput && outputIsInput(options.file, options.output)) {
        return STATUS_FAILED;
    }
    io::AtomicOutput file;
    if (!toStandardOutput && !file.open(options.output)) {
        return reportInputFailure("create", outputName, file.error());
    }
    // Pass 1, which keeps the chosen blocks where the input is read once only.
    Survey s;
    if (!input.prepare() || !survey(input, options.range, s)) {
        return reportInputFailure(input.failure());
    }

    const std::string rawTitle =
        options.title ? *options.title
                      : input.displayName() + (s.any ? " \xE2\x80\x94 " + utcText(s.firstStamp) +
                                                           " .. " + utcText(s.lastStamp)
                                                     : std::string());
    const std::string title = xmlEscape(rawTitle);
    const std::string shownTitle =
        xmlEscape(visibleTitle(rawTitle, static_cast<int>(options.width)));
    TextOutput out(toStandardOutput ? standardOutput : file.stream(), outputName);
    if (!s.any) {
        writeSvgMessage(out, static_cast<int>(options.width), static_cast<int>(options.height),
                        title, shownTitle,
                        s.stats.blocks == 0 ? "no blocks" : "no blocks in the chosen range");
    } else if (const int status = drawPicture(options, input, s, out, title, shownTitle)) {
        return status;
    }
    if (!out.finish()) {
        return out.reportFailure();
    }
    if (!toStandardOutput && !file.commit()) {
        return reportInputFailure("write", outputName, file.error());
    }
    return STATUS_OK;
}
