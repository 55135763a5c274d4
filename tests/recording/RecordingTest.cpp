/*
 * Checks two block readers against synthetic recordings whose contents follow from the block index
 * alone, so a block that is lost, repeated or shifted shows up as a mismatch. The helpers build
 * the bytes and write them to a temporary file or feed them through a pipe. The RecordingReader
 * tests then read, skip and decode headers over sizes around a chunk boundary, and compare counts,
 * positions and error codes. The TwoPassReader tests run a first pass that keeps a range and a
 * second pass that reads it back, from a file and from a named pipe.
 */
#include "Recording.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TwoPassReader.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Block i: seconds i, micros 7 * i, count i % 251, data words counting from i.
SampleBlock numbered(std::uint64_t i) {
    SampleBlock b;
    b.seconds = static_cast<std::int32_t>(i);
    b.micros = static_cast<std::int32_t>(7 * i);
    // The fields wrap at different periods, so neighbouring blocks differ in several of them.
    // Block 300 has seconds 300, micros 2100, count 49, overrun 0 and data starting at 300.
    b.count = static_cast<std::uint16_t>(i % 251);
    b.overrun = static_cast<std::uint16_t>(i % 3);
    for (std::size_t w = 0; w < DATA_WORDS; ++w) {
        b.data[w] = static_cast<std::uint16_t>(i + w);
    }
    return b;
}

// The buffer starts filled with 0xA5 and encodeBlock overwrites only the whole blocks, so the
// trailing bytes keep that filler. For 3 blocks and 100 trailing, the last 100 bytes are 0xA5.
std::vector<std::uint8_t> recording(std::uint64_t blocks, std::size_t trailing) {
    std::vector<std::uint8_t> bytes(blocks * BLOCK_SIZE + trailing, 0xA5);
    for (std::uint64_t i = 0; i < blocks; ++i) {
        encodeBlock(numbered(i),
                    std::span<std::uint8_t, BLOCK_SIZE>(bytes.data() + i * BLOCK_SIZE, BLOCK_SIZE));
    }
    return bytes;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The path comes back
// even when the write fails, and the caller removes the file.
std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = testing::TempDir() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
        // An empty vector may have a null data(). The fopen alone has already created the empty
        // file that the {0, 0} size needs.
        if (!bytes.empty()) {
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        }
        std::fclose(f);
    }
    return path;
}

void expectBlock(const SampleBlock& got, std::uint64_t i) {
    const SampleBlock want = numbered(i);
    EXPECT_EQ(got.seconds, want.seconds) << i;
    EXPECT_EQ(got.micros, want.micros) << i;
    EXPECT_EQ(got.count, want.count) << i;
    EXPECT_EQ(got.overrun, want.overrun) << i;
    EXPECT_EQ(got.data, want.data) << i;
}

// Reads to the end, checking every block; returns how many came.
std::uint64_t readAll(RecordingReader& reader, std::uint64_t from) {
    SampleBlock block;
    std::uint64_t n = 0;
    // next() returns false both at the end and after an error, so the count alone doesn't tell
    // them apart; callers that care check failed() too.
    while (reader.next(block)) {
        expectBlock(block, from + n);
        ++n;
    }
    return n;
}

// Sizes around the reader's chunk of 128 blocks, with and without a trailing piece.
struct Size {
    std::uint64_t blocks;
    std::size_t trailing;
};
const Size SIZES[] = {{0, 0}, {0, 511}, {1, 0}, {3, 100}, {127, 0}, {128, 1}, {129, 511}, {300, 0}};

