/*
 * Writes a recording as CSV, with one row per block in runBlocks() or one row per group of words
 * in runCsv(). Each puts its header row into a TextOutput and then gives forEachBlock() a callback
 * that formats the rows of one block. forEachBlock() owns the reader, keeps to the chosen range,
 * tracks the previous stamp and decides the exit status. Rows are built in place: reserve() gives
 * room, each step moves the pointer on, and commit() takes the end.
 */
#include <algorithm>
#include <cstring>

#include "Commands.h"
#include "Decimal.h"
#include "Recording.h"
#include "Status.h"
#include "TextOutput.h"

namespace {

// RFC 4180 ends every record with CR LF.
constexpr char END_OF_ROW[] = "\r\n";

// Copies n bytes without a terminating NUL and returns the end, so that calls can be chained.
char* put(char* p, const char* text, std::size_t n) {
    std::memcpy(p, text, n);
    return p + n;
}

// Reads the blocks of `range` and hands each, with the stamp of the block before it (none for
// block 0), to `row`. Returns the exit status.
template <typename Row>
int forEachBlock(const TableOptions& options, TextOutput& output, Row&& row) {
    RecordingReader reader;
    if (!reader.open(options.file)) {
        return reportInputFailure("open", reader.displayName(), reader.error());
    }
    SampleBlock block;
    std::optional<std::int64_t> previous;
    // The block before the first chosen one gives its interval.
    if (options.range.first > 0 && reader.skipTo(options.range.first - 1) && reader.next(block)) {
        previous = blockStamp64(block);
    }
    // The last block is included: with last = 7, block 7 is read at position 7 and the loop stops
    // at 8. A failed output ends the reading early, so a long recording is not read for nothing.
    while (!output.failed() && (!options.range.last || reader.position() <= *options.range.last) &&
           reader.next(block)) {
        // The position has already moved past the block just read.
        const std::uint64_t index = reader.position() - 1;
        const std::int64_t stamp = blockStamp64(block);
        row(index, block, stamp, previous);
        previous = stamp;
    }
    // Finishing comes before the check for a read error, so the rows made up to that point are
    // still written.
    if (!output.finish()) {
        return output.reportFailure();
    }
    if (reader.failed()) {
        return reportInputFailure("read", reader.displayName(), reader.error());
    }
    return STATUS_OK;
}

}  // namespace

int runBlocks(const TableOptions& options, std::FILE* out) {
    TextOutput output(out, "standard output");
    output.put("block,seconds,micros,count,overrun,time,interval_us\r\n");
    return forEachBlock(options, output,
                        [&](std::uint64_t index, const SampleBlock& block, std::int64_t stamp,
                            std::optional<std::int64_t> previous) {
                            char* p = output.reserve(160);
                            p = decimal::putUnsigned(p, index);
                            *p++ = ',';
                            p = decimal::putSigned(p, block.seconds);
                            *p++ = ',';
                            p = decimal::putSigned(p, block.micros);
                            *p++ = ',';
                            p = decimal::putWord(p, block.count);
                            *p++ = ',';
                            p = decimal::putWord(p, block.overrun);
                            *p++ = ',';
                            // Unlike the decimal helpers, formatTime() returns a length, not the
                            // new end.
                            p += formatTime(options.time, stamp, p);
                            *p++ = ',';
                            // Block 0 has no predecessor and leaves this field empty after its
                            // comma. The interval is signed because stamps can go backwards.
                            if (previous) {
                                p = decimal::putSigned(p, stamp - *previous);
                            }
                            output.commit(put(p, END_OF_ROW, 2));
                        });
}

int runCsv(const TableOptions& options, std::FILE* out) {
    TextOutput output(out, "standard output");
    const unsigned columns = options.columns;
    {
        // Enough for up to DATA_WORDS columns, as a name such as ",v249" takes five of the eight
        // bytes allowed for each. columns must also be at least 1, or the row loop below would not
        // advance.
        char* p = output.reserve(32 + 8 * DATA_WORDS);
        p = put(p, "block,time,index", 16);
        for (unsigned c = 0; c < columns; ++c) {
            p = put(p, ",v", 2);
            p = decimal::putUnsigned(p, c);
        }
        output.commit(put(p, END_OF_ROW, 2));
    }
    // Longest row: block number, time, index and 250 five-digit words with their commas.
    constexpr std::size_t MAX_ROW = 24 + MAX_TIME_TEXT + 8 + DATA_WORDS * 6 + 8;
    return forEachBlock(
        options, output,
        [&](std::uint64_t index, const SampleBlock& block, std::int64_t stamp,
            std::optional<std::int64_t>) {
            // Every row of a block starts with the same block number and time.
            char prefix[24 + MAX_TIME_TEXT + 2];
            char* end = decimal::putUnsigned(prefix, index);
            *end++ = ',';
            end += formatTime(options.time, stamp, end);
            *end++ = ',';
            const auto prefixLength = static_cast<std::size_t>(end - prefix);

            // The count in a block is limited to the words the block can hold. A count of zero
            // gives no rows.
            const std::size_t words = std::min<std::size_t>(block.count, DATA_WORDS);
            for (std::size_t start = 0, group = 0; start < words; start += columns, ++group) {
                char* p = put(output.reserve(MAX_ROW), prefix, prefixLength);
                p = decimal::putWord(p, static_cast<std::uint16_t>(group));  // < 250
                // The last group may be short: 250 words in 4 columns make groups 0 to 62, and
                // group 62 has two words and two empty fields. Each row thus has as many fields as
                // the header.
                const std::size_t stop = std::min<std::size_t>(start + columns, words);
                for (std::size_t w = start; w < stop; ++w) {
                    *p++ = ',';
                    p = decimal::putWord(p, block.data[w]);
                }
                // Fields past the words in use stay empty.
                for (std::size_t w = stop; w < start + columns; ++w) {
                    *p++ = ',';
                }
                output.commit(put(p, END_OF_ROW, 2));
            }
        });
}
