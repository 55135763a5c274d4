/*
 * Checks how a recording's notes are parsed from JSON, written back and changed on disk, and how
 * time texts become instants. The parsing tests hand text straight to parseNotes, while the store
 * tests work on run.notes.json in a ScratchFolder and look at the outcome, the data read back or
 * the raw bytes. The revision ties the store tests together: a successful change to a note raises
 * it by one, a new note's id is the revision its adding made, and a caller may name the revision
 * it expects. Several refusals are checked by comparing the file's bytes before and after. The
 * last two store tests use POSIX calls and are built only outside Windows.
 */
#include "Notes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FileLock.h"
#include "NotePlaces.h"
#include "ScratchFolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte on Windows too. A file that cannot be
// opened gives an empty string, not a failure.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failed write
// therefore ends spill and marks the test failed, but the calling test runs on.
void spill(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good());
}

// A sound note, so that putting it in a file twice leaves the repeated id as the only fault.
const std::string NOTE =
    R"({"id":1,"at":{"block":3,"word":4},"text":"valve","created":1,"changed":2})";

// Takes the notes as JSON text, already joined by commas. The revision is fixed at 5, so ids 1 to
// 5 are in range and 6 is the first one refused.
std::string fileOf(const std::string& notes) {
    return R"({"revision":5,"notes":[)" + notes + "]}";
}

// The ending .bin is replaced only when a name is left in front of it. Another ending is kept and
// added to, so run.dat and run.bin in one folder do not share a notes file.
TEST(NotesPath, BesideTheRecording) {
    EXPECT_EQ(notes::notesPathOf("run.bin"), "run.notes.json");
    EXPECT_EQ(notes::notesPathOf("dir/run.bin"), "dir/run.notes.json");
    EXPECT_EQ(notes::notesPathOf("run.dat"), "run.dat.notes.json");
    EXPECT_EQ(notes::notesPathOf(".bin"), ".bin.notes.json");
}

// The sample sits on several limits at once: the highest id equals the revision, 249 is the last
// word of a block, and a negative creation time is accepted. The ids 2 and 9 show that gaps
// between ids are fine.
TEST(NotesParse, ASoundFileRoundTrips) {
    const std::string text = R"({"revision":9,"notes":[)"
                             R"({"id":2,"at":{"block":3,"word":4},"to":{"block":5,"word":0},)"
                             R"("text":"a \"b\"\n\u00e9","tag":"valve","created":-5,"changed":7},)"
                             R"({"id":9,"at":{"block":0,"word":249},"text":"x","created":1,)"
                             R"("changed":1}],"views":[{"name":"cal","fragment":)"
                             R"({"first":"0","last":"99","thr":"0,5,up"}}]})";
    notes::NotesData data;
    std::string reason;
    ASSERT_TRUE(notes::parseNotes(text, data, reason)) << reason;
    EXPECT_EQ(data.revision, 9u);
    ASSERT_EQ(data.notes.size(), 2u);
    EXPECT_EQ(data.notes[0].text, "a \"b\"\n\xc3\xa9");
    EXPECT_EQ(data.notes[0].tag, "valve");
    ASSERT_TRUE(data.notes[0].to);
    EXPECT_EQ(data.notes[0].to->block, 5u);
    EXPECT_EQ(data.notes[0].created, -5);
    EXPECT_FALSE(data.notes[1].to);
    EXPECT_EQ(data.notes[1].at.word, 249u);
    ASSERT_EQ(data.views.size(), 1u);
    EXPECT_EQ(data.views[0].fragment.size(), 3u);
    // The address is compared, not the content: find points into data.notes, so its result lasts
    // only while that vector is left alone.
    EXPECT_EQ(data.find(9), &data.notes[1]);
    EXPECT_EQ(data.find(3), nullptr);

    notes::NotesData again;
    ASSERT_TRUE(notes::parseNotes(notes::notesJson(data), again, reason)) << reason;
    // The written texts are compared with each other and not with the input, whose escapes and
    // layout the writer need not repeat. A field the writer dropped would be missing from both,
    // which is why the note's text and the view's fragment are also compared directly.
    EXPECT_EQ(notes::notesJson(again), notes::notesJson(data));
    EXPECT_EQ(again.notes[0].text, data.notes[0].text);
    EXPECT_EQ(again.views[0].fragment, data.views[0].fragment);
}

