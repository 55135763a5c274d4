/*
 * Keeps a recording's notes and saved views in one JSON file beside it, read and written whole.
 * Loading feeds the text to an event reader that gathers one note or view at a time and checks it
 * by the rules that adding and editing also use. Changes go through one path: take the lock, read
 * the file afresh, compare the revision the caller expects, apply the change in memory, then write
 * everything out under the next revision. That revision also supplies the ids of new notes, which
 * keeps them ascending, as the lookup by id needs.
 */
#include "Notes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "FileIo.h"
#include "FileLock.h"
#include "Json.h"
#include "SampleBlock.h"
#include "Utf8.h"

namespace notes {

namespace {

using json = nlohmann::ordered_json;

// The callbacks handed to update leave `revision` at 0 here, since update fills in the one it read
// from the file.
Outcome failed(Failure failure, std::string reason, std::uint64_t revision = 0, int error = 0) {
    Outcome o;
    o.failure = failure;
    o.reason = std::move(reason);
    o.revision = revision;
    o.error = error;
    return o;
}

// The cast matters where char is signed: byte 0xC3, the start of "é" in UTF-8, would be -61 there
// and pass for a control character below 0x20.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// A short name: a tag or a view's name.
std::optional<std::string> checkName(std::string_view what, std::string_view text,
                                     std::size_t most) {
    const std::optional<std::size_t> n = characters(text);
    if (!n) {
        return std::string(what) + " is not UTF-8";
    }
    // The limit counts characters, not bytes, and `most` itself is allowed. A caller with an
    // optional name must skip this check when it is empty, as checkNote does for the tag.
    if (*n == 0 || *n > most) {
        return std::string(what) + " must have 1 to " + std::to_string(most) + " characters, not " +
               std::to_string(*n);
    }
    if (hasControl(text)) {
        return std::string(what) + " holds a control character";
    }
    return std::nullopt;
}

// Only the word has a bound here. The block is not compared with the length of any recording, so a
// place past the last block passes.
std::optional<std::string> checkPlace(std::string_view what, const Place& p) {
    if (p.word >= DATA_WORDS) {
        return std::string(what) + ": word " + std::to_string(p.word) + " is not below " +
               std::to_string(DATA_WORDS);
    }
    return std::nullopt;
}

// The members of an object, each name once and every one known; the reason otherwise.
std::optional<std::string> onlyMembers(const json& object, std::initializer_list<const char*> names,
                                       const std::string& where) {
    // Checked first because the member lookups that follow in the callers need an object. A
    // missing member is not reported here: the callers find that out one by one.
    if (!object.is_object()) {
        return where + " is not an object";
    }
    for (const auto& item : object.items()) {
        if (std::none_of(names.begin(), names.end(),
                         [&](const char* name) { return item.key() == name; })) {
            return where + " has an unknown member \"" + item.key() + "\"";
        }
    }
    return std::nullopt;
}

std::optional<std::string> wholeNumber(const json& object, const char* name,
                                       const std::string& where, std::uint64_t most,
                                       std::uint64_t& out) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return where + " has no \"" + name + "\"";
    }
    // The parser stores only numbers without sign, fraction or exponent as unsigned, so -1 and 1.0
    // are refused, and so is a number too large for 64 bits, which it turns into a float.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > most) {
        return where + ": \"" + name + "\" is not a whole number from 0 to " + std::to_string(most);
    }
    out = it->get<std::uint64_t>();
    return std::nullopt;
}

std::optional<std::string> millis(const json& object, const char* name, const std::string& where,
                                  std::int64_t& out) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return where + " has no \"" + name + "\"";
    }
    // Negative values are allowed and mean times before 1970. The parser keeps non-negative
    // numbers as unsigned, so one above INT64_MAX has to be refused before the conversion, which
    // would make 9223372036854775808 negative.
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
        return where + ": \"" + name + "\" is not a whole number of milliseconds";
    }
    out = it->get<std::int64_t>();
    return std::nullopt;
}

