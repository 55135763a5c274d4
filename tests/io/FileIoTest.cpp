/*
 * Tests the file layer against real files in a scratch folder. Most cases follow one path:
 * AtomicOutput opens a target, the test writes to its stream, then commits or lets the object go,
 * and afterwards both the target's content and the list of names in the folder are compared, so
 * that a leftover temporary file fails the test. Others cover file identity, large offsets, the
 * spool file and the scratch folder itself. Links, devices, signals and TMPDIR are tested outside
 * Windows only.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "FileIo.h"
#include "ScratchFolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Gives every test its own scratch folder and small helpers to write, read and list files in it.
// Binary mode keeps the bytes the same on all platforms.
class FileIoTest : public ::testing::Test {
  protected:
    std::string path(const char* name) const { return scratch_.file(name); }
    static void put(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
    static std::string get(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The names in the folder, so that a temporary file left behind shows.
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto& e : fs::directory_iterator(folder_)) {
            list.push_back(e.path().filename().string());
        }
        // A directory iterator promises no order, so the names are sorted before they are
        // compared.
        std::sort(list.begin(), list.end());
        return list;
    }

    // Must stay above folder_, which is initialised from it: members are built in the order they
    // are declared.
    ScratchFolder scratch_{"blockdump-io"};
    const fs::path folder_ = scratch_.path();
};

TEST_F(FileIoTest, CommitAndDiscardLeaveTheTargetWholeAndNoTemporaryFile) {
    // What each way of ending does to a target that was there ("old") or not.
    struct Case {
        const char* name;
        bool existed;
        bool commit;
        bool replace;
        bool ok;
        const char* after;  // nullptr: no target
    };
    // Without replacing, commit succeeds for a new target and fails with EEXIST for an existing
    // one, whose old text stays. The ok column is not looked at in the rows that discard.
    const Case cases[] = {
        {"new, committed", false, true, true, true, "new"},
        {"replaced", true, true, true, true, "new"},
        {"new, committed without replacing", false, true, false, true, "new"},
        {"kept: no replacing", true, true, false, false, "old"},
        {"old kept: discarded", true, false, true, true, "old"},
        {"none made: discarded", false, false, true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const std::string target = path("out.svg");
        if (c.existed) {
            put(target, "old");
        }
        {
            // The inner scope ends this object's life before the folder is listed, so a discard
            // has happened by then.
            io::AtomicOutput out;
            ASSERT_TRUE(out.open(target)) << out.error();
            EXPECT_FALSE(out.temporaryName().empty());
            ASSERT_GE(std::fputs("new", out.stream()), 0);
            // Nothing reaches the target before the commit.
            EXPECT_EQ(fs::exists(target), c.existed);
            if (c.commit) {
                EXPECT_EQ(out.commit(c.replace), c.ok);
                if (!c.ok) {
                    EXPECT_EQ(out.error(), EEXIST);
                }
            }
        }
        if (c.after == nullptr) {
            EXPECT_TRUE(names().empty());
        } else {
            EXPECT_EQ(names(), std::vector<std::string>{"out.svg"});
            EXPECT_EQ(get(target), c.after);
        }
    }
}

TEST_F(FileIoTest, NamesUpToTheLongestAFolderHoldsAreWrittenAndOneLongerIsRefusedAtOpen) {
    struct Case {
        std::string name;
        bool ok;
    };
    std::vector<Case> cases;
    // Up to 255 characters are accepted although the temporary name adds a dot in front, so the
    // temporary name has to be shortened for long targets.
    for (const std::size_t length : {1, 200, 243, 244, 246, 247, 248, 250, 254, 255}) {
        cases.push_back({std::string(length, 'n'), true});
    }
#ifndef _WIN32
    // UTF-8 of 254 and 255 bytes: the temporary name is cut between characters.
    std::string accents;
    for (int i = 0; i < 127; ++i) {
        accents += "\xC3\xA9";
    }
    cases.push_back({accents, true});
    cases.push_back({"a" + accents, true});
    cases.push_back({std::string(256, 'n'), false});
#endif
    // Bare names in the working folder: Windows' paths are held to MAX_PATH as a whole.
    struct InFolder {
        // Enters the folder for one round and goes back at its end, also when an ASSERT leaves the
        // test early.
        explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(before); }
        InFolder(const InFolder&) = delete;
        InFolder& operator=(const InFolder&) = delete;
        // Set before the constructor's body runs, so it holds the folder the program was in before
        // the change.
        const fs::path before = fs::current_path();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // Declared before the output, so it is destroyed after it: the bare names still resolve
        // while the output cleans up, and the folder has been left when the next round removes it.
        const InFolder in(folder_);
        const std::string& target = c.name;
        io::AtomicOutput out;
        if (!c.ok) {
            EXPECT_FALSE(out.open(target));
            // The refusal comes at open, before anything is written, and leaves no file behind.
            EXPECT_EQ(out.error(), ENAMETOOLONG);
            EXPECT_TRUE(names().empty());
            continue;
        }
        ASSERT_TRUE(out.open(target)) << std::strerror(out.error());
        const std::string temporary = fs::path(out.temporaryName()).filename().string();
        EXPECT_LE(temporary.size(), 255u);
        // Takes what follows the dot, up to the target's length and at most 200 bytes, which must
        // be the beginning of the target's name.
        const std::string stem = temporary.substr(1, std::min(c.name.size(), std::size_t{200}));
        EXPECT_EQ(temporary[0], '.');
        EXPECT_EQ(stem, c.name.substr(0, stem.size()));
        ASSERT_GE(std::fputs("new", out.stream()), 0);
        ASSERT_TRUE(out.commit()) << std::strerror(out.error());
        EXPECT_EQ(names(), std::vector<std::string>{c.name});
        EXPECT_EQ(get(target), "new");
    }
}

TEST_F(FileIoTest, OpenFailsForAMissingFolderOrAFolderTarget) {
    io::AtomicOutput out;
    EXPECT_FALSE(out.open(path("missing/out.svg")));
    EXPECT_EQ(out.error(), ENOENT);
    fs::create_directories(folder_ / "sub");
    EXPECT_FALSE(out.open(path("sub")));
    EXPECT_EQ(out.error(), EISDIR);
    EXPECT_EQ(names(), std::vector<std::string>{"sub"});
}

TEST_F(FileIoTest, IdentityFollowsNamesToTheSameFile) {
    put(path("a"), "a");
    put(path("b"), "b");
    std::FILE* a = std::fopen(path("a").c_str(), "rb");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(io::sameFile(io::identify(a), io::identify(path("a"))));
    // The same file under another spelling, with "." in the path, still counts as the same.
    EXPECT_TRUE(
        io::sameFile(io::identify(path("a")), io::identify((folder_ / "." / "a").string())));
    EXPECT_FALSE(io::sameFile(io::identify(a), io::identify(path("b"))));
    EXPECT_FALSE(io::identify(path("none")).known);
    // Two unknown identities do not match, so a missing file is not even the same as itself.
    EXPECT_FALSE(io::sameFile(io::identify(path("none")), io::identify(path("none"))));
    std::fclose(a);
}

TEST_F(FileIoTest, SeeksPastFourGigabytesAndRefusesOffsetsThatDoNotFit) {
    std::FILE* f = std::fopen(path("sparse").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // Just past what 32 bits can hold; an offset cut short would come back as 5.
    const std::uint64_t far = (std::uint64_t{1} << 32) + 5;
    ASSERT_TRUE(io::seek(f, far));
    EXPECT_EQ(io::tell(f), far);
    // This is 2^64 - 512, which would turn into -512 as a signed offset. The next one, 2^63, is
    // the first value beyond a signed 64-bit offset.
    EXPECT_FALSE(io::seek(f, std::numeric_limits<std::uint64_t>::max() - 511));
    EXPECT_FALSE(io::seek(f, std::uint64_t{1} << 63));
    ASSERT_TRUE(io::seek(f, 0));
    EXPECT_EQ(io::tell(f), 0u);
    const io::FileInfo info = io::inspect(f);
    EXPECT_TRUE(info.known && info.regular && !info.folder);
    std::fclose(f);
}

#ifndef _WIN32
TEST_F(FileIoTest, ALinkStaysAndTheFileItLeadsToIsReplacedWithItsPermissions) {
    put(path("real"), "old");
    ASSERT_EQ(chmod(path("real").c_str(), 0640), 0);
    // The link's text is relative and resolves from the link's own folder.
    fs::create_symlink("real", folder_ / "link");
    io::AtomicOutput out;
    ASSERT_TRUE(out.open(path("link")));
    std::fputs("new", out.stream());
    ASSERT_TRUE(out.commit());
    EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
    EXPECT_EQ(get(path("real")), "new");
    struct stat info;
    ASSERT_EQ(stat(path("real").c_str(), &info), 0);
    // The mask drops the file type bits. The replaced file must carry 0640 over, whatever mode the
    // new one was created with.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names(), (std::vector<std::string>{"link", "real"}));
}

TEST_F(FileIoTest, ADeviceIsWrittenInPlace) {
    io::AtomicOutput out;
    ASSERT_TRUE(out.open("/dev/null"));
    // An empty temporary name shows that the output goes straight to the device; renaming a file
    // over it would replace the device.
    EXPECT_TRUE(out.temporaryName().empty());
    std::fputs("x", out.stream());
    EXPECT_TRUE(out.commit());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(FileIoTest, ASignalRemovesTheTemporaryFileAndKeepsTheTarget) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string target = path("out.svg");
        put(target, "old");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            io::AtomicOutput out;
            // The flush puts the text into the temporary file before the signal arrives, so there
            // is something to remove. Status 3 marks a failed setup.
            if (!out.open(target) || std::fputs("new", out.stream()) < 0 ||
                std::fflush(out.stream()) != 0) {
                _exit(3);
            }
            std::raise(signal);
            _exit(4);  // not reached: the signal ends the program
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must still die of the signal itself after the cleanup, so that its parent sees
        // the true cause and not a plain exit.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(get(target), "old");
        EXPECT_EQ(names(), std::vector<std::string>{"out.svg"});
    }
}

TEST_F(FileIoTest, TheTemporarySpoolGoesWhereTmpdirSays) {
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string before = saved != nullptr ? saved : "";
    std::string folder;
    setenv("TMPDIR", path("missing").c_str(), 1);
    // A missing folder gives no fallback to another one, and folder still names the place that was
    // tried.
    EXPECT_EQ(io::openTemporary(folder), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(folder, path("missing"));

    setenv("TMPDIR", folder_.string().c_str(), 1);
    std::FILE* f = io::openTemporary(folder);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(folder, folder_.string());
    // Already gone from the folder: nothing is left if the program dies.
    EXPECT_TRUE(names().empty());
    ASSERT_GE(std::fputs("kept", f), 0);
    std::rewind(f);
    // Eight zero bytes for four characters, so the text read back is terminated for the string
    // comparison.
    char back[8] = {};
    EXPECT_EQ(std::fread(back, 1, sizeof back, f), 4u);
    EXPECT_STREQ(back, "kept");
    std::fclose(f);
    // An unset variable is different from an empty one, so it is unset again and not set to "".
    if (saved != nullptr) {
        setenv("TMPDIR", before.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(FileIoTest, ADanglingLinkExists) {
    fs::create_symlink("nowhere", folder_ / "dangling");
    // The link itself counts, even though the name it points to does not exist.
    EXPECT_TRUE(io::exists(path("dangling")));
    EXPECT_FALSE(io::exists(path("nothing")));
}
#endif

// The suites' scratch folders: a new folder for every object, so that two runs of a suite at
// once (builds of two presets) never write into each other's, and gone with its object.
TEST(ScratchFolder, EachObjectHasANewEmptyFolderOfItsOwnRemovedWithIt) {
    // Held outside the block, so that the paths can still be checked once both objects are gone.
    fs::path first;
    fs::path second;
    {
        const ScratchFolder a("blockdump-scratch");
        const ScratchFolder b("blockdump-scratch");
        first = a.path();
        second = b.path();
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_NE(first, second);
        for (const fs::path& folder : {first, second}) {
            EXPECT_TRUE(fs::is_directory(folder)) << folder;
            EXPECT_TRUE(fs::is_empty(folder)) << folder;
            // Under the system's temporary folder (named with a final separator on Windows).
            EXPECT_EQ(folder.parent_path(), (fs::temp_directory_path() / "x").parent_path());
        }
        std::ofstream(a.file("left")) << "left in it";
        // A file in one folder and nested folders in the other make the removal deal with
        // contents, not just with an empty folder.
        fs::create_directories(b.path() / "sub" / "sub");
        EXPECT_EQ(a.file("left"), (first / "left").string());
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

}  // namespace