// One file that parseNotes must refuse. The name appears only in failure messages.
struct Damaged {
    std::string name;
    std::string text;
    std::string reason;  // a part of the reason given
};

// Beyond the first few, each text is a complete file with a single fault, so that the reason can
// be pinned to it. The byte ff is written in an ordinary string because a raw string would hand
// the parser a backslash, an x and two letters instead.
TEST(NotesParse, DamagedFilesAreRefusedWithTheReason) {
    // One character over the limit, hence the 10001 in the expected reason.
    const std::string longText(notes::MAX_TEXT + 1, 'x');
    const std::vector<Damaged> cases = {
        {"empty", "", "parse error at line 1, column 1"},
        {"cut short", R"({"revision":1,"notes":[)", "parse error"},
        {"not an object", "[]", "the file is not an object"},
        {"unknown member", R"({"revision":1,"notes":[],"extra":1})", "unknown member \"extra\""},
        {"no revision", R"({"notes":[]})", "no \"revision\""},
        {"negative revision", R"({"revision":-1,"notes":[]})", "\"revision\" is not a whole"},
        {"fractional revision", R"({"revision":1.5,"notes":[]})", "\"revision\" is not a whole"},
        {"no notes", R"({"revision":1})", "no \"notes\" array"},
        {"notes not an array", R"({"revision":1,"notes":{}})", "no \"notes\" array"},
        {"note not an object", fileOf("3"), "note 1 is not an object"},
        {"no id", fileOf(R"({"at":{"block":1,"word":0},"text":"x","created":1,"changed":1})"),
         "note 1 has no \"id\""},
        {"id zero",
         fileOf(R"({"id":0,"at":{"block":1,"word":0},"text":"x","created":1,)"
                R"("changed":1})"),
         "id 0 is not from 1 to the revision"},
        {"id past the revision",
         fileOf(R"({"id":6,"at":{"block":1,"word":0},"text":"x","created":1,"changed":1})"),
         "id 6 is not from 1 to the revision, 5"},
        {"ids repeated", fileOf(NOTE + "," + NOTE), "note 2: id 1 does not follow id 1"},
        {"no at", fileOf(R"({"id":1,"text":"x","created":1,"changed":1})"), "has no \"at\""},
        {"word past the block",
         fileOf(R"({"id":1,"at":{"block":1,"word":250},"text":"x","created":1,"changed":1})"),
         "\"word\" is not a whole number from 0 to 249"},
        {"negative block",
         fileOf(R"({"id":1,"at":{"block":-1,"word":0},"text":"x","created":1,"changed":1})"),
         "\"block\" is not a whole number"},
        {"unknown member of at",
         fileOf(R"({"id":1,"at":{"block":1,"word":0,"t":1},"text":"x","created":1,)"
                R"("changed":1})"),
         "\"at\" has an unknown member \"t\""},
        {"to before at",
         fileOf(R"({"id":1,"at":{"block":4,"word":0},"to":{"block":3,"word":9},"text":"x",)"
                R"("created":1,"changed":1})"),
         "ends (to) before it starts"},
        {"text not a string",
         fileOf(R"({"id":1,"at":{"block":1,"word":0},"text":5,"created":1,"changed":1})"),
         "\"text\" is not a string"},
        {"text empty",
         fileOf(R"({"id":1,"at":{"block":1,"word":0},"text":"","created":1,"changed":1})"),
         "the text is empty"},
        {"text too long",
         fileOf(R"({"id":1,"at":{"block":1,"word":0},"text":")" + longText +
                R"(","created":1,"changed":1})"),
         "10001 characters, more than 10000"},
        {"text not UTF-8",
         fileOf("{\"id\":1,\"at\":{\"block\":1,\"word\":0},\"text\":\"\xff\",\"created\":1,"
                "\"changed\":1}"),
         "parse error"},
        {"tag too long",
         fileOf(R"({"id":1,"at":{"block":1,"word":0},"text":"x","tag":")" + std::string(33, 't') +
                R"(","created":1,"changed":1})"),
         "the tag must have 1 to 32 characters, not 33"},
        {"tag empty",
         fileOf(R"({"id":1,"at":{"block":1,"word":0},"text":"x","tag":"","created":1,)"
                R"("changed":1})"),
         "\"tag\" is empty"},
        {"tag with a control",
         fileOf(R"({"id":1,"at":{"block":1,"word":0},"text":"x","tag":"a\nb","created":1,)"
                R"("changed":1})"),
         "the tag holds a control character"},
        {"no created", fileOf(R"({"id":1,"at":{"block":1,"word":0},"text":"x","changed":1})"),
         "has no \"created\""},
        {"changed a text",
         fileOf(R"({"id":1,"at":{"block":1,"word":0},"text":"x","created":1,"changed":"now"})"),
         "\"changed\" is not a whole number of milliseconds"},
        {"views not an array", R"({"revision":1,"notes":[],"views":3})", "not an array"},
        {"view without a name", R"({"revision":1,"notes":[],"views":[{"fragment":{}}]})",
         "view 1 has no \"name\""},
        {"view field unknown",
         R"({"revision":1,"notes":[],"views":[{"name":"v","fragment":{"token":"x"}}]})",
         "unknown fragment field \"token\""},
        {"view field not text",
         R"({"revision":1,"notes":[],"views":[{"name":"v","fragment":{"first":1}}]})",
         "fragment field \"first\" is not a string"},
        {"view names repeated", R"({"revision":1,"notes":[],"views":[{"name":"v"},{"name":"v"}]})",
         "the name \"v\" is taken by view 1"},
    };
    for (const Damaged& c : cases) {
        // Fresh for each case, so that a reason left by the case before cannot satisfy the search
        // below.
        notes::NotesData data;
        std::string reason;
        EXPECT_FALSE(notes::parseNotes(c.text, data, reason)) << c.name;
        // Searching for a part leaves the rest of the message free to change, such as the JSON
        // parser's own wording after "parse error".
        EXPECT_NE(reason.find(c.reason), std::string::npos)
            << c.name << ": the reason is \"" << reason << "\"";
    }
}