// Takes any JSON string, the empty one included; whether its content will do is left to checkNote
// and checkView.
std::optional<std::string> text(const json& object, const char* name, const std::string& where,
                                std::string& out) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return where + " has no \"" + name + "\"";
    }
    if (!it->is_string()) {
        return where + ": \"" + name + "\" is not a string";
    }
    out = it->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> place(const json& object, const char* name, const std::string& where,
                                 Place& out) {
    const std::string inner = where + ": \"" + std::string(name) + "\"";
    // at() throws when the member is missing, so the caller must have made sure of it with
    // contains().
    const json& p = object.at(name);
    if (auto bad = onlyMembers(p, {"block", "word"}, inner)) {
        return bad;
    }
    std::uint64_t word = 0;
    if (auto bad = wholeNumber(p, "block", inner, UINT64_MAX, out.block)) {
        return bad;
    }
    // The range is checked on the 64-bit value before it is narrowed: cut to 32 bits first,
    // 4294967297 would turn into word 1 and be accepted.
    if (auto bad = wholeNumber(p, "word", inner, DATA_WORDS - 1, word)) {
        return bad;
    }
    out.word = static_cast<std::uint32_t>(word);
    return std::nullopt;
}

// Fills `note` member by member, so after a refusal it is half filled and must be dropped. The
// reasons count from 1 and name the id once it is known: index 2 with id 12 gives "note 3 (id
// 12)".
std::optional<std::string> readNote(const json& j, std::size_t index, Note& note) {
    std::string where = "note " + std::to_string(index + 1);
    if (auto bad = onlyMembers(j, {"id", "at", "to", "text", "tag", "created", "changed"}, where)) {
        return bad;
    }
    if (auto bad = wholeNumber(j, "id", where, UINT64_MAX, note.id)) {
        return bad;
    }
    where += " (id " + std::to_string(note.id) + ")";
    if (!j.contains("at")) {
        return where + " has no \"at\"";
    }
    if (auto bad = place(j, "at", where, note.at)) {
        return bad;
    }
    // A note without "to" marks a single place, so the absence is kept as an empty optional rather
    // than as a range that ends at `at`.
    note.to.reset();
    if (j.contains("to")) {
        Place to;
        if (auto bad = place(j, "to", where, to)) {
            return bad;
        }
        note.to = to;
    }
    if (auto bad = text(j, "text", where, note.text)) {
        return bad;
    }
    note.tag.clear();
    if (j.contains("tag")) {
        if (auto bad = text(j, "tag", where, note.tag)) {
            return bad;
        }
        // An absent tag and an empty one would mean the same, so just one form is accepted.
        // putNote keeps to it by leaving an empty tag out.
        if (note.tag.empty()) {
            return where + ": \"tag\" is empty (a note without a tag has none)";
        }
    }
    if (auto bad = millis(j, "created", where, note.created)) {
        return bad;
    }
    if (auto bad = millis(j, "changed", where, note.changed)) {
        return bad;
    }
    // The same check that add and edit make before writing, so the rules for a note's content are
    // in one place and a file they wrote reads back.
    if (auto bad = checkNote(note)) {
        return where + ": " + *bad;
    }
    return std::nullopt;
}

// A view without "fragment" is taken as one with no fields. The fields keep their order in the
// file, which ordered_json preserves.
std::optional<std::string> readView(const json& j, std::size_t index, SavedView& view) {
    const std::string where = "view " + std::to_string(index + 1);
    if (auto bad = onlyMembers(j, {"name", "fragment"}, where)) {
        return bad;
    }
    if (auto bad = text(j, "name", where, view.name)) {
        return bad;
    }
    view.fragment.clear();
    if (j.contains("fragment")) {
        const json& f = j.at("fragment");
        if (!f.is_object()) {
            return where + ": \"fragment\" is not an object";
        }
        for (const auto& item : f.items()) {
            // Checked here because the conversion below throws for any value that is not a string.
            // Unknown field names are left to checkView.
            if (!item.value().is_string()) {
                return where + ": fragment field \"" + item.key() + "\" is not a string";
            }
            view.fragment.emplace_back(item.key(), item.value().get<std::string>());
        }
    }
    if (auto bad = checkView(view)) {
        return where + ": " + *bad;
    }
    return std::nullopt;
}

