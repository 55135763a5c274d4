// blocktool stats, spectrum and find: the recording library's measurements (Measure.h) over the
// blocks a reader hands over in order, so that standard input works as a file does.
#include <string>
#include <vector>

#include "Analysis.h"
#include "Commands.h"
#include "Decimal.h"
#include "Measure.h"
#include "Recording.h"
#include "Status.h"
#include "TextOutput.h"
#include "TwoPassReader.h"

namespace {

int reportReason(const std::string& name, const std::string& reason, int status) {
    std::fprintf(stderr, "blocktool: %s: %s\n", name.c_str(), reason.c_str());
    return status;
}

int writeAll(std::FILE* out, const std::string& text) {
    TextOutput output(out, "standard output");
    output.put(text);
    return output.finish() ? STATUS_OK : output.reportFailure();
}

// Hands the raw bytes of blocks [first, last] to `take(index, bytes)`; `blocks` is then the
// number of blocks the input has at least (all of them when it ended before last).
template <typename Take>
bool readRange(RecordingReader& reader, const BlockRange& range, std::uint64_t& blocks,
               Take&& take) {
    SampleBlock header;
    const std::uint64_t last = range.last.value_or(UINT64_MAX);
    if (reader.skipTo(range.first)) {
        while (reader.position() <= last && reader.nextHeader(header)) {
            take(reader.position() - 1, reader.lastBytes().data());
        }
    }
    blocks = reader.position();
    return !reader.failed();
}

}  // namespace

int runStats(const StatsOptions& options, std::FILE* out) {
    RecordingReader reader;
    if (!reader.open(options.file)) {
        return reportInputFailure("open", reader.displayName(), reader.error());
    }
    StatsAccumulator stats;
    std::uint64_t blocks = 0;
    if (!readRange(reader, options.range, blocks,
                   [&](std::uint64_t, const std::uint8_t* bytes) { stats.addBlock(bytes); })) {
        return reportInputFailure("read", reader.displayName(), reader.error());
    }
    std::uint64_t last = options.range.last.value_or(UINT64_MAX);
    if (const auto reason = clipRange(blocks, options.range.first, last)) {
        return reportReason(reader.displayName(), *reason, STATUS_FAILED);
    }
    const std::vector<SeriesSums> series = stats.series(options.columns);
    return writeAll(
        out, options.json
                 ? statsJson(options.file, options.range.first, last, options.columns, series)
                 : statsText(options.file, options.range.first, last, options.columns, series));
}

int runSpectrum(const SpectrumOptions& options, std::FILE* out) {
    RecordingReader reader;
    if (!reader.open(options.file)) {
        return reportInputFailure("open", reader.displayName(), reader.error());
    }
    SpectrumAccumulator spectrum(options.columns, options.column, options.size);
    std::uint64_t blocks = 0;
    // The stamp after the range gives the interval of a range of one block, which the
    // recording's median judges: for one, every header is read.
    std::optional<std::int64_t> after;
    std::int64_t median = 0;
    const std::uint64_t first = options.range.first;
    if (options.range.last == first) {
        RecordingAnalysis analysis;
        SampleBlock header;
        while (reader.nextHeader(header)) {
            const std::uint64_t index = reader.position() - 1;
            analysis.add(header);
            if (index == first) {
                spectrum.addBlock(index, reader.lastBytes().data());
            } else if (index == first + 1) {
                after = blockStamp64(header);
            }
        }
        if (reader.failed()) {
            return reportInputFailure("read", reader.displayName(), reader.error());
        }
        blocks = reader.position();
        median = analysis.finish(reader.bytes(), reader.trailingBytes()).intervalMedian.value_or(0);
    } else if (!readRange(reader, options.range, blocks,
                          [&](std::uint64_t index, const std::uint8_t* bytes) {
                              spectrum.addBlock(index, bytes);
                          })) {
        return reportInputFailure("read", reader.displayName(), reader.error());
    }
    std::uint64_t last = options.range.last.value_or(UINT64_MAX);
    if (const auto reason = clipRange(blocks, first, last)) {
        return reportReason(reader.displayName(), *reason, STATUS_FAILED);
    }
    SampleBlock header;
    if (!after && first != last && reader.position() == last + 1 && reader.nextHeader(header)) {
        after = blockStamp64(header);
    }
    const Spectrum s = spectrum.finish(after, median);
    if (!s.reason.empty()) {
        return reportReason(reader.displayName(), s.reason, STATUS_FAILED);
    }
    return writeAll(out, spectrumCsv(s));
}

