/*
 * Checks that bytes written through put, reserve with commit, and format reach the stream complete
 * and in order, and that a failed write is remembered. The first test builds the expected text
 * beside the output and reads the stream back after finish(). The second gives TextOutput a stream
 * that refuses writes and follows the error through to the reported message.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TextOutput.h"

namespace {

// What was written to a stream, read back from its start.
std::string contents(std::FILE* f) {
    // Going back to the start also permits the switch from writing to reading, which C allows only
    // after a flush or a reposition.
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        text.append(buffer, n);
    }
    return text;
}

struct Stream {
    std::FILE* f = std::tmpfile();
    ~Stream() {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};

TEST(TextOutput, EveryWayOfWritingKeepsEveryByteInOrder) {
    // Declared before the TextOutput, so the file is closed only after that object is destroyed.
    Stream s;
    ASSERT_NE(s.f, nullptr);
    TextOutput out(s.f, "the stream");
    std::string expected;
    // Pieces around the buffer's size, so that some go through the buffer, some past it.
    const std::vector<std::size_t> sizes = {1,
                                            7,
                                            TextOutput::CAPACITY - 1,
                                            TextOutput::CAPACITY,
                                            TextOutput::CAPACITY + 1,
                                            3 * TextOutput::CAPACITY};
    char fill = 'a';
    for (std::size_t n : sizes) {
        const std::string piece(n, fill++);
        out.put(piece);
        expected += piece;
        out.put('\n');
        expected += '\n';
        // At most three digits and snprintf's terminator go into the five bytes. commit gets the
        // end of the digits, so the terminator is not counted as output.
        char* p = out.reserve(5);
        out.commit(p + std::snprintf(p, 5, "%zu", n % 1000));
        expected += std::to_string(n % 1000);
    }
    // format: no line cut, whatever its length.
    const std::string longName(5000, 'n');
    out.format("file        %s\n", longName.c_str());
    expected += "file        " + longName + "\n";
    out.format("%d-%s", 7, "x");
    expected += "7-x";
    ASSERT_TRUE(out.finish());
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(contents(s.f), expected);
}

TEST(TextOutput, AFailedWriteIsKeptAndReported) {
    // A stream open for reading only refuses every write.
    const std::string path = testing::TempDir() + "text_output_read_only.txt";
    // Opening for reading needs an existing file, so an empty one is made first.
    std::FILE* w = std::fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    std::fclose(w);
    std::FILE* r = std::fopen(path.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    {
        TextOutput out(r, "out.txt");
        // Twice the capacity cannot wait in the buffer, so the write fails within put and failed()
        // is true before finish().
        out.put(std::string(2 * TextOutput::CAPACITY, 'z'));
        EXPECT_TRUE(out.failed());
        const int error = out.error();
        EXPECT_NE(error, 0);
        out.put("more");
        EXPECT_FALSE(out.finish());
        EXPECT_EQ(out.error(), error);  // the first failure stays
        EXPECT_STREQ(out.name(), "out.txt");
        testing::internal::CaptureStderr();
        EXPECT_EQ(out.reportFailure(), 1);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(message,
                  "blocktool: cannot write out.txt: " + std::string(std::strerror(error)) + "\n");
    }
    std::fclose(r);
    std::remove(path.c_str());
}

}  // namespace
