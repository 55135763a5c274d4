/*
 * Walks a recording held in memory block by block, decoding headers in place; only csvColumns also
 * decodes data words. csvRowCount and csvColumns belong together: the first gives the row count by
 * which a caller sizes the arrays, the second fills them for the same layout and block range.
 * Nothing is stored between calls, so the passes share only the bytes themselves.
 */
#include "RecordingBytes.h"

void RecordingBytes::stamps(std::int64_t* out) const {
    const std::uint64_t n = blocks();
    SampleBlock block;
    for (std::uint64_t i = 0; i < n; ++i) {
        // The local `block` hides the method of that name, hence `this->`.
        decodeHeader(this->block(i), block);
        out[i] = blockStamp64(block);
    }
}

RecordingStats RecordingBytes::analyse(RecordingAnalysis& analysis) const {
    SampleBlock block;
    for (std::uint64_t i = 0; i < blocks(); ++i) {
        decodeHeader(this->block(i), block);
        analysis.add(block);
    }
    return analysis.finish(size(), trailingBytes());
}

std::uint64_t RecordingBytes::csvRowCount(const CsvRows& layout, std::uint64_t first,
                                          std::uint64_t last) const {
    std::uint64_t rows = 0;
    SampleBlock block;
    // `last` is inclusive and may lie past the end: with 10 blocks, 8 to 99 counts blocks 8 and 9.
    // A `first` above `last` gives 0.
    for (std::uint64_t i = first; i <= last && i < blocks(); ++i) {
        decodeHeader(this->block(i), block);
        rows += layout.rowsOf(block.count);
    }
    return rows;
}

bool RecordingBytes::csvColumns(const CsvRows& layout, std::uint64_t first, std::uint64_t last,
                                const CsvColumns& out) const {
    // Locals, so that the stores through `missing` (a char type) cannot be taken to change them.
    const std::uint64_t rows = out.rows;
    std::uint16_t* const values = out.values;
    bool* const missing = out.missing;
    std::int64_t* const blockOf = out.blocks;
    std::int64_t* const indexOf = out.index;
    std::int64_t* const stampOf = out.stamps;
    const unsigned columns = layout.columns();
    bool anyMissing = false;
    std::uint64_t row = 0;
    SampleBlock block;
    // The rows counted before are all there is room for, should the bytes have changed since.
    for (std::uint64_t i = first; i <= last && i < blocks() && row < rows; ++i) {
        const std::uint8_t* bytes = this->block(i).data();
        decodeHeader(this->block(i), block);
        const std::int64_t stamp = blockStamp64(block);
        const std::size_t words = CsvRows::wordsOf(block.count);
        layout.forEachRow(block.count, [&](std::size_t group, std::size_t start) {
            // Returning leaves this row only; the outer loop's test of `row` then ends the walk.
            if (row == rows) {
                return;
            }
            blockOf[row] = static_cast<std::int64_t>(i);
            indexOf[row] = static_cast<std::int64_t>(group);
            stampOf[row] = stamp;
            for (unsigned c = 0; c < columns; ++c) {
                // Columns lie one after another: with 10 rows, column 2 of row 3 is element 23. A
                // row that starts at word 4 of a block with 5 words in use has its first field
                // filled and the others marked missing.
                const std::size_t w = start + c;
                const bool inUse = w < words;
                values[c * rows + row] = inUse ? decodeWord(bytes, w) : std::uint16_t{0};
                missing[c * rows + row] = !inUse;
                anyMissing = anyMissing || !inUse;
            }
            ++row;
        });
    }
    return anyMissing;
}