// Ids have to rise and may not pass the revision. With 100001 notes numbered from 1, a revision of
// 200000 keeps both rules, which leaves the count as the only ground for refusal.
TEST(NotesParse, TooManyNotesAreRefused) {
    std::string text = R"({"revision":200000,"notes":[)";
    for (std::size_t i = 1; i <= notes::MAX_NOTES + 1; ++i) {
        if (i > 1) {
            text += ',';
        }
        text += R"({"id":)";
        text += std::to_string(i);
        text += R"(,"at":{"block":1,"word":0},"text":"x","created":1,"changed":1})";
    }
    text += "]}";
    notes::NotesData data;
    std::string reason;
    EXPECT_FALSE(notes::parseNotes(text, data, reason));
    EXPECT_NE(reason.find("the file has more than 100000 notes"), std::string::npos) << reason;
}

// The counterpart of Damaged for notes handed to the store as objects: faults of JSON syntax
// cannot occur here, but the limits on text, tag and places still apply.
struct BadNote {
    std::string name;
    notes::Note note;
    // A part of the reason expected, as in Damaged.
    std::string reason;
};

// Starts the note in block 10, so an end in block 10 must not have a lower word, and one in block
// 11 or 12 comes after it whatever the word. The id and the times are left alone, since the store
// fills them in. An empty tag stands for no tag.
notes::Note noteOf(std::string text, std::string tag = "", std::uint32_t word = 0,
                   std::optional<notes::Place> to = std::nullopt) {
    notes::Note n;
    n.at = {10, word};
    n.to = to;
    n.text = std::move(text);
    n.tag = std::move(tag);
    return n;
}