// Milliseconds since 1970 by the system clock, which can be set back: a note's `changed` may then
// be lower than its `created`, and nothing here relies on their order.
std::int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The whole file; false with errno's reason, ENOENT for a file that is not there.
bool readWhole(const std::string& path, std::string& out, int& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = errno;
        return false;
    }
    out.clear();
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        out.append(buffer, n);
    }
    // fread gives 0 both at the end of the file and on an error, so ferror has to tell them apart,
    // and before fclose, which may change errno. EIO stands in where errno was left at 0, so that
    // a failed read is not reported as a success.
    error = std::ferror(f) ? (errno ? errno : EIO) : 0;
    std::fclose(f);
    return error == 0;
}

}  // namespace

// A binary search, so the notes must be in ascending order of id. endNote refuses a file that
// breaks this, add appends an id above the others, and edit and remove keep the order. Nullptr
// when no note has the id.
const Note* NotesData::find(std::uint64_t id) const {
    const auto it = std::lower_bound(notes.begin(), notes.end(), id,
                                     [](const Note& n, std::uint64_t i) { return n.id < i; });
    return it != notes.end() && it->id == id ? &*it : nullptr;
}

// Shares the search of the const version. The object is not const here, so taking the const off
// the result is allowed.
Note* NotesData::find(std::uint64_t id) {
    return const_cast<Note*>(static_cast<const NotesData&>(*this).find(id));
}

