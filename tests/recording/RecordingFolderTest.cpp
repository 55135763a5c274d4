/*
 * Checks how RecordingFolder finds recordings, identifies them across scans, orders and lists
 * them, and opens them again. Tests write small files whose stamps follow a fixed pattern, scan,
 * then compare entries, reported changes or the JSON list. A scan is what updates the entries;
 * open and pathOf look at the disk again and refuse a file that is no longer the one scanned.
 * Entries of removed files stay, marked, so that an id keeps its meaning, and tests therefore
 * often look files up by id after changing the folder.
 */
#include "RecordingFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "SampleBlock.h"
#include "ScratchFolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t BASE = 852076800;  // 2027-01-01 00:00:00 UTC in seconds since 2000

// A recording of blocks stamped `seconds` (micros 250000 * index), and `trailing` bytes more.
std::string recording(const std::vector<std::int32_t>& seconds, std::size_t trailing = 0) {
    // The filler stays only in the trailing bytes, as encodeBlock writes over the whole blocks.
    // Fewer than 512 trailing bytes look like a block cut short.
    std::string bytes(seconds.size() * BLOCK_SIZE + trailing, '\x5a');
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        SampleBlock b;
        b.seconds = seconds[i];
        // Gives blocks with equal seconds different stamps. It stays below a full second up to
        // index 3, which is 750000.
        b.micros = static_cast<std::int32_t>(250000 * i);
        b.count = 3;
        // Encodes in place in the string's buffer. The span has a fixed size, so its count must be
        // exactly BLOCK_SIZE.
        encodeBlock(
            b, std::span<std::uint8_t, BLOCK_SIZE>(
                   reinterpret_cast<std::uint8_t*>(bytes.data()) + i * BLOCK_SIZE, BLOCK_SIZE));
    }
    return bytes;
}

// Without append the contents are replaced but the file remains the same one to the file system.
// Tests that need another file under an old name write it elsewhere and rename it.
void put(const fs::path& path, const std::string& bytes, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path.string();
}

// The stamp that recording() gives block `index`, in microseconds since 2000. The seconds are
// widened first, as the product is far beyond 32 bits.
std::int64_t stamp(std::int32_t seconds, std::int64_t index) {
    return std::int64_t{seconds} * 1'000'000 + 250000 * index;
}

// A set, so that the order of the entries plays no part in the comparison.
std::set<std::string> namesOf(const RecordingFolder& folder, bool withRemoved = false) {
    std::set<std::string> out;
    for (const FolderEntry& e : folder.entries()) {
        if (withRemoved || !e.removed) {
            out.insert(e.name);
        }
    }
    return out;
}

// The reference points into the folder's own entries, so look it up again after a scan. For an
// unknown name the test is marked failed and an empty static entry returned, which lets the
// remaining checks run without a dangling reference.
const FolderEntry& named(const RecordingFolder& folder, const std::string& name) {
    for (const FolderEntry& e : folder.entries()) {
        if (e.name == name) {
            return e;
        }
    }
    ADD_FAILURE() << "no entry " << name;
    static const FolderEntry none;
    return none;
}

