// The rows of a recording's CSV, as `blocktool csv` (and the viewer's export through it) writes
// them and the Python package's tables hold them: a header "block,time,index,v0,...", then for
// every block its data words in use (at most DATA_WORDS), `columns` a row, each row starting
// with the block's number, its time and the row's index within the block; the fields of a last
// row past the words in use stay empty. Every record ends with CR LF (RFC 4180).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Decimal.h"
#include "SampleBlock.h"
#include "TimeText.h"

class CsvRows {
  public:
    explicit CsvRows(unsigned columns) : columns_(columns) {}
    unsigned columns() const { return columns_; }

    // The words of a block of `count` that go into rows.
    static std::size_t wordsOf(std::uint16_t count) {
        return std::min<std::size_t>(count, DATA_WORDS);
    }
    std::size_t rowsOf(std::uint16_t count) const {
        return (wordsOf(count) + columns_ - 1) / columns_;
    }
    // Calls row(group, start) for each row of a block of `count` words: the row holds the words
    // from `start` on, `columns` of them as far as there are wordsOf(count), and leaves the rest
    // of its `columns` fields empty.
    template <typename Row>
    void forEachRow(std::uint16_t count, Row&& row) const {
        const std::size_t words = wordsOf(count);
        for (std::size_t start = 0, group = 0; start < words; start += columns_, ++group) {
            row(group, start);
        }
    }
    // The end of the words in use of the row from `start`, for a block of `words` words.
    std::size_t stopOf(std::size_t start, std::size_t words) const {
        return std::min<std::size_t>(start + columns_, words);
    }

    // Room the header's text needs, and the header with its row end.
    static constexpr std::size_t MAX_HEADER = 32 + 8 * DATA_WORDS;
    char* putHeader(char* p) const {
        p = put(p, "block,time,index", 16);
        for (unsigned c = 0; c < columns_; ++c) {
            p = put(p, ",v", 2);
            p = decimal::putUnsigned(p, c);
        }
        return put(p, END_OF_ROW, 2);
    }

    // Room the start that every row of a block shares needs, and that start: "BLOCK,TIME,".
    static constexpr std::size_t MAX_PREFIX = 24 + MAX_TIME_TEXT + 2;
    static char* putPrefix(char* p, std::uint64_t block, TimeMode time, std::int64_t stamp64) {
        p = decimal::putUnsigned(p, block);
        *p++ = ',';
        p += formatTime(time, stamp64, p);
        *p++ = ',';
        return p;
    }

    // Room a whole row needs: the start, the index and 250 five-digit words with their commas.
    static constexpr std::size_t MAX_ROW = 24 + MAX_TIME_TEXT + 8 + DATA_WORDS * 6 + 8;
    // The rest of the row from `start` after its start, for a block of `words` words of `data`:
    // its index, its words and its empty fields, with the row end.
    char* putRow(char* p, std::size_t group, const std::uint16_t* data, std::size_t start,
                 std::size_t words) const {
        p = decimal::putWord(p, static_cast<std::uint16_t>(group));  // < 250
        const std::size_t stop = stopOf(start, words);
        for (std::size_t w = start; w < stop; ++w) {
            *p++ = ',';
            p = decimal::putWord(p, data[w]);
        }
        for (std::size_t w = stop; w < start + columns_; ++w) {
            *p++ = ',';
        }
        return put(p, END_OF_ROW, 2);
    }

  private:
    static constexpr char END_OF_ROW[] = "\r\n";
    static char* put(char* p, const char* text, std::size_t n) {
        std::memcpy(p, text, n);
        return p + n;
    }

    unsigned columns_;
};
