/*
 * Checks how the words of a block are cut into CSV rows: as ranges of words, as exported text and
 * as column arrays filled from a recording in memory. One CsvRows holds the number of columns and
 * does the cutting, and RecordingBytes applies that layout to a range of blocks. Expected rows are
 * written out by hand, so the layout is not checked against itself.
 */
#include "CsvRows.h"
#include "RecordingBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Row = std::tuple<std::size_t, std::size_t, std::size_t>;  // group, start, stop

std::vector<Row> rowsOf(std::uint16_t count, unsigned columns) {
    std::vector<Row> rows;
    const CsvRows layout(columns);
    layout.forEachRow(count, [&](std::size_t group, std::size_t start) {
        // The stop is limited to the words the block really has: a count of 7 in 3 columns ends at
        // 6 to 7, and a count of 65535 is taken as 250.
        rows.emplace_back(group, start, layout.stopOf(start, CsvRows::wordsOf(count)));
    });
    return rows;
}

TEST(CsvRowsTest, ABlockFillsRowsOfColumnsWordsWithTheLastOneCutShort) {
    struct Case {
        std::uint16_t count;
        unsigned columns;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {0, 3, {}},
        {1, 3, {{0, 0, 1}}},
        {3, 3, {{0, 0, 3}}},
        {7, 3, {{0, 0, 3}, {1, 3, 6}, {2, 6, 7}}},
        {250, 250, {{0, 0, 250}}},
        {300, 250, {{0, 0, 250}}},  // past DATA_WORDS: the words there are
        {65535, 200, {{0, 0, 200}, {1, 200, 250}}},
        {5, 1, {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}, {3, 3, 4}, {4, 4, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("count " + std::to_string(c.count) + ", columns " + std::to_string(c.columns));
        EXPECT_EQ(rowsOf(c.count, c.columns), c.rows);
        EXPECT_EQ(CsvRows(c.columns).rowsOf(c.count), c.rows.size());
    }
}

TEST(CsvRowsTest, TheHeaderAndARowAreTheTextOfTheExport) {
    const CsvRows layout(3);
    char text[CsvRows::MAX_HEADER];
    EXPECT_EQ(std::string(text, layout.putHeader(text)), "block,time,index,v0,v1,v2\r\n");

    char row[CsvRows::MAX_PREFIX + CsvRows::MAX_ROW];
    // Each call returns the place where it stopped writing, and the next goes on from there.
    // 1'250'000 µs is 1.25 s, which Unix mode shows 946,684,800 s later.
    char* p = CsvRows::putPrefix(row, 42, TimeMode::Unix, 1'250'000);
    const std::array<std::uint16_t, 5> data{7, 65535, 0, 12, 3};
    // Row 1 starts at word 3 of 5, so it has two values and one empty field; the comma stays, to
    // keep the fields of each line equal in number.
    p = layout.putRow(p, 1, data.data(), 3, data.size());
    EXPECT_EQ(std::string(row, p), "42,946684801.250000,1,12,3,\r\n");
}

TEST(CsvRowsTest, TheColumnsOfBytesInMemoryHoldTheRowsWordsAsDecoded) {
    // Three blocks of 4, 0 and 2 words, 3 columns: rows of 3 + 1, none, 2 words.
    std::vector<std::uint8_t> bytes(3 * BLOCK_SIZE + 5);
    const std::uint16_t counts[] = {4, 0, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        SampleBlock b;
        b.count = counts[i];
        b.seconds = static_cast<std::int32_t>(i);
        for (std::size_t w = 0; w < DATA_WORDS; ++w) {
            // All words are filled, also those past the count, so block 0's fifth word, 0x050A,
            // would show up if the count were ignored. The two bytes of each expected word differ,
            // which shows a swapped byte order.
            b.data[w] = static_cast<std::uint16_t>(0x0102 * (w + 1) + 0x1000 * i);
        }
        encodeBlock(b,
                    std::span<std::uint8_t, BLOCK_SIZE>(bytes.data() + i * BLOCK_SIZE, BLOCK_SIZE));
    }
    const RecordingBytes recording(bytes.data(), bytes.size());
    EXPECT_EQ(recording.blocks(), 3u);
    EXPECT_EQ(recording.trailingBytes(), 5u);
    const CsvRows layout(3);
    ASSERT_EQ(recording.csvRowCount(layout, 0, 2), 3u);
    // Both ends of the range are included, and 99 is cut to the last block: block 1 has no row,
    // block 2 has one.
    EXPECT_EQ(recording.csvRowCount(layout, 1, 99), 1u);

    // Filled with a value that is not expected, so the zeros in missing cells prove that they were
    // written.
    std::vector<std::uint16_t> values(9, 0xEEEE);
    bool missing[9] = {};
    std::int64_t blocks[3], index[3], stamps[3];
    const CsvColumns out{3, values.data(), missing, blocks, index, stamps};
    EXPECT_TRUE(recording.csvColumns(layout, 0, 2, out));
    // Column c of row r at c * rows + r.
    EXPECT_EQ(values, (std::vector<std::uint16_t>{0x0102, 0x0408, 0x2102, 0x0204, 0, 0x2204, 0x0306,
                                                  0, 0}));
    const bool expectedMissing[9] = {false, false, false, false, true, false, false, true, true};
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(missing[k], expectedMissing[k]) << k;
    }
    EXPECT_EQ(std::vector<std::int64_t>(blocks, blocks + 3), (std::vector<std::int64_t>{0, 0, 2}));
    EXPECT_EQ(std::vector<std::int64_t>(index, index + 3), (std::vector<std::int64_t>{0, 1, 0}));
    EXPECT_EQ(std::vector<std::int64_t>(stamps, stamps + 3),
              (std::vector<std::int64_t>{0, 0, 2'000'000}));

    // No more rows than there is room for.
    std::int64_t one[1] = {-1};
    const CsvColumns small{1, values.data(), missing, one, index, stamps};
    // There is room for one row of three: the call reports failure, but the row that fits has been
    // written.
    EXPECT_FALSE(recording.csvColumns(layout, 0, 2, small));
    EXPECT_EQ(one[0], 0);
}

}  // namespace
