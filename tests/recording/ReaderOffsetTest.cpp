/*
 * Checks that RecordingReader seeks by block number without being misled by huge indexes, and that
 * it counts blocks from where the stream stood when it was adopted. A temporary file of numbered
 * blocks is placed, handed to adopt, then read through skipTo and next, so a block's seconds tell
 * where in the file it came from.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Recording.h"

namespace {

// A recording of `blocks` blocks whose seconds field is the block number, as a stream.
std::FILE* recording(std::uint64_t blocks) {
    std::FILE* f = std::tmpfile();
    for (std::uint64_t b = 0; b < blocks; ++b) {
        SampleBlock block;
        block.seconds = static_cast<std::int32_t>(b);
        std::uint8_t bytes[BLOCK_SIZE];
        encodeBlock(block, bytes);
        std::fwrite(bytes, 1, BLOCK_SIZE, f);
    }
    std::fflush(f);
    return f;
}

// Index 4 is the end of the four-block file. Running past the end must show as no block found, not
// as a read failure.
TEST(RecordingReaderSeek, AnIndexBeyondTheFileFindsNoBlockWhateverItsSize) {
    struct Case {
        std::uint64_t index;
        bool found;
    };
    const Case cases[] = {
        {2, true},
        {4, false},
        {5, false},
        // Multiplied by 512 these wrap to small offsets: 2^55 + 2 to block 2's offset.
        {(std::uint64_t{1} << 55) + 2, false},
        {(std::uint64_t{1} << 63) + 1, false},
        {UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        std::FILE* f = recording(4);
        // Writing left the stream at its end, and adopt would count from there.
        std::rewind(f);
        RecordingReader reader;
        ASSERT_TRUE(reader.adopt(f, "rec"));
        SampleBlock block;
        const bool found = reader.skipTo(c.index) && reader.next(block);
        EXPECT_EQ(found, c.found);
        if (found) {
            EXPECT_EQ(static_cast<std::uint64_t>(block.seconds), c.index);
            EXPECT_EQ(reader.position(), c.index + 1);
        }
        EXPECT_FALSE(reader.failed());
    }
}

// Three of ten blocks lie before the start, leaving seven: index 2 is the file's block 5, and 7 is
// the end. After the rewind, reading starts at block 3 again and the position from 0.
TEST(RecordingReaderSeek, AFileIsReadFromWhereTheStreamStandsAndRewoundThere) {
    std::FILE* f = recording(10);
    ASSERT_EQ(std::fseek(f, 3 * BLOCK_SIZE, SEEK_SET), 0);
    RecordingReader reader;
    ASSERT_TRUE(reader.adopt(f, "rec"));
    EXPECT_TRUE(reader.rewindable());
    EXPECT_EQ(reader.knownSize(), 7 * BLOCK_SIZE);
    SampleBlock block;
    ASSERT_TRUE(reader.skipTo(2) && reader.next(block));
    EXPECT_EQ(block.seconds, 5);
    EXPECT_FALSE(reader.skipTo(7) && reader.next(block));
    EXPECT_FALSE(reader.skipTo(8));
    ASSERT_TRUE(reader.rewind());
    ASSERT_TRUE(reader.next(block));
    EXPECT_EQ(block.seconds, 3);
    EXPECT_EQ(reader.position(), 1u);
}

}  // namespace