TEST(NotesStore, BadNotesAreRefusedAndTheFileKept) {
    ScratchFolder scratch;
    const std::string path = (scratch.path() / "run.notes.json").string();
    notes::NotesStore store(path);
    std::uint64_t id = 0;
    // One good note first, so that there is a file to keep and a revision, 1, that the refusals
    // must leave as it is.
    ASSERT_TRUE(store.add(noteOf("first"), id));
    const std::string before = slurp(path);

    // 10,000 characters of two bytes each is within the limit.
    std::string twoByte;
    // Makes 20,000 bytes but 10,000 characters. A limit that counted bytes would refuse this text.
    for (std::size_t i = 0; i < notes::MAX_TEXT; ++i) {
        twoByte += "\xc3\xa9";
    }
    // checkNote tests false for a sound note. This has to hold before the cases, or the one that
    // adds an x to this text would not show where the limit lies.
    ASSERT_FALSE(notes::checkNote(noteOf(twoByte)));
    // The text a\xc3 ends in a lead byte whose second byte is missing, and ff occurs nowhere in
    // UTF-8. The end before the start has the same block, 10, and word 4 against word 5, so the
    // words decide.
    const std::vector<BadNote> cases = {
        {"empty text", noteOf(""), "the text is empty"},
        {"text too long", noteOf(twoByte + "x"), "more than 10000"},
        {"text not UTF-8", noteOf("a\xc3"), "not UTF-8"},
        {"tag too long", noteOf("x", std::string(33, 't')), "1 to 32 characters"},
        {"tag with a tab", noteOf("x", "a\tb"), "control character"},
        {"tag not UTF-8", noteOf("x", "\xff"), "the tag is not UTF-8"},
        {"word past the block", noteOf("x", "", 250), "word 250 is not below 250"},
        {"to before at", noteOf("x", "", 5, notes::Place{10, 4}), "ends (to) before"},
        {"to's word past the block", noteOf("x", "", 0, notes::Place{11, 300}), "to: word 300"},
    };
    for (const BadNote& c : cases) {
        std::uint64_t none = 0;
        const notes::Outcome o = store.add(c.note, none);
        EXPECT_EQ(o.failure, notes::Failure::Invalid) << c.name;
        EXPECT_NE(o.reason.find(c.reason), std::string::npos) << c.name << ": " << o.reason;
        // A refusal still reports the file's current revision, the 1 from the first add.
        EXPECT_EQ(o.revision, 1u) << c.name;
    }
    EXPECT_EQ(slurp(path), before);
}

