// Any bytes in as a recording: blocktool's reader and integrity analysis take them, and every
// block's times are written in each form and read back, against properties that hold for every
// input. The input also goes through a file, so that the seek of --first is reached. The median
// past one chunk of intervals has a target of its own (MedianFuzz.cpp), as each of its runs
// takes a hundred times as long as one here.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unistd.h>

#include "Analysis.h"
#include "Calendar.h"
#include "Recording.h"
#include "TimeText.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text = {}) {
    std::fprintf(stderr, "property broken: %s %.*s\n", what, static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

std::int64_t digits(std::string_view text, std::size_t at, std::size_t n) {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            fail("digit expected in", text);
        }
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// Unix microseconds of "YYYY-MM-DDTHH:MM:SS.ffffffZ".
std::int64_t readUtc(std::string_view t) {
    if (t.size() != 27 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' ||
        t[16] != ':' || t[19] != '.' || t[26] != 'Z') {
        fail("UTC form", t);
    }
    const std::int64_t month = digits(t, 5, 2);
    const std::int64_t day = digits(t, 8, 2);
    const std::int64_t hour = digits(t, 11, 2);
    const std::int64_t minute = digits(t, 14, 2);
    const std::int64_t second = digits(t, 17, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
        fail("UTC field out of range", t);
    }
    const std::int64_t days =
        daysFromCivil(digits(t, 0, 4), static_cast<unsigned>(month), static_cast<unsigned>(day));
    return ((days * 24 + hour) * 60 + minute) * 60 * 1'000'000 + second * 1'000'000 +
           digits(t, 20, 6);
}

// Unix microseconds of "[-]S.ffffff".
std::int64_t readUnix(std::string_view t) {
    const bool negative = !t.empty() && t[0] == '-';
    const std::size_t dot = t.find('.');
    if (dot == std::string_view::npos || t.size() - dot != 7 || dot == (negative ? 1u : 0u)) {
        fail("Unix form", t);
    }
    const std::size_t start = negative ? 1 : 0;
    const std::int64_t magnitude =
        digits(t, start, dot - start) * 1'000'000 + digits(t, dot + 1, 6);
    return negative ? -magnitude : magnitude;
}

// The file the inputs go through: one per process, so that parallel workers (-jobs) sharing a
// TMPDIR do not write over each other's input; removed when the process ends.
struct SeekFile {
    std::string path;
    SeekFile() {
        const char* folder = std::getenv("TMPDIR");
        path = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") +
               "/blocktool_fuzz_seek." + std::to_string(getpid()) + ".XXXXXX";
        const int fd = mkstemp(path.data());
        if (fd < 0 || close(fd) != 0) {
            std::perror(path.c_str());
            std::abort();
        }
    }
    ~SeekFile() { std::remove(path.c_str()); }
};

// The reader on a regular file skips to a block by seeking: the block it then returns is the one
// at that offset, and a block past the end is not there.
void checkSeek(const std::uint8_t* data, std::size_t size) {
    static const SeekFile file;
    const std::string& path = file.path;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
        std::abort();
    }
    const std::uint64_t blocks = size / BLOCK_SIZE;
    const std::uint64_t first = (data[0] | std::uint64_t{data[1]} << 8) % (blocks + 2);
    RecordingReader reader;
    if (!reader.open(path)) {
        fail("open the file");
    }
    const bool there = reader.skipTo(first);
    SampleBlock block;
    if (first < blocks) {
        if (!there || !reader.next(block) || reader.position() != first + 1) {
            fail("skipTo a block in the file");
        }
        const SampleBlock want = decodeBlock(
            std::span<const std::uint8_t, BLOCK_SIZE>(data + first * BLOCK_SIZE, BLOCK_SIZE));
        if (block.seconds != want.seconds || block.micros != want.micros ||
            block.count != want.count || block.data != want.data) {
            fail("skipTo landed on another block");
        }
    } else if (there != (first == blocks) || reader.next(block)) {
        fail("skipTo past the end");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;  // the empty recording is in the end-to-end tests; a memory stream needs a byte
    }
    // A memory stream: no file system work per input.
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr) {
        std::abort();
    }
    RecordingReader reader;
    if (!reader.adopt(file, "fuzz input")) {
        fail("adopt");
    }
    RecordingAnalysis analysis;
    SampleBlock block;
    char text[MAX_TIME_TEXT];
    while (reader.next(block)) {
        analysis.add(block);
        const std::int64_t stamp = blockStamp64(block);
        const std::string_view utc(text, formatTime(TimeMode::Utc, stamp, text));
        if (readUtc(utc) != unixMicros(stamp)) {
            fail("UTC text does not read back", utc);
        }
        const std::string_view unix(text, formatTime(TimeMode::Unix, stamp, text));
        if (readUnix(unix) != unixMicros(stamp)) {
            fail("Unix text does not read back", unix);
        }
        if (formatTime(TimeMode::Local, stamp, text) > MAX_TIME_TEXT) {
            fail("local text too long");
        }
    }
    if (reader.failed()) {
        fail("read failed");
    }
    const RecordingStats s = analysis.finish(reader.bytes(), reader.trailingBytes());
    if (s.bytes != size || s.blocks != size / BLOCK_SIZE || s.trailingBytes != size % BLOCK_SIZE) {
        fail("sizes");
    }
    if (s.blocks >= 2) {
        if (!s.intervalMedian || *s.intervalMin > *s.intervalMedian ||
            *s.intervalMedian > *s.intervalMax) {
            fail("median outside min..max");
        }
    } else if (s.intervalMedian || s.spanUs() != 0) {
        fail("intervals below two blocks");
    }
    const std::uint64_t intervals = s.blocks > 0 ? s.blocks - 1 : 0;
    if (s.gapBlocks + s.backwardBlocks > intervals || s.gaps.size() > LIST_LIMIT ||
        s.backwards.size() > LIST_LIMIT || s.gaps.size() > s.gapBlocks ||
        s.backwards.size() > s.backwardBlocks) {
        fail("list counts");
    }
    for (const BlockInterval& g : s.gaps) {
        if (!isGap(g.intervalUs, *s.intervalMedian) || g.block == 0 || g.block >= s.blocks) {
            fail("a listed gap is not one");
        }
    }
    for (const BlockInterval& b : s.backwards) {
        if (b.intervalUs >= 0 || b.block == 0 || b.block >= s.blocks) {
            fail("a listed step back is not one");
        }
    }
    if (s.oversizedBlocks > s.blocks || s.overrunBlocks > s.blocks ||
        s.overrunTotal > 65535 * s.overrunBlocks) {
        fail("block counts");
    }
    if (size >= 2) {
        checkSeek(data, size);
    }
    return 0;
}