namespace {

// The crossings of one block, written once the stamp after it is known.
struct PendingBlock {
    std::uint64_t index = 0;
    std::int64_t stamp = 0;
    std::uint16_t count = 0;
    std::vector<Crossing> crossings;
};

// find's rows, `limit` at most: each crossing's block, word, time and value.
class FindRows {
  public:
    FindRows(TextOutput& output, const FindOptions& options, std::int64_t median)
        : output_(output),
          columns_(options.columns),
          limit_(options.limit.value_or(UINT64_MAX)),
          median_(median) {
        output_.put("block,word,time,value\r\n");
    }
    // The crossings of a block, placed in time by its stamp and the stamp after it, if any.
    void write(const PendingBlock& p, std::optional<std::int64_t> next) {
        for (const Crossing& c : p.crossings) {
            if (rows_ == limit_) {
                return;
            }
            char* s = output_.reserve(64 + MAX_TIME_TEXT);
            s = decimal::putUnsigned(s, c.block);
            *s++ = ',';
            s = decimal::putUnsigned(s, c.word);
            *s++ = ',';
            s += formatTime(TimeMode::Utc,
                            wordStamp(p.stamp, p.count, next, median_, c.word, columns_), s);
            *s++ = ',';
            s = decimal::putWord(s, c.value);
            *s++ = '\r';
            *s++ = '\n';
            output_.commit(s);
            ++rows_;
        }
    }
    // Whether more rows may follow.
    bool open() const { return rows_ < limit_ && !output_.failed(); }
    std::uint64_t rows() const { return rows_; }

  private:
    TextOutput& output_;
    unsigned columns_;
    std::uint64_t limit_;
    std::int64_t median_;
    std::uint64_t rows_ = 0;
};

// Pass 1: every header, for the recording's median interval, which places each sample in time
// as the viewer does. False where a read or the keeping of the blocks failed.
bool findPass(TwoPassReader& input, RecordingStats& stats) {
    RecordingAnalysis analysis;
    SampleBlock header;
    while (input.nextHeader(header)) {
        analysis.add(header);
        if (!input.keep()) {
            return false;
        }
    }
    if (input.failed()) {
        return false;
    }
    stats = analysis.finish(input.bytes(), input.trailingBytes());
    return true;
}

// Pass 2: the crossings of blocks [first, last], each block's written once the block after it
// is read.
void findCrossings(TwoPassReader& input, const FindOptions& options, std::uint64_t last,
                   FindRows& rows) {
    CrossingScan scan(options.columns, options.column, Threshold{options.above, options.level});
    std::optional<PendingBlock> pending;
    SampleBlock header;
    if (input.skipTo(options.range.first)) {
        while (rows.open() && input.nextHeader(header)) {
            const std::uint64_t index = input.position() - 1;
            const std::int64_t stamp = blockStamp64(header);
            if (pending) {
                rows.write(*pending, stamp);
                pending.reset();
            }
            if (index > last) {
                break;
            }
            PendingBlock block{index, stamp, header.count, {}};
            scan.addBlock(index, input.lastBytes().data(), [&](const Crossing& c) {
                block.crossings.push_back(c);
                return true;
            });
            if (!block.crossings.empty()) {
                pending = std::move(block);
            } else if (index == last) {
                break;
            }
        }
    }
    if (pending && !input.failed()) {
        rows.write(*pending, std::nullopt);  // the recording's last block
    }
}

}  // namespace

int runFind(const FindOptions& options, std::FILE* out) {
    const auto failed = [](int) { return FIND_FAILED; };
    TwoPassReader input;
    RecordingStats stats;
    if (!input.open(options.file) || !input.prepare() || !findPass(input, stats)) {
        return failed(reportInputFailure(input.failure()));
    }
    std::uint64_t last = options.range.last.value_or(UINT64_MAX);
    if (const auto reason = clipRange(stats.blocks, options.range.first, last)) {
        return reportReason(input.displayName(), *reason, FIND_FAILED);
    }
    if (!input.rewind()) {
        return failed(reportInputFailure(input.failure()));
    }
    TextOutput output(out, "standard output");
    FindRows rows(output, options, stats.intervalMedian.value_or(0));
    findCrossings(input, options, last, rows);
    if (!output.finish()) {
        return failed(output.reportFailure());
    }
    if (input.failed()) {
        return failed(reportInputFailure(input.failure()));
    }
    return rows.rows() > 0 ? FIND_FOUND : FIND_NONE;
}
