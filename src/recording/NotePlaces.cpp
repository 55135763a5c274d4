/*
 * Converts between places in a recording, a block and a word, and instants in microseconds on the
 * clock of the block stamps, and reads such instants from text. A block's samples are spread over
 * the time up to the next block's stamp, with the median interval at hand where that does not
 * serve. The median is known only once all headers are read: timesOf therefore keeps the stamps it
 * needs during its one pass, while placeOf rewinds and reads the headers again.
 */
#include "NotePlaces.h"

#include <algorithm>
#include <cerrno>

#include "Analysis.h"
#include "Calendar.h"
#include "Measure.h"
#include "Recording.h"
#include "SampleBlock.h"
#include "TimeText.h"

namespace notes {

namespace {

// Digits from `text` at `at` on, exactly `n` of them (or 1 to `n` with `upTo`).
bool digits(std::string_view text, std::size_t& at, std::size_t n, std::int64_t& out,
            bool upTo = false) {
    // Both at and out change even when this fails, so a caller has to give up then. Digits beyond
    // n are left in the text for the next check to refuse. With the 12 digits asked for at most,
    // the value cannot overflow.
    std::size_t taken = 0;
    out = 0;
    while (taken < n && at < text.size() && text[at] >= '0' && text[at] <= '9') {
        out = out * 10 + (text[at] - '0');
        ++at;
        ++taken;
    }
    return upTo ? taken > 0 : taken == n;
}

// ".ffffff", up to six digits, as microseconds; nothing there is 0.
bool fraction(std::string_view text, std::size_t& at, std::int64_t& micros) {
    micros = 0;
    if (at >= text.size() || text[at] != '.') {
        return true;
    }
    ++at;
    const std::size_t start = at;
    std::int64_t value = 0;
    if (!digits(text, at, 6, value, true)) {
        return false;
    }
    // Scales by the digits missing: ".5" reads as 5 with one digit, and five rounds make it
    // 500000.
    for (std::size_t k = at - start; k < 6; ++k) {
        value *= 10;
    }
    micros = value;
    return true;
}

// Moves on only when the character matches, so it also serves to try for an optional one.
bool expect(std::string_view text, std::size_t& at, char c) {
    if (at < text.size() && text[at] == c) {
        ++at;
        return true;
    }
    return false;
}

// Of a block of `rows` rows from `stamp` over `spread`, the last row whose time (wordStamp's,
// which rounds down) is at or before `time`; the last row's span reaches to the spread's end.
// Nothing when `time` is outside the block's span.
std::optional<std::int64_t> rowAt(std::int64_t stamp, std::int64_t spread, std::int64_t rows,
                                  std::int64_t time) {
    // Without a spread only the stamp itself matches. With one, a time before the stamp is not
    // refused here; placeOf turns such blocks away beforehand.
    if (spread <= 0 ? time != stamp : time - stamp >= spread) {
        return std::nullopt;
    }
    const auto rowTime = [&](std::int64_t r) { return stamp + r * spread / rows; };
    // The division gives a first guess that rounding can leave a row off. With a spread of 10 over
    // 3 rows the rows begin at 0, 3 and 6; time 3 gives 3 * 3 / 10 = 0, and the loop moves it to
    // row 1. Without a spread all rows share the stamp, and the loop climbs to the last.
    std::int64_t row = spread > 0 ? (time - stamp) * rows / spread : 0;
    while (row + 1 < rows && rowTime(row + 1) <= time) {
        ++row;
    }
    while (row > 0 && rowTime(row) > time) {
        --row;
    }
    // Reached with 0 rows, where neither loop calls rowTime and so nothing is divided by 0.
    if (row >= rows) {
        return std::nullopt;
    }
    return row;
}

}  // namespace

std::optional<std::int64_t> parseTimeText(std::string_view text) {
    std::size_t at = 0;
    // Text without a T is taken as unix seconds, with an optional minus and fraction.
    if (text.find('T') == std::string_view::npos) {
        const bool negative = expect(text, at, '-');
        std::int64_t seconds = 0;
        std::int64_t micros = 0;
        if (!digits(text, at, 12, seconds, true) || !fraction(text, at, micros) ||
            at != text.size()) {
            return std::nullopt;
        }
        const std::int64_t unix = seconds * 1'000'000 + micros;
        // The sign covers the fraction too: "-1.5" is -1500000 us, not -500000.
        return (negative ? -unix : unix) - EPOCH_2000_OFFSET * 1'000'000;
    }
    std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, micros = 0;
    if (!digits(text, at, 4, y) || !expect(text, at, '-') || !digits(text, at, 2, mo) ||
        !expect(text, at, '-') || !digits(text, at, 2, d) || !expect(text, at, 'T') ||
        !digits(text, at, 2, h) || !expect(text, at, ':') || !digits(text, at, 2, mi) ||
        !expect(text, at, ':') || !digits(text, at, 2, s) || !fraction(text, at, micros)) {
        return std::nullopt;
    }
    // February has 29 days here; the leap year test below refuses the 29th in other years. The
    // month is checked before it indexes the table.
    static constexpr unsigned MONTH_DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > MONTH_DAYS[mo - 1] || h > 23 || mi > 59 || s > 59) {
        return std::nullopt;
    }
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) {
        return std::nullopt;
    }
    std::int64_t offset = 0;
    // Z leaves the offset at 0, so there is nothing to do.
    if (expect(text, at, 'Z')) {
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const bool west = text[at++] == '-';
        std::int64_t oh = 0, om = 0;
        if (!digits(text, at, 2, oh) || !expect(text, at, ':') || !digits(text, at, 2, om) ||
            oh > 23 || om > 59) {
            return std::nullopt;
        }
        // East is positive and is subtracted below: 12:00+02:00 is 10:00 in UTC.
        offset = (oh * 3600 + om * 60) * (west ? -1 : 1);
    } else {
        return std::nullopt;  // a time without its zone means a different instant in each
    }
    if (at != text.size()) {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    const std::int64_t unixSeconds = days * 86'400 + h * 3600 + mi * 60 + s - offset;
    return (unixSeconds - EPOCH_2000_OFFSET) * 1'000'000 + micros;
}

