// Reads at any position, from several threads, mapped windows, and captured output.
#include "RandomAccess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FileIo.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own file of 70,000 bytes on disk and the same bytes in memory, so a read at
// any offset can be checked against a substr of bytes_.
class RandomAccessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = scratch_.file("data");
        for (int i = 0; i < 70000; ++i) {
            // The i / 256 term moves the pattern on by one every 256 bytes: byte 0 is 0 and byte
            // 256 is 1793, cut to 1. With i * 7 alone the bytes would repeat every 256, and a read
            // off by such a step would still match.
            bytes_.push_back(static_cast<char>(i * 7 + i / 256));
        }
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before a test opens the file.
        std::ofstream(file_, std::ios::binary)
            .write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    }

    // Must stay ahead of folder_, which is initialised from it; members are set up in the order of
    // declaration.
    ScratchFolder scratch_{"blockdump-ra"};
    const fs::path folder_ = scratch_.path();
    std::string file_;
    std::string bytes_;
};

TEST_F(RandomAccessTest, ReadsWhatLiesAtEachOffsetAndNothingPastTheEnd) {
    const int fd = io::openForReading(file_);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(io::regularFileSize(fd), 70000);
    struct Case {
        std::uint64_t offset;
        std::size_t n;
        bool whole;
    };
    // 65536 + 4464 ends exactly at 70,000 and is whole; 69999 + 2 runs one byte past, so it must
    // fail although one byte is there.
    const Case cases[] = {{0, 1, true},        {0, 70000, true},     {69999, 1, true},
                          {12345, 4096, true}, {65536, 4464, true},  {69999, 2, false},
                          {70000, 1, false},   {1u << 20, 16, false}};
    for (const Case& c : cases) {
        std::string got(c.n, '\0');
        EXPECT_EQ(io::readAt(fd, c.offset, got.data(), c.n), c.whole) << c.offset << "+" << c.n;
        if (c.whole) {
            EXPECT_EQ(got, bytes_.substr(c.offset, c.n)) << c.offset << "+" << c.n;
        }
    }
    io::closeFile(fd);
}

TEST_F(RandomAccessTest, ThreadsReadAtOnceWithoutDisturbingEachOther) {
    const int fd = io::openForReading(file_);
    ASSERT_GE(fd, 0);
    // One counter for each thread, so no lock is needed; they are compared after the joins.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            char got[512];
            for (int i = 0; i < 500; ++i) {
                // Starts stay below 69,000, so the furthest read ends at 69,511 and each one
                // should be whole.
                const std::uint64_t at = static_cast<std::uint64_t>((t * 9973 + i * 131) % 69000);
                if (!io::readAt(fd, at, got, sizeof got) ||
                    std::string(got, sizeof got) != bytes_.substr(at, sizeof got)) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    io::closeFile(fd);
}

TEST_F(RandomAccessTest, AFolderOrAMissingNameHasNoSize) {
    EXPECT_LT(io::openForReading((folder_ / "missing").string()), 0);
    EXPECT_EQ(errno, ENOENT);
#ifndef _WIN32
    const int fd = io::openForReading(folder_.string());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(io::regularFileSize(fd), -1);
    EXPECT_EQ(errno, EISDIR);
    io::closeFile(fd);
#endif
}

TEST_F(RandomAccessTest, AMappedWindowHoldsTheFilesBytesWhereTheSystemMaps) {
    const int fd = io::openForReading(file_);
    ASSERT_GE(fd, 0);
    io::MappedView view;
    // 65,536 is a multiple of 4, 16 and 64 KiB pages, and 4464 is the rest of the file.
    if (!view.map(fd, 65536, 4464)) {
#ifndef _WIN32
        ADD_FAILURE() << "no mapping";
#endif
    } else {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), 4464),
                  bytes_.substr(65536, 4464));
        view.unmap();
        EXPECT_EQ(view.data(), nullptr);
    }
    io::closeFile(fd);
}

TEST(CaptureOutput, GivesTheBytesWrittenOrNothingOnFailure) {
    const std::string big(300000, 'x');
    const auto whole = io::captureOutput([&](std::FILE* out) {
        std::fputs("one\n", out);
        std::fwrite(big.data(), 1, big.size(), out);
        return 0;
    });
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, "one\n" + big);
    const auto empty = io::captureOutput([](std::FILE*) { return 0; });
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, "");
    // A non-zero return drops what was already written, while success with no output gives an
    // empty string.
    EXPECT_FALSE(io::captureOutput([](std::FILE* out) {
                     std::fputs("half", out);
                     return 1;
                 }).has_value());
}

}  // namespace