// Each successful change counts: two adds, an edit and a removal bring the revision to 4, so the
// third add makes revision 5 and takes 5 as its id. Ids drawn from the revision do not come back,
// even when the newest note has been removed.
TEST(NotesStore, AddsEditsRemovesAndNeverReusesAnId) {
    ScratchFolder scratch;
    const std::string path = (scratch.path() / "run.notes.json").string();
    notes::NotesStore store(path);
    notes::NotesData data;
    // A missing file reads as no notes at revision 0, and reading must not create it.
    ASSERT_TRUE(store.read(data));
    EXPECT_EQ(data.revision, 0u);
    EXPECT_FALSE(fs::exists(path));

    std::uint64_t a = 0;
    std::uint64_t b = 0;
    ASSERT_TRUE(store.add(noteOf("one", "valve"), a));
    ASSERT_TRUE(store.add(noteOf("two", "", 3, notes::Place{12, 0}), b));
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    notes::NoteChange change;
    change.text = "one, edited";
    // An empty tag in a change takes the old tag away; the note had "valve" until now.
    change.tag = "";
    ASSERT_TRUE(store.edit(a, change));
    ASSERT_TRUE(store.remove(b));
    std::uint64_t c = 0;
    ASSERT_TRUE(store.add(noteOf("three"), c));
    EXPECT_EQ(c, 5u);  // not 2 again

    ASSERT_TRUE(store.read(data));
    EXPECT_EQ(data.revision, 5u);
    ASSERT_EQ(data.notes.size(), 2u);
    EXPECT_EQ(data.notes[0].text, "one, edited");
    EXPECT_EQ(data.notes[0].tag, "");
    // Equality is allowed because the add and the edit may fall within one millisecond.
    EXPECT_GE(data.notes[0].changed, data.notes[0].created);
    EXPECT_GT(data.notes[0].created, 1'700'000'000'000);  // Unix milliseconds
    EXPECT_EQ(data.notes[1].id, 5u);

    // The note went in the removal above, so a second removal finds nothing; the edit below names
    // an id that was not given out at all.
    EXPECT_EQ(store.remove(b).failure, notes::Failure::NotFound);
    EXPECT_EQ(store.edit(99, change).failure, notes::Failure::NotFound);

    notes::SavedView view{"cal", {{"first", "0"}, {"last", "9"}}};
    ASSERT_TRUE(store.saveView(view));
    // Saving under a name already in use replaces the whole fragment and does not merge the
    // fields: the two fields, first and last, become the single one given here.
    view.fragment = {{"first", "5"}};
    ASSERT_TRUE(store.saveView(view));
    ASSERT_TRUE(store.read(data));
    ASSERT_EQ(data.views.size(), 1u);
    EXPECT_EQ(data.views[0].fragment.size(), 1u);
    // The store holds a view to the same field names as the parser, so it cannot write a file that
    // it would later refuse to read for an unknown field.
    EXPECT_EQ(store.saveView({"x", {{"token", "1"}}}).failure, notes::Failure::Invalid);
    ASSERT_TRUE(store.removeView("cal"));
    EXPECT_EQ(store.removeView("cal").failure, notes::Failure::NotFound);
}

// The last argument is the revision the caller believes the file to be at. On a match the change
// goes through; otherwise nothing is written and the outcome carries the current revision, so the
// caller can read again and retry.
TEST(NotesStore, AStaleRevisionIsRefusedWithTheCurrentOne) {
    ScratchFolder scratch;
    const std::string path = (scratch.path() / "run.notes.json").string();
    notes::NotesStore store(path);
    std::uint64_t id = 0;
    // Revision 0 is what a file that does not exist yet counts as.
    ASSERT_TRUE(store.add(noteOf("one"), id, 0));
    ASSERT_TRUE(store.add(noteOf("two"), id, 1));
    const std::string before = slurp(path);
    // The file is at 2 by now, after two adds, so a caller that still expects 1 has missed a
    // change.
    const notes::Outcome o = store.add(noteOf("three"), id, 1);
    EXPECT_EQ(o.failure, notes::Failure::Stale);
    EXPECT_EQ(o.revision, 2u);
    // A 0 given here is compared like other revisions; it does not mean that no check is wanted.
    EXPECT_EQ(store.remove(1, 0).failure, notes::Failure::Stale);
    EXPECT_EQ(slurp(path), before);
    const notes::Outcome done = store.remove(1, 2);
    ASSERT_TRUE(done);
    EXPECT_EQ(done.revision, 3u);
}

// A change begins by reading the file, and what cannot be understood must stop it. A store that
// took a damaged file for an empty one would write a fresh list over notes that might still be
// rescued by hand.
TEST(NotesStore, ADamagedFileIsNeverOverwritten) {
    ScratchFolder scratch;
    const std::string path = (scratch.path() / "run.notes.json").string();
    const std::string damaged = R"({"revision":3,"notes":[{"id":1}]})";
    spill(path, damaged);
    notes::NotesStore store(path);
    notes::NotesData data;
    const notes::Outcome read = store.read(data);
    EXPECT_EQ(read.failure, notes::Failure::Damaged);
    // The store puts its own words before the parser's reason, which names the note by position
    // and by id.
    EXPECT_NE(read.reason.find("is damaged: note 1 (id 1) has no \"at\""), std::string::npos)
        << read.reason;
    std::uint64_t id = 0;
    const notes::Outcome add = store.add(noteOf("x"), id);
    EXPECT_EQ(add.failure, notes::Failure::Damaged);
    EXPECT_EQ(store.remove(1).failure, notes::Failure::Damaged);
    EXPECT_EQ(slurp(path), damaged);
}