// Gives one entry for each place, in the order of places, and nothing for a place whose block is
// not in the file. On a read error stamps and blocks are left untouched.
bool timesOf(const std::string& file, unsigned columns, const std::vector<Place>& places,
             std::vector<std::optional<std::int64_t>>& stamps, std::uint64_t& blocks, int& error) {
    // The blocks wanted, each place's and the one after it, which spreads its samples.
    std::vector<std::uint64_t> wanted;
    wanted.reserve(2 * places.size());
    for (const Place& p : places) {
        wanted.push_back(p.block);
        // The last possible index has no successor; adding 1 would wrap to block 0.
        if (p.block < UINT64_MAX) {
            wanted.push_back(p.block + 1);
        }
    }
    // Sorted and without duplicates, the list can be followed by the single index k as the headers
    // go by: places in blocks 4 and 5 want 4, 5 and 6.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<std::int64_t> wantedStamp(wanted.size());
    std::vector<std::uint16_t> wantedCount(wanted.size());

    RecordingReader reader;
    if (!reader.open(file)) {
        error = reader.error();
        return false;
    }
    RecordingAnalysis analysis;
    SampleBlock header;
    std::size_t k = 0;
    while (reader.nextHeader(header)) {
        analysis.add(header);
        const std::uint64_t index = reader.position() - 1;
        if (k < wanted.size() && wanted[k] == index) {
            wantedStamp[k] = blockStamp64(header);
            wantedCount[k] = header.count;
            ++k;
        }
    }
    // The loop ends alike at the end of the file and on an error, so the two are told apart here.
    if (reader.failed()) {
        error = reader.error();
        return false;
    }
    const RecordingStats stats = analysis.finish(reader.bytes(), reader.trailingBytes());
    const std::int64_t median = stats.intervalMedian.value_or(0);
    blocks = stats.blocks;
    // Only the first k entries were filled. Where 4, 5 and 6 are wanted of 6 blocks, found is 2
    // and slot(6) gives nothing, so block 5 has no next stamp.
    const std::size_t found = k;
    const auto slot = [&](std::uint64_t block) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(wanted.begin(), wanted.begin() + found, block);
        if (it == wanted.begin() + found || *it != block) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(it - wanted.begin());
    };
    stamps.assign(places.size(), std::nullopt);
    for (std::size_t i = 0; i < places.size(); ++i) {
        const Place& p = places[i];
        const std::optional<std::size_t> s = slot(p.block);
        if (!s) {
            continue;
        }
        std::optional<std::int64_t> next;
        if (p.block < UINT64_MAX) {
            if (const std::optional<std::size_t> n = slot(p.block + 1)) {
                next = wantedStamp[*n];
            }
        }
        stamps[i] = wordStamp(wantedStamp[*s], wantedCount[*s], next, median, p.word, columns);
    }
    return true;
}