// Size, blocks and the first and last block's stamps, from each kind of file.
TEST(RecordingFolder, ReadsTheFirstAndLastBlock) {
    ScratchFolder scratch;
    // The stamps count only where there is a block; the 0 given for the others is not compared.
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t blocks;
        std::int64_t first;
        std::int64_t last;
    };
    // A file of 511 bytes is one short of a block and has none. The torn one has 3 * 512 + 100
    // bytes, and its last stamp comes from the third whole block, not from the tail. In back.bin
    // the last block is the earlier one: first and last go by place in the file, not by time.
    const Case cases[] = {
        {"empty.bin", "", 0, 0, 0},
        {"piece.bin", std::string(511, '\x01'), 0, 0, 0},
        {"one.bin", recording({BASE + 5}), 1, stamp(BASE + 5, 0), stamp(BASE + 5, 0)},
        {"torn.bin", recording({BASE, BASE, BASE + 9}, 100), 3, stamp(BASE, 0), stamp(BASE + 9, 2)},
        {"back.bin", recording({BASE + 50, BASE - 50}), 2, stamp(BASE + 50, 0),
         stamp(BASE - 50, 1)},
    };
    for (const Case& c : cases) {
        put(scratch.path() / c.name, c.bytes);
    }
    RecordingFolder folder(scratch.path().string());
    ASSERT_TRUE(folder.scan());
    EXPECT_EQ(folder.error(), 0);
    ASSERT_EQ(folder.entries().size(), std::size(cases));
    for (const Case& c : cases) {
        const FolderEntry& e = named(folder, c.name);
        EXPECT_EQ(e.size, c.bytes.size()) << c.name;
        EXPECT_EQ(e.blocks, c.blocks) << c.name;
        if (c.blocks > 0) {
            EXPECT_EQ(e.firstStamp, c.first) << c.name;
            EXPECT_EQ(e.lastStamp, c.last) << c.name;
        }
        EXPECT_FALSE(e.removed);
        // A scan reads no more than it needs for size and stamps. The three counts are unset until
        // setCounts gives them, which is not the same as zero.
        EXPECT_FALSE(e.gaps || e.overruns || e.backwards) << c.name;
    }
}

// Only the folder's own regular files ending in .bin; a link is followed only within it.
TEST(RecordingFolder, ListsOnlyTheFoldersRecordings) {
    ScratchFolder scratch;
    ScratchFolder elsewhere;
    const fs::path& dir = scratch.path();
    put(dir / "a.bin", recording({BASE}));
    put(dir / "notes.txt", recording({BASE}));
    put(dir / "a.bin.old", recording({BASE}));
    put(dir / ".bin", recording({BASE}));
    // A folder is not a recording even when its name ends in .bin, and the files inside it are not
    // listed either.
    fs::create_directory(dir / "sub.bin");
    put(dir / "sub.bin" / "deeper.bin", recording({BASE}));
    std::set<std::string> want = {"a.bin"};
#ifndef _WIN32
    put(elsewhere.path() / "secret.bin", recording({BASE}));
    fs::create_symlink(elsewhere.path() / "secret.bin", dir / "out.bin");
    // A relative target is resolved from the link's own folder, so this climbs out and down into
    // the other one. It needs both scratch folders to have the same parent; otherwise it would be
    // just another dangling link.
    fs::create_symlink("../" + elsewhere.path().filename().string() + "/secret.bin",
                       dir / "relative-out.bin");
    fs::create_symlink(dir / "missing", dir / "dangling.bin");
    fs::create_symlink("a.bin", dir / "in.bin");
    // Allowed because the target lies below the folder, although deeper.bin is not listed under
    // its own name.
    fs::create_symlink("sub.bin/deeper.bin", dir / "deep-in.bin");
    fs::create_symlink(elsewhere.path(), dir / "folder-out.bin");
    // Opening a FIFO for reading blocks until a writer comes, and none does here, so a scan that
    // simply opened whatever ends in .bin would hang.
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0600), 0);  // never waited on
    want.insert({"in.bin", "deep-in.bin"});
#endif
    RecordingFolder folder(dir.string());
    ASSERT_TRUE(folder.scan());
    // Removed entries are included, so that a wrongly listed file could not hide behind its mark.
    EXPECT_EQ(namesOf(folder, true), want);
#ifndef _WIN32
    EXPECT_EQ(named(folder, "in.bin").blocks, 1U);
#endif
}