// "night.bin" gives "night.notes.json". The ending is matched by case, so "night.BIN" gives
// "night.BIN.notes.json", and a path that is just ".bin" has it added too instead of losing its
// whole name.
std::string notesPathOf(const std::string& recording) {
    const std::string suffix = ".bin";
    if (recording.size() > suffix.size() &&
        recording.compare(recording.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return recording.substr(0, recording.size() - suffix.size()) + ".notes.json";
    }
    return recording + ".notes.json";
}

// Counts UTF-8 sequences, so "é" as a single code point is 1 although it takes two bytes. Empty
// text has 0, and one bad sequence anywhere gives nothing rather than a partial count.
std::optional<std::size_t> characters(std::string_view text) {
    std::size_t n = 0;
    while (!text.empty()) {
        const Utf8Sequence s = utf8Sequence(text);
        if (!s.valid) {
            return std::nullopt;
        }
        text.remove_prefix(s.length);
        ++n;
    }
    return n;
}

// Gives the first rule the note breaks, or nothing when it keeps them all. The id and the two
// times are not looked at, so add can call this before it sets them.
std::optional<std::string> checkNote(const Note& note) {
    const std::optional<std::size_t> n = characters(note.text);
    if (!n) {
        return std::string("the text is not UTF-8");
    }
    if (*n == 0) {
        return std::string("the text is empty");
    }
    if (*n > MAX_TEXT) {
        return "the text has " + std::to_string(*n) + " characters, more than " +
               std::to_string(MAX_TEXT);
    }
    // An empty tag means no tag, while checkName refuses an empty name. Control characters are
    // refused in a tag but not in the note's text, which may therefore have line breaks.
    if (!note.tag.empty()) {
        if (auto bad = checkName("the tag", note.tag, MAX_TAG)) {
            return bad;
        }
    }
    if (auto bad = checkPlace("at", note.at)) {
        return bad;
    }
    if (note.to) {
        if (auto bad = checkPlace("to", *note.to)) {
            return bad;
        }
        // A range may end at the very place where it starts; only an end before the start is
        // refused.
        if (*note.to < note.at) {
            return std::string("the range ends (to) before it starts (at)");
        }
    }
    return std::nullopt;
}

std::optional<std::string> checkView(const SavedView& view) {
    if (auto bad = checkName("the view's name", view.name, MAX_VIEW_NAME)) {
        return bad;
    }
    for (std::size_t i = 0; i < view.fragment.size(); ++i) {
        const auto& [field, value] = view.fragment[i];
        if (std::find(std::begin(VIEW_FIELDS), std::end(VIEW_FIELDS), field) ==
            std::end(VIEW_FIELDS)) {
            return "the view has an unknown fragment field \"" + field + "\"";
        }
        // The fields before `i` have passed already, so they are known and distinct, and this loop
        // cannot grow longer than the list in VIEW_FIELDS.
        for (std::size_t k = 0; k < i; ++k) {
            if (view.fragment[k].first == field) {
                return "the view has the fragment field \"" + field + "\" twice";
            }
        }
        // The limit is in bytes here, unlike that of the view's name, which is in characters.
        if (value.size() > MAX_FIELD_VALUE || !isUtf8(value) || hasControl(value)) {
            return "the view's fragment field \"" + field + "\" is not text of at most " +
                   std::to_string(MAX_FIELD_VALUE) + " bytes";
        }
    }
    return std::nullopt;
}

namespace {

// Reads the file's events as they come, so that no tree of the whole file is built: a note or a
// view is gathered into a small tree of its own, checked as readNote and readView check it,
// and dropped.
class NotesReader {
  public:
    // Both are references and have to outlive the reader. Each event method returns false to stop
    // the parse, with the reason stored first.
    NotesReader(NotesData& data, std::string& reason) : data_(data), reason_(reason) {}

    bool null() { return value(json(nullptr)); }
    bool boolean(bool v) { return value(json(v)); }
    bool number_integer(json::number_integer_t v) { return value(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return value(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return value(json(v)); }
    bool string(json::string_t& v) { return value(json(std::move(v))); }
    // JSON text has no binary values; the method is here because sax_parse asks for the whole set
    // of events.
    bool binary(json::binary_t&) { return value(json()); }

    // For {"notes":[{"at":{"block":5}}]} the depth goes from 0 to 1 at the file's object, to 2 at
    // the array, to 3 at the note and to 4 at its place. Only the last two are built as trees:
    // depth 2 starts a fresh element, and deeper objects hang below it.
    bool start_object(std::size_t) {
        if (depth_ == 1) {
            return topValue();
        }
        if (depth_ == 2) {
            element_ = json::object();
            stack_.assign(1, &element_);
        } else if (depth_ > 2) {
            stack_.push_back(&child(json::object()));
        }
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        if (depth_ == 0) {
            return finish();
        }
        // Back at depth 2, a whole note or view has just closed. Its pointer is not taken off the
        // stack, since the next element starts the stack anew.
        if (depth_ == 2) {
            return section_ == Section::Notes ? endNote() : endView();
        }
        if (depth_ > 2) {
            stack_.pop_back();
        }
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 0) {
            return refuse("the file is not an object");
        }
        if (depth_ == 1) {
            if (key_ == "notes") {
                section_ = Section::Notes;
                // Set when the array opens, so an empty "notes" array counts as present.
                notes_ = true;
            } else if (key_ == "views") {
                section_ = Section::Views;
            } else {
                return topValue();
            }
        } else if (depth_ == 2) {
            return notAnObject();
        } else {
            // No member of a note or view takes an array, but it is gathered all the same, so that
            // the refusal comes from readNote or readView and names the element and the member.
            stack_.push_back(&child(json::array()));
        }
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        if (depth_ == 1) {
            section_ = Section::None;
        } else if (depth_ > 2) {
            stack_.pop_back();
        }
        return true;
    }
    bool key(json::string_t& k) {
        // Unknown members of the file are refused at their name, before the value is read. Names
        // inside a note or view are judged later, by onlyMembers and checkView.
        if (depth_ == 1 && k != "revision" && k != "notes" && k != "views") {
            return refuse("the file has an unknown member \"" + k + "\"");
        }
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without its
        // bracketed prefix.
        const std::string what = e.what();
        const std::size_t close = what.find("] ");
        return refuse(close == std::string::npos ? what : what.substr(close + 2));
    }

  private:
    enum class Section { None, Notes, Views };

    bool refuse(std::string why) {
        // The first reason is kept, as a later one could only follow from it.
        if (reason_.empty()) {
            reason_ = std::move(why);
        }
        return false;
    }

    // All single values come through here, and the depth decides what they are: the revision at
    // depth 1, an item that should have been an object at depth 2, part of a note or view below
    // that.
    bool value(json v) {
        if (depth_ == 0) {
            return refuse("the file is not an object");
        }
        if (depth_ == 1) {
            if (key_ == "revision" && v.is_number_unsigned()) {
                data_.revision = v.get<std::uint64_t>();
                revision_ = true;
                return true;
            }
            return topValue();
        }
        if (depth_ == 2) {
            return notAnObject();
        }
        child(std::move(v));
        return true;
    }

    // A member of the file whose value has the wrong kind.
    bool topValue() {
        if (key_ == "revision") {
            return refuse("the file: \"revision\" is not a whole number from 0 to " +
                          std::to_string(UINT64_MAX));
        }
        if (key_ == "notes") {
            return refuse("the file has no \"notes\" array");
        }
        return refuse("the file's \"views\" is not an array");
    }

    bool notAnObject() {
        const bool notes = section_ == Section::Notes;
        // The refused item is not in the list yet, so after two good notes the count is 2 and the
        // message says "note 3".
        const std::size_t n = notes ? data_.notes.size() : data_.views.size();
        return refuse((notes ? "note " : "view ") + std::to_string(n + 1) + " is not an object");
    }

    // A value inside a note or view: a member of the object it is in, or an item of the array.
    json& child(json v) {
        json& into = *stack_.back();
        if (into.is_array()) {
            into.push_back(std::move(v));
            return into.back();
        }
        // The returned reference is kept on the stack while the inner value is open. Adding a
        // sibling could move it in memory, but that happens only after the inner value has closed
        // and left the stack.
        return into[key_] = std::move(v);
    }

    bool endNote() {
        // Tested before the note is added, so a file of exactly MAX_NOTES notes is accepted and
        // the list never grows past that.
        if (data_.notes.size() == MAX_NOTES) {
            return refuse("the file has more than " + std::to_string(MAX_NOTES) + " notes");
        }
        const std::size_t i = data_.notes.size();
        Note& note = data_.notes.emplace_back();
        if (auto bad = readNote(element_, i, note)) {
            return refuse(*bad);
        }
        // Ids must rise strictly: this rules out duplicates and gives NotesData::find the order it
        // needs. Gaps are normal, as removed notes and other changes leave them.
        if (i > 0 && note.id <= data_.notes[i - 1].id) {
            return refuse("note " + std::to_string(i + 1) + ": id " + std::to_string(note.id) +
                          " does not follow id " + std::to_string(data_.notes[i - 1].id));
        }
        return true;
    }

    bool endView() {
        if (data_.views.size() == MAX_VIEWS) {
            return refuse("the file has more than " + std::to_string(MAX_VIEWS) + " views");
        }
        const std::size_t i = data_.views.size();
        SavedView& view = data_.views.emplace_back();
        if (auto bad = readView(element_, i, view)) {
            return refuse(*bad);
        }
        // Names have to be unique, because saveView and removeView pick a view by its name and
        // stop at the first match.
        for (std::size_t k = 0; k < i; ++k) {
            if (data_.views[k].name == view.name) {
                return refuse("view " + std::to_string(i + 1) + ": the name \"" + view.name +
                              "\" is taken by view " + std::to_string(k + 1));
            }
        }
        return true;
    }

    // The rules that need the whole file: its members there, the ids within the revision.
    bool finish() {
        if (!revision_) {
            return refuse("the file has no \"revision\"");
        }
        if (!notes_) {
            return refuse("the file has no \"notes\" array");
        }
        // Left to the end because "revision" may come after "notes" in the file. An id above the
        // revision could be given again to a new note, since add uses the revision plus 1.
        for (std::size_t i = 0; i < data_.notes.size(); ++i) {
            const std::uint64_t id = data_.notes[i].id;
            if (id == 0 || id > data_.revision) {
                return refuse("note " + std::to_string(i + 1) + ": id " + std::to_string(id) +
                              " is not from 1 to the revision, " + std::to_string(data_.revision));
            }
        }
        return true;
    }

    NotesData& data_;
    std::string& reason_;
    // Objects and arrays open around the current event: 1 inside the file's object, 2 inside
    // "notes" or "views", 3 inside a note or view.
    int depth_ = 0;
    Section section_ = Section::None;
    // The last name read. Each value in an object comes right after its own name, so names from an
    // inner object that has closed do no harm.
    std::string key_;
    bool revision_ = false;
    bool notes_ = false;
    json element_;
    // The open containers of the current element, from element_ itself to the innermost, which
    // takes the next value.
    std::vector<json*> stack_;
};

}  // namespace

// Parses into a local copy and moves it to `out` only after the whole text has passed, so a
// refused file leaves the caller's data as it was.
bool parseNotes(std::string_view text, NotesData& out, std::string& reason) {
    NotesData data;
    reason.clear();
    NotesReader reader(data, reason);
    if (!json::sax_parse(text.begin(), text.end(), &reader) || !reason.empty()) {
        if (reason.empty()) {
            reason = "the file ends too soon";
        }
        return false;
    }
    out = std::move(data);
    return true;
}

namespace {

// `name` is put in as it stands, with its quotes, colon and any comma or brace before it.
void putNumber(std::string& text, const char* name, std::uint64_t v) {
    text += name;
    text += std::to_string(v);
}

void putPlace(std::string& text, const char* name, const Place& p) {
    text += name;
    text += "{\"block\":" + std::to_string(p.block) + ",\"word\":" + std::to_string(p.word) + "}";
}

// A time that is not known is written as null, so the member is there for every note of a listing.
void putTime(std::string& text, const char* name, const std::optional<std::int64_t>& unixUs) {
    text += name;
    text += unixUs ? std::to_string(*unixUs) : "null";
}

// One note, its members in the file's order, written straight rather than through a tree: the
// file's writers and its listing run over up to MAX_NOTES of them.
void putNote(std::string& text, const Note& n, const NoteTimes* times) {
    putNumber(text, "{\"id\":", n.id);
    putPlace(text, ",\"at\":", n.at);
    if (n.to) {
        putPlace(text, ",\"to\":", *n.to);
    }
    text += ",\"text\":";
    text += jsonString(n.text);
    if (!n.tag.empty()) {
        text += ",\"tag\":";
        text += jsonString(n.tag);
    }
    text += ",\"created\":" + std::to_string(n.created);
    text += ",\"changed\":" + std::to_string(n.changed);
    // Only listings carry times. readNote knows no "time_us" member, so a listing with notes in it
    // cannot be read back as a notes file.
    if (times) {
        putTime(text, ",\"time_us\":", times->first);
        if (n.to) {
            putTime(text, ",\"to_time_us\":", times->second);
        }
    }
    text += '}';
}

// The file or a listing, one note a line.
std::string notesText(const NotesData& data, const std::vector<NoteTimes>* times) {
    std::string text = "{\"revision\":" + std::to_string(data.revision) + ",\"notes\":[";
    // The 160 bytes a note are just an estimate to spare reallocations; longer notes make the
    // string grow as usual.
    text.reserve(data.notes.size() * 160);
    for (std::size_t i = 0; i < data.notes.size(); ++i) {
        text += i ? ",\n" : "\n";
        // The times are matched to the notes by position, so `times` needs an entry for each note,
        // in the same order.
        putNote(text, data.notes[i], times ? &(*times)[i] : nullptr);
    }
    text += "],\"views\":[";
    for (std::size_t i = 0; i < data.views.size(); ++i) {
        const SavedView& v = data.views[i];
        text += i ? ",\n{\"name\":" : "\n{\"name\":";
        text += jsonString(v.name);
        text += ",\"fragment\":{";
        for (std::size_t f = 0; f < v.fragment.size(); ++f) {
            text += f ? "," : "";
            text += jsonString(v.fragment[f].first);
            text += ':';
            text += jsonString(v.fragment[f].second);
        }
        text += "}}";
    }
    text += "]}\n";
    return text;
}

}  // namespace

// The text that update writes and parseNotes reads back.
std::string notesJson(const NotesData& data) {
    return notesText(data, nullptr);
}

std::string notesListJson(const NotesData& data, const std::vector<NoteTimes>& times) {
    return notesText(data, &times);
}

// A single note as one JSON object, without times and without a line break at its end.
std::string noteJson(const Note& note) {
    std::string text;
    putNote(text, note, nullptr);
    return text;
}

NotesStore::NotesStore(std::string path, bool readOnly)
    : path_(std::move(path)), readOnly_(readOnly) {}

// Takes no lock itself; update calls it while holding one.
Outcome NotesStore::read(NotesData& out) const {
    std::string text;
    int error = 0;
    if (!readWhole(path_, text, error)) {
        // A recording without a notes file simply has no notes yet, so this is a success with
        // empty data, and the first change then creates the file.
        if (error == ENOENT) {
            out = NotesData();
            return {};
        }
        return failed(Failure::Io, "cannot read " + path_ + ": " + std::strerror(error), 0, error);
    }
    std::string reason;
    if (!parseNotes(text, out, reason)) {
        return failed(Failure::Damaged, path_ + " is damaged: " + reason);
    }
    Outcome o;
    o.revision = out.revision;
    return o;
}

// `change` edits the data in memory and says whether to go on; if it fails, nothing is written.
// Its result is checked here only against the two size limits, so it has to leave valid notes in
// ascending order of id.
Outcome NotesStore::update(const std::function<Outcome(NotesData&)>& change,
                           std::optional<std::uint64_t> expected) {
    // Tested before the lock, so a read-only store does not touch the lock file either.
    if (readOnly_) {
        return failed(Failure::ReadOnly, "the notes are read-only here");
    }
    io::FileLock lock;
    const std::string lockPath = path_ + ".lock";
    // Locked before the read and held until the write is done. Otherwise two writers could both
    // read revision 8, and the one that writes last would drop the other's change.
    if (!lock.lock(lockPath, LOCK_WAIT_MS)) {
        const int e = lock.error();
        return failed(Failure::Io,
                      e == ETIMEDOUT ? "another writer holds " + lockPath + " still"
                                     : "cannot lock " + lockPath + ": " + std::strerror(e),
                      0, e);
    }
    NotesData data;
    Outcome o = read(data);
    if (!o) {
        return o;
    }
    // With the file at revision 8, a caller that expects 7 is turned away and told 8, so it can
    // read again and retry. Without an expected revision the change applies to whatever is there.
    if (expected && *expected != data.revision) {
        return failed(Failure::Stale,
                      "the notes changed: revision " + std::to_string(data.revision) + ", not " +
                          std::to_string(*expected),
                      data.revision);
    }
    const std::uint64_t before = data.revision;
    o = change(data);
    if (!o) {
        o.revision = before;
        return o;
    }
    // Writing more than this would make a file that parseNotes refuses, so the limits are applied
    // to the result of any change.
    if (data.notes.size() > MAX_NOTES) {
        return failed(Failure::TooMany,
                      "a recording holds at most " + std::to_string(MAX_NOTES) + " notes", before);
    }
    if (data.views.size() > MAX_VIEWS) {
        return failed(Failure::TooMany,
                      "a recording holds at most " + std::to_string(MAX_VIEWS) + " saved views",
                      before);
    }
    // Counted from the revision that was read, so each write raises it by exactly one. It is the
    // same number that add has given to a new note as its id.
    data.revision = before + 1;
    const std::string text = notesJson(data);
    io::AtomicOutput out;
    const auto writeFailed = [&](int e) {
        return failed(Failure::Io, "cannot write " + path_ + ": " + std::strerror(e), before, e);
    };
    if (!out.open(path_)) {
        return writeFailed(out.error());
    }
    if (std::fwrite(text.data(), 1, text.size(), out.stream()) != text.size()) {
        // The error is taken from the stream before discard() gives the output up.
        const int e = io::writeError(out.stream());
        out.discard();
        return writeFailed(e);
    }
    if (!out.commit()) {
        return writeFailed(out.error());
    }
    o.revision = data.revision;
    return o;
}

// `id` is set before the file is written, so it means something only when the outcome is a
// success.
Outcome NotesStore::add(Note note, std::uint64_t& id, std::optional<std::uint64_t> expected) {
    return update(
        [&](NotesData& data) {
            if (auto bad = checkNote(note)) {
                return failed(Failure::Invalid, *bad);
            }
            if (data.notes.size() >= MAX_NOTES) {
                return failed(Failure::TooMany,
                              "a recording holds at most " + std::to_string(MAX_NOTES) + " notes");
            }
            // At revision 8 the new note gets id 9, and update then writes revision 9, so no id
            // exceeds the revision. Removing that note makes it 10 and the next note gets 11: an
            // id is not used again.
            note.id = data.revision + 1;
            note.created = note.changed = nowMillis();
            data.notes.push_back(note);
            id = note.id;
            return Outcome();
        },
        expected);
}

Outcome NotesStore::edit(std::uint64_t id, const NoteChange& change,
                         std::optional<std::uint64_t> expected) {
    return update(
        [&](NotesData& data) {
            Note* note = data.find(id);
            if (!note) {
                return failed(Failure::NotFound, "no note has the id " + std::to_string(id));
            }
            // The changes go into a copy and are checked together. Moving a range from 10-20 to
            // 50-60 would fail if the start were checked alone against the old end. The id and
            // `created` stay as they were.
            Note edited = *note;
            if (change.text) {
                edited.text = *change.text;
            }
            if (change.tag) {
                // An empty tag takes the tag away: checkNote lets it pass and putNote leaves it
                // out.
                edited.tag = *change.tag;
            }
            if (change.at) {
                edited.at = *change.at;
            }
            if (change.to) {
                edited.to = *change.to;
            }
            if (auto bad = checkNote(edited)) {
                return failed(Failure::Invalid, *bad);
            }
            edited.changed = nowMillis();
            *note = std::move(edited);
            return Outcome();
        },
        expected);
}

Outcome NotesStore::remove(std::uint64_t id, std::optional<std::uint64_t> expected) {
    return update(
        [&](NotesData& data) {
            const Note* note = data.find(id);
            if (!note) {
                return failed(Failure::NotFound, "no note has the id " + std::to_string(id));
            }
            // find gives a pointer, so its distance from the first note is turned into an
            // iterator. Erasing closes the gap and keeps the ids in order.
            data.notes.erase(data.notes.begin() + (note - data.notes.data()));
            return Outcome();
        },
        expected);
}

Outcome NotesStore::saveView(SavedView view, std::optional<std::uint64_t> expected) {
    return update(
        [&](NotesData& data) {
            if (auto bad = checkView(view)) {
                return failed(Failure::Invalid, *bad);
            }
            // A view of the same name is replaced where it stands, before the limit is looked at,
            // so saving over an old view works even with MAX_VIEWS of them.
            for (SavedView& v : data.views) {
                if (v.name == view.name) {
                    v = std::move(view);
                    return Outcome();
                }
            }
            if (data.views.size() >= MAX_VIEWS) {
                return failed(Failure::TooMany, "a recording holds at most " +
                                                    std::to_string(MAX_VIEWS) + " saved views");
            }
            data.views.push_back(std::move(view));
            return Outcome();
        },
        expected);
}

Outcome NotesStore::removeView(const std::string& name, std::optional<std::uint64_t> expected) {
    return update(
        [&](NotesData& data) {
            // Names are unique in the file, so the first match is the only one. The comparison is
            // exact, upper and lower case included.
            const auto it = std::find_if(data.views.begin(), data.views.end(),
                                         [&](const SavedView& v) { return v.name == name; });
            if (it == data.views.end()) {
                return failed(Failure::NotFound, "no saved view is named \"" + name + "\"");
            }
            data.views.erase(it);
            return Outcome();
        },
        expected);
}

}  // namespace notes