// Takes the first block in file order whose span holds the time. True with an empty place means
// that there is none; false is kept for read errors.
bool placeOf(const std::string& file, unsigned columns, std::int64_t stamp64,
             std::optional<Place>& place, int& error) {
    place.reset();
    RecordingReader reader;
    if (!reader.open(file)) {
        error = reader.error();
        return false;
    }
    // Pass 1: the median interval, which spreads a block before a gap.
    RecordingAnalysis analysis;
    SampleBlock header;
    while (reader.nextHeader(header)) {
        analysis.add(header);
    }
    if (reader.failed() || !reader.rewind()) {
        // A failed rewind may leave no error number, and a caller told false needs one.
        error = reader.error() ? reader.error() : EIO;
        return false;
    }
    const std::int64_t median =
        analysis.finish(reader.bytes(), reader.trailingBytes()).intervalMedian.value_or(0);

    // Pass 2, a block behind: each block's span reaches to the next one's stamp.
    std::optional<std::int64_t> earliestAfter;
    std::optional<Place> after;
    bool before = true;  // no sample at or before the time yet
    std::optional<std::pair<std::uint64_t, SampleBlock>> held;
    const auto consider = [&](std::uint64_t index, const SampleBlock& b,
                              std::optional<std::int64_t> next) {
        const std::int64_t stamp = blockStamp64(b);
        const std::size_t words = std::min<std::size_t>(b.count, DATA_WORDS);
        // Stamps can run backwards, so a later stamp does not end the search; the earliest of them
        // is kept in case no span holds the time.
        if (stamp > stamp64) {
            if (!earliestAfter || stamp < *earliestAfter) {
                earliestAfter = stamp;
                after = Place{index, 0};
            }
            return false;
        }
        // Set before the count is looked at, so a block without samples also allows the fallback
        // at the end.
        before = false;
        if (words == 0) {
            return false;
        }
        const std::int64_t spread =
            sampleSpread(next ? std::optional(*next - stamp) : std::nullopt, median);
        // Rounded up, so that a partial last row counts: 10 words in 4 columns are 3 rows, and row
        // 2 begins at word 8.
        const auto rows = static_cast<std::int64_t>((words + columns - 1) / columns);
        const std::optional<std::int64_t> row = rowAt(stamp, spread, rows, stamp64);
        if (!row) {
            return false;
        }
        place = Place{index, static_cast<std::uint32_t>(*row * columns)};
        return true;
    };
    while (reader.nextHeader(header)) {
        const std::uint64_t index = reader.position() - 1;
        // The block held is judged only now that the next stamp is known, then the new one takes
        // its place.
        if (held && consider(held->first, held->second, blockStamp64(header))) {
            return true;
        }
        held.emplace(index, header);
    }
    if (reader.failed()) {
        error = reader.error();
        return false;
    }
    // The last block has no next stamp.
    if (held && consider(held->first, held->second, std::nullopt)) {
        return true;
    }
    // A time in a gap goes to the first word of the earliest block after it. A time before all
    // blocks, or past the last span, has no place.
    if (!before && after) {
        place = after;
    }
    return true;
}

}  // namespace notes