// Ids: in name order within one scan, the next one for a file that comes later, the same one
// for a file that goes and comes back; what changed is told.
TEST(RecordingFolder, KeepsIdsAndTellsWhatChanged) {
    ScratchFolder scratch;
    const fs::path& dir = scratch.path();
    // Written before a.bin, yet it gets id 1: names decide within a scan, not the order of
    // creation.
    put(dir / "b.bin", recording({BASE}));
    put(dir / "a.bin", recording({BASE + 1}));
    RecordingFolder folder(dir.string());
    FolderChanges changes;
    ASSERT_TRUE(folder.scan(&changes));
    EXPECT_EQ(changes.added, (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(named(folder, "a.bin").id, 0U);
    EXPECT_EQ(named(folder, "b.bin").id, 1U);

    // The same FolderChanges is passed to every scan, which must clear what the last one told; the
    // two files added above would still show otherwise.
    ASSERT_TRUE(folder.scan(&changes));
    EXPECT_FALSE(changes.any());

    // Counts set for both; one grows (counts kept, to be redone), a new file comes.
    ASSERT_TRUE(folder.setCounts(0, 1, 2, 3));
    ASSERT_TRUE(folder.setCounts(1, 4, 5, 6));
    EXPECT_FALSE(folder.setCounts(7, 0, 0, 0));
    // Appending keeps the file and its first block and doubles its size to 1024 bytes, which makes
    // it grown and not replaced.
    put(dir / "a.bin", recording({BASE + 2}), true);
    put(dir / "0.bin", recording({}));
    ASSERT_TRUE(folder.scan(&changes));
    // 0.bin sorts before a.bin, but ids already given do not move, so it takes the next free one.
    EXPECT_EQ(changes.added, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(changes.grown, (std::vector<std::uint64_t>{0}));
    EXPECT_TRUE(changes.replaced.empty() && changes.removed.empty());
    EXPECT_EQ(named(folder, "0.bin").id, 2U);
    const FolderEntry& a = named(folder, "a.bin");
    EXPECT_EQ(a.blocks, 2U);
    // The appended block was made as index 0 of a recording of its own, so its micros are 0
    // although it is the second block here.
    EXPECT_EQ(a.lastStamp, stamp(BASE + 2, 0));
    EXPECT_EQ(a.gaps, 1U);

    // Shorter: another recording by now, its counts gone. Removed: the entry stays, marked.
    put(dir / "b.bin", "");
    fs::remove(dir / "0.bin");
    ASSERT_TRUE(folder.scan(&changes));
    EXPECT_EQ(changes.replaced, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(changes.removed, (std::vector<std::uint64_t>{2}));
    EXPECT_TRUE(changes.added.empty() && changes.grown.empty());
    EXPECT_FALSE(named(folder, "b.bin").gaps);
    EXPECT_EQ(named(folder, "b.bin").blocks, 0U);
    EXPECT_TRUE(named(folder, "0.bin").removed);
    EXPECT_EQ(folder.entries().size(), 3U);
    ASSERT_TRUE(folder.scan(&changes));
    EXPECT_FALSE(changes.any());  // removed once only

    // Back under its name: its own id again.
    put(dir / "0.bin", recording({BASE - 9}));
    ASSERT_TRUE(folder.scan(&changes));
    // A file that returns is told as added, but under its old id 2, so ids kept elsewhere lead to
    // it again.
    EXPECT_EQ(changes.added, (std::vector<std::uint64_t>{2}));
    EXPECT_FALSE(named(folder, "0.bin").removed);
    EXPECT_EQ(named(folder, "0.bin").blocks, 1U);

    // Another file of the same size put in its place, as a logger renames a finished one in;
    // and one rewritten in place, its first block another.
    ASSERT_TRUE(folder.setCounts(0, 1, 1, 1));
    // Both get counts again, so that their loss below shows that the entries were started afresh.
    ASSERT_TRUE(folder.setCounts(2, 1, 1, 1));
    // As long as a.bin, with the same first block, so size and first stamp cannot give it away. It
    // is another file to the file system, and its last stamp is 250000 microseconds later.
    put(dir / "a.new", recording({BASE + 1, BASE + 2}));
    fs::rename(dir / "a.new", dir / "a.bin");
    // Here the file and the size, 512 bytes, stay the same; only the first stamp moves, from BASE
    // - 9 to BASE - 8.
    put(dir / "0.bin", recording({BASE - 8}));
    ASSERT_TRUE(folder.scan(&changes));
    EXPECT_EQ(changes.replaced, (std::vector<std::uint64_t>{0, 2}));
    EXPECT_TRUE(changes.added.empty() && changes.grown.empty() && changes.removed.empty());
    EXPECT_FALSE(named(folder, "a.bin").gaps);
    EXPECT_FALSE(named(folder, "0.bin").gaps);
    EXPECT_EQ(named(folder, "0.bin").firstStamp, stamp(BASE - 8, 0));
}

// By the first block's time, then by name; files without a block last, by name.
TEST(RecordingFolder, OrdersByFirstTimeThenName) {
    ScratchFolder scratch;
    const fs::path& dir = scratch.path();
    put(dir / "late.bin", recording({BASE + 100}));
    // Its last block is the latest of all, which must not matter: only the first one orders.
    put(dir / "early.bin", recording({BASE - 100, BASE + 500}));
    put(dir / "z-same.bin", recording({BASE}));
    put(dir / "m-same.bin", recording({BASE}));
    put(dir / "b-empty.bin", "");
    // A piece of 100 bytes has no block and so no time; it sorts by name among the files without
    // one.
    put(dir / "a-piece.bin", std::string(100, '\0'));
    RecordingFolder folder(dir.string());
    ASSERT_TRUE(folder.scan());
    std::vector<std::string> order;
    // The pointers lead to the folder's own entries, so the names are copied out.
    for (const FolderEntry* e : folder.ordered()) {
        order.push_back(e->name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"early.bin", "m-same.bin", "z-same.bin", "late.bin",
                                               "a-piece.bin", "b-empty.bin"}));
}

// The list as the viewer answers it.
TEST(RecordingFolder, WritesTheListAsJson) {
    ScratchFolder scratch;
    const fs::path& dir = scratch.path();
    // A quote in a name is escaped; Windows allows none in a file name.
#ifdef _WIN32
    const std::string name = "r1.bin", jsonName = "r1.bin";
#else
    const std::string name = "r\"1.bin", jsonName = "r\\\"1.bin";
#endif
    // Two blocks and 7 bytes, 2 * 512 + 7, make the size of 1031 in the list, while the count of
    // blocks stays 2.
    put(dir / name, recording({BASE, BASE + 1}, 7));
    put(dir / "r2.bin", "");
    put(dir / "r3.bin", recording({BASE + 3600}));
    RecordingFolder folder(dir.string());
    ASSERT_TRUE(folder.scan());
    RecordingStats stats;
    stats.gapBlocks = 2;
    stats.backwardBlocks = 1;
    // Counted and found to be none: the list shows 0 here, but null for files that were not
    // counted.
    stats.overrunBlocks = 0;
    // Id 0 is this file on both platforms, since a quote and the digit 1 both sort before the 2 of
    // r2.bin.
    ASSERT_TRUE(folder.setCounts(0, stats));
    // Removed only after a scan has seen it, so its entry keeps the last known size and times and
    // gains the removed mark.
    fs::remove(dir / "r3.bin");
    ASSERT_TRUE(folder.scan());
    // The order is by first time, so id 2 comes before id 1, whose file has no block. The last
    // time of the first entry ends in .250000 because its second block has index 1.
    EXPECT_EQ(recordingsJson(folder.ordered()),
              "[\n"
              "  {\"id\": 0, \"file\": \"" +
                  jsonName +
                  "\", \"size\": 1031, \"blocks\": 2, "
                  "\"first_time\": \"2027-01-01T00:00:00.000000Z\", "
                  "\"last_time\": \"2027-01-01T00:00:01.250000Z\", "
                  "\"gaps\": 2, \"overruns\": 0, \"backwards\": 1},\n"
                  "  {\"id\": 2, \"file\": \"r3.bin\", \"size\": 512, \"blocks\": 1, "
                  "\"first_time\": \"2027-01-01T01:00:00.000000Z\", "
                  "\"last_time\": \"2027-01-01T01:00:00.000000Z\", "
                  "\"gaps\": null, \"overruns\": null, \"backwards\": null, \"removed\": true},\n"
                  "  {\"id\": 1, \"file\": \"r2.bin\", \"size\": 0, \"blocks\": 0, "
                  "\"first_time\": null, \"last_time\": null, "
                  "\"gaps\": null, \"overruns\": null, \"backwards\": null}\n"
                  "]\n");
    EXPECT_EQ(recordingsJson({}), "[]\n");
}

// An entry's file opens while it is the file the scan saw; not once it is gone or elsewhere.
TEST(RecordingFolder, OpensOnlyTheFileItSaw) {
    ScratchFolder scratch;
    ScratchFolder elsewhere;
    const fs::path& dir = scratch.path();
    put(dir / "a.bin", recording({BASE, BASE + 1}));
    put(dir / "b.bin", recording({BASE}));
    RecordingFolder folder(dir.string());
    ASSERT_TRUE(folder.scan());
    std::unique_ptr<BlockFile> file = folder.open(0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->size(), 2 * static_cast<std::int64_t>(BLOCK_SIZE));
    SampleBlock block;
    ASSERT_TRUE(file->header(1, block));
    EXPECT_EQ(blockStamp64(block), stamp(BASE + 1, 1));

    // Cleared before each call, so that the ENOENT checked afterwards cannot be left from an
    // earlier one.
    errno = 0;
    EXPECT_EQ(folder.open(9), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // An entry marked removed is refused in the same way as the unknown id 9 above.
    fs::remove(dir / "b.bin");
    ASSERT_TRUE(folder.scan());
    errno = 0;
    EXPECT_EQ(folder.open(1), nullptr);
    EXPECT_EQ(errno, ENOENT);
#ifndef _WIN32
    // Swapped for a link out of the folder after the scan: refused, until a scan drops it.
    put(elsewhere.path() / "secret.bin", recording({BASE}));
    // The entry still says that a.bin is there, so open has to check the path again itself;
    // relying on the scan would hand out a file from outside the folder.
    fs::remove(dir / "a.bin");
    fs::create_symlink(elsewhere.path() / "secret.bin", dir / "a.bin");
    errno = 0;
    EXPECT_EQ(folder.open(0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_TRUE(folder.scan());
    EXPECT_TRUE(named(folder, "a.bin").removed);
#endif
}

// When the folder itself cannot be listed, nothing is known about its files. The scan fails and
// leaves the entries alone, where marking every one as removed would report losses that nobody has
// seen.
TEST(RecordingFolder, AFolderThatCannotBeListed) {
    ScratchFolder scratch;
    put(scratch.path() / "a.bin", recording({BASE}));
    RecordingFolder folder(scratch.path().string());
    ASSERT_TRUE(folder.scan());
    fs::remove_all(scratch.path());
    EXPECT_FALSE(folder.scan());
    EXPECT_EQ(folder.error(), ENOENT);
    EXPECT_EQ(namesOf(folder), (std::set<std::string>{"a.bin"}));  // as it was
    RecordingFolder file((scratch.path() / "a.bin").string());
    EXPECT_FALSE(file.scan());
}

// Given a list of paths, RecordingFolder takes those files as they are named: neither the ending
// nor the folder limits them, and the names in the entries are the full paths.
TEST(RecordingFolder, TheFilesNamedInTheirOrder) {
    ScratchFolder scratch;
    ScratchFolder elsewhere;
    const fs::path& dir = scratch.path();
    put(dir / "late.bin", recording({BASE + 60}));
    put(dir / "early.dat", recording({BASE, BASE + 1}));
    put(elsewhere.path() / "other.bin", recording({BASE + 30}));
    const std::string late = (dir / "late.bin").string();
    const std::string early = (dir / "early.dat").string();
    const std::string other = (elsewhere.path() / "other.bin").string();
    RecordingFolder files(std::vector<std::string>{late, early, other});
    FolderChanges changes;
    ASSERT_TRUE(files.scan(&changes));
    EXPECT_EQ(changes.added, (std::vector<std::uint64_t>{0, 1, 2}));
    // Ids in the order named, names as given; any name, not only .bin; the list by time.
    std::vector<std::string> order;
    for (const FolderEntry* e : files.ordered()) {
        order.push_back(e->name);
    }
    // The first times are BASE, BASE + 30 and BASE + 60, so the file named first, with id 0, is
    // listed last.
    EXPECT_EQ(order, (std::vector<std::string>{early, other, late}));
    EXPECT_EQ(files.find(0)->name, late);
    ASSERT_TRUE(files.pathOf(2).has_value());
    // Compared in canonical form, since pathOf resolves links and the scratch folder's own path
    // may lead through one.
    EXPECT_EQ(fs::path(*files.pathOf(2)), fs::canonical(other));
    EXPECT_NE(files.open(1), nullptr);
    fs::remove(dir / "late.bin");
    ASSERT_TRUE(files.scan(&changes));
    // The scan still succeeds with a named file missing; that file alone is marked removed and
    // loses its path.
    EXPECT_EQ(changes.removed, (std::vector<std::uint64_t>{0}));
    EXPECT_FALSE(files.pathOf(0).has_value());
#ifndef _WIN32
    // A link named is followed wherever it leads: the file was named.
    fs::create_symlink(other, dir / "link.bin");
    RecordingFolder linked(std::vector<std::string>{(dir / "link.bin").string()});
    ASSERT_TRUE(linked.scan());
    ASSERT_TRUE(linked.pathOf(0).has_value());
    EXPECT_EQ(fs::path(*linked.pathOf(0)), fs::canonical(other));
#endif
}

// Checks that pathOf, like open, compares the file on disk with the one scanned before giving out
// a path.
TEST(RecordingFolder, PathOfLeadsOnlyToTheFileItSaw) {
    ScratchFolder scratch;
    ScratchFolder elsewhere;
    const fs::path& dir = scratch.path();
    put(dir / "a.bin", recording({BASE}));
    RecordingFolder folder(dir.string());
    ASSERT_TRUE(folder.scan());
    ASSERT_TRUE(folder.pathOf(0).has_value());
    EXPECT_EQ(fs::path(*folder.pathOf(0)), fs::canonical(dir / "a.bin"));
    EXPECT_FALSE(folder.pathOf(5).has_value());
    // Another file by that name since the scan: not the one seen.
    put(dir / "b.bin", recording({BASE}));
    // The new file has the same name, size and bytes as the old one, so only what the file system
    // keeps about a file can tell them apart. Until a scan takes it up, the id leads nowhere;
    // afterwards id 0 stands for the new file.
    fs::rename(dir / "b.bin", dir / "a.bin");
    EXPECT_FALSE(folder.pathOf(0).has_value());
    ASSERT_TRUE(folder.scan());
    EXPECT_TRUE(folder.pathOf(0).has_value());
#ifndef _WIN32
    put(elsewhere.path() / "secret.bin", recording({BASE}));
    fs::remove(dir / "a.bin");
    fs::create_symlink(elsewhere.path() / "secret.bin", dir / "a.bin");
    // The link now leads out of the folder, so no path is given, even before a scan has noticed
    // the swap.
    EXPECT_FALSE(folder.pathOf(0).has_value());
#endif
}

}  // namespace