TEST(RecordingReader, FilesGiveEveryBlockAndTheTrailingPiece) {
    for (const Size& s : SIZES) {
        const std::vector<std::uint8_t> bytes = recording(s.blocks, s.trailing);
        const std::string path = writeFile("reader_file.bin", bytes);
        RecordingReader reader;
        ASSERT_TRUE(reader.open(path));
        EXPECT_EQ(reader.displayName(), path);
        EXPECT_EQ(reader.knownSize(), bytes.size());
        EXPECT_EQ(readAll(reader, 0), s.blocks);
        EXPECT_FALSE(reader.failed());
        // position() counts whole blocks only, while bytes() includes the trailing piece: for {3,
        // 100} that is 3 against 3 * BLOCK_SIZE + 100.
        EXPECT_EQ(reader.position(), s.blocks);
        EXPECT_EQ(reader.bytes(), bytes.size());
        EXPECT_EQ(reader.trailingBytes(), s.trailing);
        std::remove(path.c_str());
    }
}

TEST(RecordingReader, SkipToSeeksInAFileAndStopsAtItsEnd) {
    const std::vector<std::uint8_t> bytes = recording(300, 17);
    const std::string path = writeFile("reader_skip.bin", bytes);
    // 127 and 128 are the last block of the first chunk and the first block of the second; 299
    // leaves exactly one block to read.
    for (const std::uint64_t target : {0u, 1u, 127u, 128u, 200u, 299u}) {
        RecordingReader reader;
        ASSERT_TRUE(reader.open(path));
        ASSERT_TRUE(reader.skipTo(target)) << target;
        EXPECT_EQ(reader.position(), target);
        EXPECT_EQ(readAll(reader, target), 300 - target) << target;
        EXPECT_EQ(reader.trailingBytes(), 17u);
    }
    // Just after the last block: there, with nothing more to read.
    {
        RecordingReader reader;
        ASSERT_TRUE(reader.open(path));
        EXPECT_TRUE(reader.skipTo(300));
        EXPECT_EQ(readAll(reader, 300), 0u);
    }
    // Past it, and far past it: the input ends first.
    for (const std::uint64_t target : {301u, 1u << 30}) {
        RecordingReader reader;
        ASSERT_TRUE(reader.open(path));
        EXPECT_FALSE(reader.skipTo(target)) << target;
        EXPECT_FALSE(reader.failed());
    }
    // After reading some: the buffered blocks are passed over first.
    RecordingReader reader;
    ASSERT_TRUE(reader.open(path));
    SampleBlock block;
    ASSERT_TRUE(reader.next(block));
    // The target is an absolute index, not a distance from the block just read, so blocks 250 to
    // 299 remain.
    ASSERT_TRUE(reader.skipTo(250));
    EXPECT_EQ(readAll(reader, 250), 50u);
    std::remove(path.c_str());
}

TEST(RecordingReader, HeadersOnlyLeaveTheDataAndKeepTheBytes) {
    const std::vector<std::uint8_t> bytes = recording(2, 0);
    const std::string path = writeFile("reader_header.bin", bytes);
    RecordingReader reader;
    ASSERT_TRUE(reader.open(path));
    SampleBlock block;
    // A marker that neither block holds in data[0] (they have 0 and 1), so it survives only if
    // nextHeader leaves the data words alone.
    block.data.fill(0xEEEE);
    ASSERT_TRUE(reader.nextHeader(block));
    ASSERT_TRUE(reader.nextHeader(block));
    EXPECT_EQ(block.seconds, 1);
    EXPECT_EQ(block.micros, 7);
    EXPECT_EQ(block.data[0], 0xEEEE);
    // lastBytes() holds the raw bytes of the latest block, here block 1, even though only its
    // header was decoded.
    EXPECT_TRUE(std::equal(reader.lastBytes().begin(), reader.lastBytes().end(),
                           bytes.begin() + BLOCK_SIZE));
    EXPECT_FALSE(reader.nextHeader(block));
    std::remove(path.c_str());
}

