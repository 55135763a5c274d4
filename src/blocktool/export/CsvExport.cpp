// blocktool blocks and csv: the chosen blocks as CSV tables, a row a block or N data words a row.
#include <algorithm>
#include <cstring>

#include "Commands.h"
#include "CsvRows.h"
#include "Decimal.h"
#include "Recording.h"
#include "Status.h"
#include "TextOutput.h"

namespace {

// RFC 4180 ends every record with CR LF.
constexpr char END_OF_ROW[] = "\r\n";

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
    while (!output.failed() && (!options.range.last || reader.position() <= *options.range.last) &&
           reader.next(block)) {
        const std::uint64_t index = reader.position() - 1;
        const std::int64_t stamp = blockStamp64(block);
        row(index, block, stamp, previous);
        previous = stamp;
    }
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
                            p += formatTime(options.time, stamp, p);
                            *p++ = ',';
                            if (previous) {
                                p = decimal::putSigned(p, stamp - *previous);
                            }
                            output.commit(put(p, END_OF_ROW, 2));
                        });
}

int runCsv(const TableOptions& options, std::FILE* out) {
    TextOutput output(out, "standard output");
    const CsvRows layout(options.columns);
    output.commit(layout.putHeader(output.reserve(CsvRows::MAX_HEADER)));
    return forEachBlock(
        options, output,
        [&](std::uint64_t index, const SampleBlock& block, std::int64_t stamp,
            std::optional<std::int64_t>) {
            // Every row of a block starts with the same block number and time.
            char prefix[CsvRows::MAX_PREFIX];
            const auto prefixLength = static_cast<std::size_t>(
                CsvRows::putPrefix(prefix, index, options.time, stamp) - prefix);
            const std::size_t words = CsvRows::wordsOf(block.count);
            layout.forEachRow(block.count, [&](std::size_t group, std::size_t start) {
                char* p = put(output.reserve(CsvRows::MAX_ROW), prefix, prefixLength);
                output.commit(layout.putRow(p, group, block.data.data(), start, words));
            });
        });
}
