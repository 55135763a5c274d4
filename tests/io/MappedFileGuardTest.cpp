// The mapping guard: a file cut short under a mapping ends a guarded read, or reads as zeros in
// a guarded mapping; one handler serves both, whichever came first.
#include "MappedFileGuard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileIo.h"
#include "RandomAccess.h"
#include "ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SIZE = 1 << 18;

class MappedFileGuardTest : public ::testing::Test {
  protected:
    // A file of SIZE bytes, none of them zero, mapped whole into `view`.
    void mapFile(const std::string& name, io::MappedView& view, int& fd) {
        const std::string path = scratch_.file(name);
        std::string bytes(SIZE, '\0');
        for (std::size_t i = 0; i < SIZE; ++i) {
            bytes[i] = static_cast<char>(1 + i % 251);
        }
        std::ofstream(path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        fd = io::openForReading(path);
        ASSERT_GE(fd, 0);
        if (!view.map(fd, 0, SIZE)) {
            GTEST_SKIP() << "the system maps no files here";
        }
        paths_.push_back(path);
    }
    static std::uint64_t sum(const std::uint8_t* bytes, std::size_t from, std::size_t to) {
        std::uint64_t total = 0;
        for (std::size_t i = from; i < to; i += 512) {
            total += bytes[i];
        }
        return total;
    }
    // A read of the whole mapping that cuts the file short first; false when the guard ended it.
    bool cutWhileReading(const io::MappedView& view, const std::string& path) {
        std::uint64_t total = 0;
        auto read = [&] {
            fs::resize_file(path, 0);
            total = sum(view.data(), 0, SIZE);
        };
        return io::readMapped(read);
    }

    ScratchFolder scratch_{"blockdump-guard"};
    std::vector<std::string> paths_;
};

TEST_F(MappedFileGuardTest, AReadOfAFileCutShortEndsAsAFailure) {
    io::MappedView view;
    int fd = -1;
    mapFile("scan", view, fd);
    if (IsSkipped()) {
        return;
    }
    std::uint64_t whole = 0;
    auto read = [&] { whole = sum(view.data(), 0, SIZE); };
    EXPECT_TRUE(io::readMapped(read));
    EXPECT_GT(whole, 0u);
    EXPECT_FALSE(cutWhileReading(view, paths_.back()));
    view.unmap();
    io::closeFile(fd);
}

TEST_F(MappedFileGuardTest, AGuardedMappingReadsZerosPastTheNewEndAndTheScansStillEnd) {
    // The guarded mapping first: its handler must end a later read too, and the other way on.
    for (const bool scanFirst : {false, true}) {
        SCOPED_TRACE(scanFirst ? "a read ended first" : "the mapping guarded first");
        io::MappedView guarded;
        io::MappedView scanned;
        int guardedFd = -1;
        int scannedFd = -1;
        mapFile(scanFirst ? "guarded-2" : "guarded-1", guarded, guardedFd);
        mapFile(scanFirst ? "scanned-2" : "scanned-1", scanned, scannedFd);
        if (IsSkipped()) {
            return;
        }
        const std::string guardedPath = paths_[paths_.size() - 2];
        const std::string scannedPath = paths_.back();
        if (scanFirst) {
            EXPECT_FALSE(cutWhileReading(scanned, scannedPath));
        }
        io::installMappingGuard();
        ASSERT_TRUE(io::guardMapping(guarded.data(), SIZE));
        const std::uint64_t front = sum(guarded.data(), 0, SIZE / 2);
        fs::resize_file(guardedPath, SIZE / 2);
        EXPECT_EQ(sum(guarded.data(), 0, SIZE / 2), front);
        EXPECT_EQ(sum(guarded.data(), SIZE / 2, SIZE), 0u) << "past the new end reads zeros";
        if (!scanFirst) {
            EXPECT_FALSE(cutWhileReading(scanned, scannedPath));
        }
        io::releaseMapping(guarded.data(), SIZE);
        guarded.unmap();
        scanned.unmap();
        io::closeFile(guardedFd);
        io::closeFile(scannedFd);
    }
}

}  // namespace