TEST(RecordingReader, WhatCannotBeOpened) {
    struct Case {
        std::string path;
        int error;
    };
#ifdef _WIN32
    constexpr int FOLDER = EACCES;  // the C runtime refuses to open a folder at all
#else
    // On POSIX systems fopen in read mode can succeed on a folder and only reading it fails, yet
    // open() itself must return false with this code.
    constexpr int FOLDER = EISDIR;
#endif
    const Case cases[] = {{testing::TempDir() + "no_such_recording.bin", ENOENT},
                          {testing::TempDir(), FOLDER}};
    for (const Case& c : cases) {
        RecordingReader reader;
        EXPECT_FALSE(reader.open(c.path)) << c.path;
        EXPECT_EQ(reader.error(), c.error) << c.path;
        SampleBlock block;
        EXPECT_FALSE(reader.next(block));
        EXPECT_FALSE(reader.skipTo(3));
    }
}

#ifndef _WIN32
// A pipe that delivers the recording in pieces that cut blocks anywhere (short reads), with no
// size known in advance and no seek.
TEST(RecordingReader, PipesInShortPiecesGiveTheSameBlocks) {
    for (const Size& s : SIZES) {
        for (const std::size_t piece : {std::size_t{1} << 16, std::size_t{333}, std::size_t{1}}) {
            if (piece == 1 && s.blocks > 3) {
                continue;  // byte by byte only for the small ones
            }
            const std::vector<std::uint8_t> bytes = recording(s.blocks, s.trailing);
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            // Writing needs its own thread: a pipe holds a limited amount, so a larger recording
            // would block the writer until someone reads.
            std::thread writer([&] {
                for (std::size_t at = 0; at < bytes.size(); at += piece) {
                    const std::size_t n = std::min(piece, bytes.size() - at);
                    if (write(fds[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) {
                        break;
                    }
                }
                // Closing the write end is what gives the reader its end of input; without it the
                // last read would wait forever.
                close(fds[1]);
            });
            std::FILE* in = fdopen(fds[0], "rb");
            ASSERT_NE(in, nullptr);
            RecordingReader reader;
            ASSERT_TRUE(reader.adopt(in, "the pipe"));
            EXPECT_EQ(reader.knownSize(), 0u);
            const std::uint64_t skip = s.blocks / 2;
            EXPECT_TRUE(reader.skipTo(skip));
            EXPECT_EQ(readAll(reader, skip), s.blocks - skip) << s.blocks << " " << piece;
            // With no seek, skipped blocks have to be read and discarded, and they still count in
            // bytes().
            EXPECT_EQ(reader.bytes(), bytes.size());
            EXPECT_EQ(reader.trailingBytes(), s.trailing);
            EXPECT_FALSE(reader.failed());
            writer.join();
        }
    }
}
#endif

// Pass 1 over every header keeping blocks [first, last], then pass 2 from `first`: the kept
// blocks under their own indices, and for a file read again in place the blocks after them too.
void expectTwoPasses(const std::string& path, std::uint64_t blocks, std::uint64_t first,
                     std::uint64_t last, bool inPlace) {
    const std::string where = path + " " + std::to_string(first) + ".." + std::to_string(last);
    TwoPassReader input;
    ASSERT_TRUE(input.open(path)) << where;
    ASSERT_TRUE(input.prepare()) << where;
    SampleBlock block;
    std::uint64_t seen = 0;
    while (input.nextHeader(block)) {
        EXPECT_EQ(input.position(), seen + 1) << where;
        if (seen >= first && seen <= last) {
            // keep() applies to the block whose header was just read, so it must come before the
            // next nextHeader().
            ASSERT_TRUE(input.keep()) << where;
        }
        ++seen;
    }
    ASSERT_FALSE(input.failed()) << where;
    EXPECT_EQ(seen, blocks) << where;
    EXPECT_EQ(input.bytes(), blocks * BLOCK_SIZE) << where;
    ASSERT_TRUE(input.rewind()) << where;
    // Blocks keep their original indices even when only a kept range is stored: for {200, 299} the
    // first position afterwards is 201, not 1.
    ASSERT_TRUE(input.skipTo(first)) << where;
    std::uint64_t index = first;
    while (input.nextHeader(block)) {
        EXPECT_EQ(input.position(), index + 1) << where;
        const SampleBlock want = numbered(index);
        EXPECT_EQ(block.seconds, want.seconds) << where << " block " << index;
        EXPECT_EQ(block.count, want.count) << where << " block " << index;
        ++index;
    }
    EXPECT_FALSE(input.failed()) << where;
    // For {5, 5} a file read in place runs on to index 300, while a pipe stops at 6, after its one
    // kept block.
    EXPECT_EQ(index, inPlace ? blocks : last + 1) << where;
}

// The ranges: one block, from the start, to the end, the whole, across the reader's chunks.
const std::pair<std::uint64_t, std::uint64_t> KEPT[] = {{0, 0},     {0, 130}, {5, 5},    {127, 129},
                                                        {200, 299}, {0, 299}, {299, 299}};

TEST(TwoPassReader, AFileIsReadAgainInPlace) {
    const std::string path = writeFile("two_pass.bin", recording(300, 0));
    for (const auto& [first, last] : KEPT) {
        expectTwoPasses(path, 300, first, last, true);
    }
    std::remove(path.c_str());
}

TEST(TwoPassReader, WhatFailsIsNamed) {
    TwoPassReader input;
    const std::string missing = testing::TempDir() + "no_such_two_pass.bin";
    EXPECT_FALSE(input.open(missing));
    // failure() gives the step as a phrase, the path it concerned and the errno value.
    const InputFailure f = input.failure();
    EXPECT_STREQ(f.what, "open");
    EXPECT_EQ(f.name, missing);
    EXPECT_EQ(f.error, ENOENT);
}

#ifndef _WIN32
// A named pipe, fed whole by a thread: read once only, its kept blocks come from the spool.
std::string pipeOf(const std::string& name) {
    const std::string path = testing::TempDir() + name;
    // mkfifo fails if the path already exists, so anything left by an earlier run goes first.
    std::remove(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

TEST(TwoPassReader, APipeIsKeptForTheSecondPass) {
    const std::vector<std::uint8_t> bytes = recording(300, 0);
    const std::string path = pipeOf("two_pass.fifo");
    for (const auto& [first, last] : KEPT) {
        // Opening a named pipe for writing blocks until a reader opens it, so this can't run on
        // the test's own thread. Each range needs a fresh writer because expectTwoPasses opens the
        // pipe anew.
        std::thread writer([&] {
            std::FILE* out = std::fopen(path.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
            std::fclose(out);
        });
        expectTwoPasses(path, 300, first, last, false);
        writer.join();
    }
    std::remove(path.c_str());
}

// No temporary file where TMPDIR names no folder: the step and the folder are named.
TEST(TwoPassReader, ASpoolThatCannotBeMadeIsNamed) {
    const std::string path = pipeOf("two_pass_tmp.fifo");
    // Sends no data; it only opens the other end so that input.open() doesn't wait for a writer.
    std::thread writer([&] {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fclose(out);
    });
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string kept = saved != nullptr ? saved : "";
    const std::string folder = testing::TempDir() + "no_such_folder";
    setenv("TMPDIR", folder.c_str(), 1);
    TwoPassReader input;
    // Both results are stored and checked later, since an ASSERT returning here would leave TMPDIR
    // changed and the thread unjoined.
    const bool opened = input.open(path);
    const bool prepared = input.prepare();
    // An unset variable is unset again rather than set to an empty string, so later tests see the
    // same environment.
    if (saved != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    writer.join();
    ASSERT_TRUE(opened);
    EXPECT_FALSE(prepared);
    const InputFailure f = input.failure();
    EXPECT_STREQ(f.what, "create a temporary file in");
    EXPECT_EQ(f.name, folder);
    EXPECT_EQ(f.error, ENOENT);
    std::remove(path.c_str());
}
#endif

}  // namespace