// A store that may write makes the file first, since a read-only one could not.
TEST(NotesStore, AReadOnlyStoreRefusesEveryChange) {
    ScratchFolder scratch;
    const std::string path = (scratch.path() / "run.notes.json").string();
    std::uint64_t id = 0;
    ASSERT_TRUE(notes::NotesStore(path).add(noteOf("x"), id));
    // Removed so that a lock file found at the end could only come from the read-only store.
    // Refusing must come before locking, or the folder would be written to after all.
    fs::remove(path + ".lock");
    const std::string before = slurp(path);
    notes::NotesStore store(path, true);
    notes::NotesData data;
    ASSERT_TRUE(store.read(data));
    EXPECT_EQ(data.notes.size(), 1u);
    EXPECT_EQ(store.add(noteOf("y"), id).failure, notes::Failure::ReadOnly);
    EXPECT_EQ(store.remove(1).failure, notes::Failure::ReadOnly);
    EXPECT_EQ(store.saveView({"v", {}}).failure, notes::Failure::ReadOnly);
    EXPECT_EQ(slurp(path), before);
    EXPECT_FALSE(fs::exists(path + ".lock"));
}

// Tries the lock by itself, at the notes path with .lock added. Both holders are in one process,
// so the lock must belong to the FileLock that took it: a classic POSIX fcntl record lock belongs
// to the process and would be granted twice.
TEST(NotesStore, AHeldLockMakesAWriterGiveUp) {
    ScratchFolder scratch;
    const std::string path = (scratch.path() / "run.notes.json").string();
    io::FileLock held;
    // A wait of 0 is enough while nobody holds the lock.
    ASSERT_TRUE(held.lock(path + ".lock", 0)) << held.error();
    io::FileLock second;
    EXPECT_FALSE(second.lock(path + ".lock", 50));
    // Giving up is told apart from other failures by ETIMEDOUT, after the short wait of 50 has run
    // out.
    EXPECT_EQ(second.error(), ETIMEDOUT);
    held.unlock();
    EXPECT_TRUE(second.lock(path + ".lock", 50)) << second.error();
}

#ifndef _WIN32
TEST(NotesStore, AFolderThatCannotBeWrittenRefusesWithTheReason) {
    // Permission bits do not stop root, so the add below would succeed and the test would fail for
    // no fault of the store.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes any folder";
    }
    ScratchFolder scratch;
    const std::string path = (scratch.path() / "run.notes.json").string();
    std::uint64_t id = 0;
    ASSERT_TRUE(notes::NotesStore(path).add(noteOf("x"), id));
    // With the lock file gone the next add has to create it, which takes write permission on the
    // folder. An existing lock file could still be opened, and the failure would then come at
    // another step.
    fs::remove(path + ".lock");
    ASSERT_EQ(chmod(scratch.path().string().c_str(), 0555), 0);
    const notes::Outcome o = notes::NotesStore(path).add(noteOf("y"), id);
    // Write permission comes back before the results are checked, because files cannot be deleted
    // from a folder without it.
    chmod(scratch.path().string().c_str(), 0755);
    EXPECT_EQ(o.failure, notes::Failure::Io);
    EXPECT_EQ(o.error, EACCES);
    EXPECT_NE(o.reason.find("cannot lock"), std::string::npos) << o.reason;
}

