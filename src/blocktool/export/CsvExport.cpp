// blocktool blocks and csv: the chosen blocks as CSV tables, a row a block or N data words a row.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// A CSV field, quoted where it holds a comma, a quote or a line end (RFC 4180).
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

// Room a physical value takes at most: the shortest text of any double is 24 characters.
constexpr std::size_t MAX_VALUE = 32;
// A cached text holds the comma before the value too.
constexpr std::size_t CACHED_TEXT = 31;
// Calibrations whose texts are kept; columns past them format every value afresh.
constexpr std::size_t MAX_CACHED = 32;

// The text of every raw value of one calibration, made at its first use: shortest-text
// formatting costs several times what the rest of a row does, and a recording repeats its
// values. calloc's zeroed pages are taken from the system only where a value lands.
class ValueTexts {
  public:
    ValueTexts(double scale, double offset)
        : scale_(scale),
          offset_(offset),
          block_(std::calloc(RAW_VALUES * sizeof(Entry) + alignof(Entry), 1), &std::free) {
        if (block_) {
            // calloc promises no 32-byte alignment; one entry more leaves room to round up.
            const auto at = reinterpret_cast<std::uintptr_t>(block_.get());
            entries_ = reinterpret_cast<Entry*>((at + alignof(Entry) - 1) & ~(alignof(Entry) - 1));
        }
    }
    bool ok() const { return entries_ != nullptr; }
    ValueTexts(const ValueTexts&) = delete;
    ValueTexts& operator=(const ValueTexts&) = delete;
    double scale() const { return scale_; }
    double offset() const { return offset_; }

    // ",VALUE".
    char* put(char* p, std::uint16_t raw) {
        const Entry& e = entries_[raw];
        if (e.length == 0) [[unlikely]] {
            return make(p, raw);
        }
        std::memcpy(p, &e, sizeof e);  // whole, as the row has room for it
        return p + e.length;
    }

  private:
    static constexpr std::size_t RAW_VALUES = 65536;
    // 32 bytes, so that no entry straddles two cache lines.
    struct alignas(32) Entry {
        char text[CACHED_TEXT];
        std::uint8_t length;  // 0: not made yet
    };
    // A value's first time: its text, kept where it fits.
    [[gnu::noinline]] char* make(char* p, std::uint16_t raw) {
        *p = ',';
        char* end = std::to_chars(p + 1, p + 1 + MAX_VALUE, raw * scale_ + offset_).ptr;
        const auto n = static_cast<std::size_t>(end - p);
        if (n <= CACHED_TEXT) {
            Entry& e = entries_[raw];
            std::memcpy(e.text, p, n);
            e.length = static_cast<std::uint8_t>(n);
        }
        return end;
    }

    double scale_;
    double offset_;
    std::unique_ptr<void, void (*)(void*)> block_;
    Entry* entries_ = nullptr;
};

// How one column's values are written: the counts themselves where the calibration changes
// nothing (so such a column's text is the raw one), else through its calibration's texts, or
// formatted afresh past MAX_CACHED calibrations.
struct Calibration {
    double scale = 1;
    double offset = 0;
    bool identity = true;
};

int runPhysicalCsv(const TableOptions& options, std::FILE* out) {
    TextOutput output(out, "standard output");
    const CsvRows layout(options.columns);
    std::string header = "block,time,index";
    std::vector<Calibration> columns(options.columns);
    std::vector<std::unique_ptr<ValueTexts>> made;
    std::vector<ValueTexts*> texts(options.columns, nullptr);  // null: see `columns`
    for (unsigned c = 0; c < options.columns; ++c) {
        const SeriesDescription s = options.description.seriesAt(c);
        header += ',';
        header += csvField(s.label());
        columns[c] = {s.scale, s.offset, s.identity()};
        if (s.identity()) {
            continue;
        }
        for (const auto& t : made) {
            if (t->scale() == s.scale && t->offset() == s.offset) {
                texts[c] = t.get();
            }
        }
        if (!texts[c] && made.size() < MAX_CACHED) {
            auto t = std::make_unique<ValueTexts>(s.scale, s.offset);
            if (t->ok()) {
                texts[c] = t.get();
                made.push_back(std::move(t));
            }
        }
    }
    output.put(header + END_OF_ROW);
    const std::size_t maxRow = CsvRows::MAX_PREFIX + 8 + options.columns * (MAX_VALUE + 1) + 2;
    return forEachBlock(
        options, output,
        [&](std::uint64_t index, const SampleBlock& block, std::int64_t stamp,
            std::optional<std::int64_t>) {
            char prefix[CsvRows::MAX_PREFIX];
            const auto prefixLength = static_cast<std::size_t>(
                CsvRows::putPrefix(prefix, index, options.time, stamp) - prefix);
            const std::size_t words = CsvRows::wordsOf(block.count);
            layout.forEachRow(block.count, [&](std::size_t group, std::size_t start) {
                char* p = put(output.reserve(maxRow), prefix, prefixLength);
                p = decimal::putWord(p, static_cast<std::uint16_t>(group));  // < 250
                const std::size_t stop = layout.stopOf(start, words);
                for (std::size_t w = start; w < stop; ++w) {
                    const std::uint16_t raw = block.data[w];
                    if (ValueTexts* const t = texts[w - start]) {
                        p = t->put(p, raw);
                        continue;
                    }
                    *p++ = ',';
                    if (const Calibration& k = columns[w - start]; k.identity) {
                        p = decimal::putWord(p, raw);
                    } else {
                        p = std::to_chars(p, p + MAX_VALUE, raw * k.scale + k.offset).ptr;
                    }
                }
                for (std::size_t w = stop; w < start + options.columns; ++w) {
                    *p++ = ',';
                }
                output.commit(put(p, END_OF_ROW, 2));
            });
        });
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
    if (options.description.present()) {
        return runPhysicalCsv(options, out);
    }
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
