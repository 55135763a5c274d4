// blocktool stats, spectrum and find: the recording library's measurements (Measure.h) over the
// blocks a reader hands over in order, so that standard input works as a file does.
#include <string>
#include <vector>

#include "Analysis.h"
#include "Commands.h"
#include "Decimal.h"
#include "Measure.h"
#include "BlockSpool.h"
#include "Recording.h"
#include "Status.h"
#include "TextOutput.h"

namespace {

// Returns the status it is given, so that a caller can report and return in one statement; runFind
// passes its own failure status.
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
    // A range without an end gets the greatest index, so only the end of the input stops the loop.
    const std::uint64_t last = range.last.value_or(UINT64_MAX);
    if (reader.skipTo(range.first)) {
        // The position is tested before the read, so the block after `last` stays unread, and
        // runSpectrum can still fetch its stamp. For blocks 2 to 4 the loop reads at positions 2,
        // 3 and 4 and leaves the reader at 5. Reading moves the position on, hence the minus one
        // for the index.
        while (reader.position() <= last && reader.nextHeader(header)) {
            take(reader.position() - 1, reader.lastBytes().data());
        }
    }
    // Set even when skipTo fails, because the callers pass it to clipRange to judge the range.
    blocks = reader.position();
    return !reader.failed();
}

}  // namespace

// Accumulates the raw blocks of the range first and splits them into series only at the end, when
// `columns` is applied.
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
    // The range is checked after reading, since the length of standard input is not known before.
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
    // A range of one block reads from the start, not from `first`, because the median needs the
    // intervals of the whole recording. For range 7 to 7, block 7 goes into the spectrum and block
    // 8 gives only its stamp; if 7 is the final block, `after` stays empty.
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
        // Zero stands for no median, as with a recording of a single block.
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
    // For a longer range the reader stands just past `last`, so one more header gives the stamp
    // that closes the final block's interval. The position test rules out a reader that stopped
    // elsewhere.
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
    // Index, stamp and count come from the block's own header; the last two go to wordStamp with
    // the following block's stamp to time each crossing.
    std::uint64_t index = 0;
    std::int64_t stamp = 0;
    std::uint16_t count = 0;
    std::vector<Crossing> crossings;
};

}  // namespace

// Reads the recording twice: once for the median interval and the number of blocks, then over the
// chosen range for the crossings. A block's rows wait in `pending` until the next header supplies
// the stamp needed to time them.
int runFind(const FindOptions& options, std::FILE* out) {
    // The report helpers return the general failure status, which is 1 for blocktool, but 1 from
    // find means that no rows were found. Wrapping them turns it into 2.
    const auto failed = [](int) { return FIND_FAILED; };
    RecordingReader reader;
    if (!reader.open(options.file)) {
        return failed(reportInputFailure("open", reader.displayName(), reader.error()));
    }
    // Pass 1, the headers of the whole recording: the median interval places each sample in
    // time as the viewer does. A pipe or a device is kept in a temporary file for pass 2.
    const bool spooling = !reader.rewindable() || reader.knownSize() == 0;
    BlockSpool spool;
    if (spooling && !spool.create()) {
        return failed(
            reportInputFailure("create a temporary file in", spool.folder(), spool.error()));
    }
    RecordingAnalysis analysis;
    SampleBlock header;
    while (reader.nextHeader(header)) {
        analysis.add(header);
        // Blocks are spooled from the first one on, not just those in the range, so block indices
        // mean the same in both passes.
        if (spooling && !spool.add(reader.lastBytes())) {
            return failed(
                reportInputFailure("write a temporary file in", spool.folder(), spool.error()));
        }
    }
    if (reader.failed()) {
        return failed(reportInputFailure("read", reader.displayName(), reader.error()));
    }
    const RecordingStats stats = analysis.finish(reader.bytes(), reader.trailingBytes());
    const std::int64_t median = stats.intervalMedian.value_or(0);
    std::uint64_t last = options.range.last.value_or(UINT64_MAX);
    if (const auto reason = clipRange(stats.blocks, options.range.first, last)) {
        return reportReason(reader.displayName(), *reason, FIND_FAILED);
    }
    if (spooling && !spool.finish()) {
        return failed(
            reportInputFailure("write a temporary file in", spool.folder(), spool.error()));
    }
    RecordingReader spooled;
    RecordingReader& again = spooling ? spooled : reader;
    // The second pass reads either the spool's temporary file, under the original name for
    // messages, or the same reader from its start again.
    if (!(spooling ? spooled.adopt(spool.release(), reader.displayName()) : reader.rewind())) {
        return failed(reportInputFailure("read", again.displayName(), again.error()));
    }

    TextOutput output(out, "standard output");
    output.put("block,word,time,value\r\n");
    std::uint64_t rows = 0;
    const std::uint64_t limit = options.limit.value_or(UINT64_MAX);
    const auto write = [&](const PendingBlock& p, std::optional<std::int64_t> next) {
        for (const Crossing& c : p.crossings) {
            // Checked for each row, so the limit can fall in the middle of a block.
            if (rows == limit) {
                return;
            }
            // Besides the time, a row needs at most 51 bytes: two numbers of up to 20 digits,
            // three commas and the 8 bytes that putWord copies, so 64 is enough.
            char* s = output.reserve(64 + MAX_TIME_TEXT);
            s = decimal::putUnsigned(s, c.block);
            *s++ = ',';
            s = decimal::putUnsigned(s, c.word);
            *s++ = ',';
            s += formatTime(TimeMode::Utc,
                            wordStamp(p.stamp, p.count, next, median, c.word, options.columns), s);
            *s++ = ',';
            // putWord copies eight bytes but returns the end of the digits, so the line end
            // overwrites the surplus.
            s = decimal::putWord(s, c.value);
            *s++ = '\r';
            *s++ = '\n';
            output.commit(s);
            ++rows;
        }
    };
    CrossingScan scan(options.columns, options.column, Threshold{options.above, options.level});
    std::optional<PendingBlock> pending;
    if (again.skipTo(options.range.first)) {
        // With a limit of 0 nothing is read here and the result is FIND_NONE.
        while (rows < limit && !output.failed() && again.nextHeader(header)) {
            const std::uint64_t index = again.position() - 1;
            const std::int64_t stamp = blockStamp64(header);
            // Must come before the test against `last`: the block after the range is read only for
            // the stamp that times the rows still waiting.
            if (pending) {
                write(*pending, stamp);
                pending.reset();
            }
            if (index > last) {
                break;
            }
            PendingBlock block{index, stamp, header.count, {}};
            scan.addBlock(index, again.lastBytes().data(), [&](const Crossing& c) {
                block.crossings.push_back(c);
                return true;
            });
            // With `last` at 9, crossings in block 9 make the loop read header 10, write the rows
            // and stop. Without crossings there it stops at once, which spares a pipe-fed spool or
            // a file one needless read.
            if (!block.crossings.empty()) {
                pending = std::move(block);
            } else if (index == last) {
                break;
            }
        }
    }
    // After a read error the missing stamp does not mean the end of the recording, so the waiting
    // rows are dropped rather than timed as the last block's. If the limit is already reached,
    // write() adds nothing.
    if (pending && !again.failed()) {
        write(*pending, std::nullopt);  // the recording's last block
    }
    if (!output.finish()) {
        return failed(output.reportFailure());
    }
    // Rows found before a read error have been written by now, but the status still says failure.
    if (again.failed()) {
        return failed(reportInputFailure("read", again.displayName(), again.error()));
    }
    return rows > 0 ? FIND_FOUND : FIND_NONE;
}
