// Notes on a recording and its saved views, kept in RUN.notes.json beside RUN.bin, which every
// front end (blocktool, its viewer, the Python package) reads and writes through this alone.
//
// The file: {"revision": N, "notes": [...], "views": [...]}. Every change raises the revision by
// one; a note's id is the revision that added it, so ids are never reused. A note:
//   {"id": 7, "at": {"block": 120, "word": 0}, "to": {"block": 130, "word": 16},
//    "text": "valve opened", "tag": "valve", "created": MS, "changed": MS}
// with "to" and "tag" optional and the times Unix milliseconds. A saved view:
//   {"name": "calibration", "fragment": {"first": "0", "last": "999", ...}}
// holding the fields of the viewer's address fragment as text, the names VIEW_FIELDS lists.
//
// A change is a read-modify-write under a lock on RUN.notes.json.lock, written through the
// atomic output, so two writers never lose each other's change and a reader sees a whole file.
// A file that does not parse or breaks a rule is refused with the reason and never overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace notes {

inline constexpr std::size_t MAX_NOTES = 100'000;
inline constexpr std::size_t MAX_TEXT = 10'000;  // characters (code points) of a note's text
inline constexpr std::size_t MAX_TAG = 32;       // characters of a tag
inline constexpr std::size_t MAX_VIEWS = 1'000;
inline constexpr std::size_t MAX_VIEW_NAME = 64;     // characters
inline constexpr std::size_t MAX_FIELD_VALUE = 256;  // bytes of a fragment field's value
// How long a writer waits for another's lock before it gives up.
inline constexpr unsigned LOCK_WAIT_MS = 5'000;

// The fragment fields a saved view may hold, as the viewer's address names them.
inline constexpr std::string_view VIEW_FIELDS[] = {"first", "last", "columns", "off", "local", "y",
                                                   "panes", "a",    "b",       "thr", "fft"};

// A place in a recording: a block and a data word of it, exact whatever the time zone.
struct Place {
    std::uint64_t block = 0;
    std::uint32_t word = 0;
    bool operator==(const Place& o) const { return block == o.block && word == o.word; }
    bool operator<(const Place& o) const {
        return block < o.block || (block == o.block && word < o.word);
    }
};

struct Note {
    std::uint64_t id = 0;
    Place at;
    std::optional<Place> to;   // the end of a range, not before `at`
    std::string text;          // UTF-8, 1 to MAX_TEXT characters
    std::string tag;           // empty: none; else 1 to MAX_TAG characters, no control character
    std::int64_t created = 0;  // Unix milliseconds
    std::int64_t changed = 0;
};

struct SavedView {
    std::string name;  // 1 to MAX_VIEW_NAME characters, no control character
    std::vector<std::pair<std::string, std::string>> fragment;  // field, value
};

struct NotesData {
    std::uint64_t revision = 0;  // 0: no file yet
    std::vector<Note> notes;     // in increasing id order
    std::vector<SavedView> views;

    // The note with this id, or null.
    const Note* find(std::uint64_t id) const;
    Note* find(std::uint64_t id);
};

// Why an operation did not happen; an HTTP front end answers each with its own status.
enum class Failure {
    None,
    Io,        // the file or its lock could not be read or written: `error` tells why
    Damaged,   // the file on disk breaks a rule (the reason); it is left as it is
    Invalid,   // the note or view asked for breaks a rule (the reason)
    TooMany,   // past MAX_NOTES or MAX_VIEWS
    NotFound,  // no note with the id, no view with the name
    Stale,     // the caller's revision is not the file's; `revision` is the current one
    ReadOnly,  // the store was opened read-only
};

struct Outcome {
    Failure failure = Failure::None;
    int error = 0;               // errno, for Io
    std::string reason;          // for a person: what was refused and why
    std::uint64_t revision = 0;  // the file's revision after the operation (or at the refusal)
    explicit operator bool() const { return failure == Failure::None; }
};

// RUN.notes.json for RUN.bin (a name without .bin gets .notes.json appended).
std::string notesPathOf(const std::string& recording);

// The reason a note or a view breaks a rule; nothing when it is sound.
std::optional<std::string> checkNote(const Note& note);
std::optional<std::string> checkView(const SavedView& view);
// Characters (code points) of UTF-8 text; nothing where it is not UTF-8.
std::optional<std::size_t> characters(std::string_view text);

// The file's text into `out`; false with the reason (the JSON error and where, or the rule).
bool parseNotes(std::string_view text, NotesData& out, std::string& reason);
// The file's text.
std::string notesJson(const NotesData& data);
// One note as the file holds it, for front ends that answer with it.
std::string noteJson(const Note& note);
// The notes for a reader: {"revision": N, "notes": [...], "views": [...]}, each note as the file
// holds it with "time_us" and, for a range, "to_time_us" (Unix microseconds, null past the
// recording's end) from `times`, a pair for each note (at, to) in the notes' order.
using NoteTimes = std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>;
std::string notesListJson(const NotesData& data, const std::vector<NoteTimes>& times);

// What a change asks for of an existing note: the fields given are replaced.
struct NoteChange {
    std::optional<std::string> text;
    std::optional<std::string> tag;  // empty: remove the tag
    std::optional<Place> at;
    std::optional<std::optional<Place>> to;  // nothing inside: no longer a range
};

// The notes file of one recording.
class NotesStore {
  public:
    // `readOnly`: every change is refused (Failure::ReadOnly), as by a server told not to write.
    explicit NotesStore(std::string path, bool readOnly = false);
    const std::string& path() const { return path_; }
    bool readOnly() const { return readOnly_; }

    // Reads the file without the lock (a writer replaces it whole); a missing file is empty.
    Outcome read(NotesData& out) const;

    // Under the lock: reads the file, lets `change` alter it (its refusal is returned as it is),
    // checks the limits, raises the revision and writes it. `expected`: the revision the caller
    // has seen; any other is refused as Stale. The revision is checked before `change` runs.
    Outcome update(const std::function<Outcome(NotesData&)>& change,
                   std::optional<std::uint64_t> expected = std::nullopt);

    // A new note (its id, created and changed are set here); `id` gets its id.
    Outcome add(Note note, std::uint64_t& id, std::optional<std::uint64_t> expected = std::nullopt);
    Outcome edit(std::uint64_t id, const NoteChange& change,
                 std::optional<std::uint64_t> expected = std::nullopt);
    Outcome remove(std::uint64_t id, std::optional<std::uint64_t> expected = std::nullopt);
    // Saves a view, replacing one of the same name.
    Outcome saveView(SavedView view, std::optional<std::uint64_t> expected = std::nullopt);
    Outcome removeView(const std::string& name,
                       std::optional<std::uint64_t> expected = std::nullopt);

  private:
    std::string path_;
    bool readOnly_;
};

}  // namespace notes