// Four processes adding 100 notes each at once: every one of the 400 is kept.
TEST(NotesStore, FourWritersAtOnceLoseNoNote) {
    ScratchFolder scratch;
    const std::string path = (scratch.path() / "run.notes.json").string();
    constexpr int WRITERS = 4;
    constexpr int EACH = 100;
    // Kept so that the parent can wait for each child by its own id.
    std::vector<pid_t> children;
    for (int w = 0; w < WRITERS; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child opens its store after the fork, so it shares no open file or lock with the
        // others. It passes no expected revision to add: with four writers one would often be
        // stale, and the test is about waiting for the lock, not about refusals.
        if (pid == 0) {
            notes::NotesStore store(path);
            for (int i = 0; i < EACH; ++i) {
                std::uint64_t id = 0;
                if (!store.add(noteOf("writer " + std::to_string(w) + " note " + std::to_string(i)),
                               id)) {
                    // _exit, not exit or return: the child must not run on into the remaining
                    // tests, remove the scratch folder its siblings still use, or flush output
                    // buffers copied from the parent. The status tells the parent that an add
                    // failed.
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    // All children must have ended before the file is read, or notes still to come would look
    // lost.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    notes::NotesData data;
    ASSERT_TRUE(notes::NotesStore(path).read(data));
    EXPECT_EQ(data.notes.size(), static_cast<std::size_t>(WRITERS * EACH));
    // Every add raises the revision by one, so 4 times 100 adds must end at 400. Two writers that
    // started from the same revision would leave it lower.
    EXPECT_EQ(data.revision, static_cast<std::uint64_t>(WRITERS * EACH));
    for (int w = 0; w < WRITERS; ++w) {
        for (int i = 0; i < EACH; ++i) {
            const std::string text = "writer " + std::to_string(w) + " note " + std::to_string(i);
            // The count alone would not notice one note stored twice in place of another, so each
            // text is looked for.
            EXPECT_TRUE(std::any_of(data.notes.begin(), data.notes.end(),
                                    [&](const notes::Note& n) { return n.text == text; }))
                << text;
        }
    }
}
#endif

}  // namespace

namespace {

// A time text is a date and time with a zone, or a plain number of Unix seconds; both give
// microseconds since 2000. Unix 1798761600 less 946684800, the start of 2000, is 852076800
// seconds, the same New Year. Up to six fraction digits fit a microsecond, so a seventh is refused
// and not rounded.
TEST(NoteTimes, TimeTextsParseToTheirInstant) {
    // 2027-01-01T00:00:00Z in microseconds since 2000.
    constexpr std::int64_t NEW_YEAR = 852076800LL * 1'000'000;
    // An offset is taken off the local time: 01:30 at +01:30 is midnight UTC. The leap day in 2028
    // lies 365 + 31 + 28 = 424 days after New Year 2027.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"2027-01-01T00:00:00Z", NEW_YEAR},
        {"2027-01-01T00:00:00.25Z", NEW_YEAR + 250'000},
        {"2027-01-01T00:00:00.000001Z", NEW_YEAR + 1},
        {"2027-01-01T01:30:00+01:30", NEW_YEAR},
        {"2026-12-31T19:00:00-05:00", NEW_YEAR},
        {"1798761600", NEW_YEAR},
        {"1798761600.5", NEW_YEAR + 500'000},
        {"946684800", 0},
        {"-1.5", -946'684'800LL * 1'000'000 - 1'500'000},
        {"2028-02-29T00:00:00Z", NEW_YEAR + 424LL * 86'400 * 1'000'000},
        {"2027-01-01T00:00:00", std::nullopt},  // no zone
        {"2027-02-29T00:00:00Z", std::nullopt},
        {"2027-13-01T00:00:00Z", std::nullopt},
        {"2027-01-01T24:00:00Z", std::nullopt},
        {"2027-01-01T00:00:00.1234567Z", std::nullopt},
        {"2027-01-01T00:00:00.Z", std::nullopt},
        {"2027-01-01T00:00:00Zjunk", std::nullopt},
        {"2027-01-01T00:00:00+0100", std::nullopt},
        {"", std::nullopt},
        {"1e9", std::nullopt},
        {"12.", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        // Comparing optionals keeps a refusal apart from the instant 0, which 946684800 rightly
        // gives.
        EXPECT_EQ(notes::parseTimeText(text), want) << text;
    }
}

}  // namespace
