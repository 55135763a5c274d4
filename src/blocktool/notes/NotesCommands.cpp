/*
 * Lists the notes kept beside a recording, and adds, edits or removes one. Both commands open a
 * NotesStore on the path derived from the recording's and turn a failed Outcome into a message and
 * an exit status. The recording itself is consulted through notes::timesOf and notes::placeOf: a
 * listing needs the time of each place, an added or edited place must lie within the blocks there
 * are. Printed results go through TextOutput, and STATUS_OK follows them only once finish() has
 * succeeded.
 */
#include "NotesCommands.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "Commands.h"
#include "Decimal.h"
#include "NotePlaces.h"
#include "SampleBlock.h"
#include "Status.h"
#include "TextOutput.h"
#include "TimeText.h"

namespace {

// RFC 4180: a field holding a comma, a quote or a line end is quoted, its quotes doubled.
void putCsvField(TextOutput& output, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        output.put(text);
        return;
    }
    // For example, a"b goes out as "a""b".
    output.put('"');
    for (const char c : text) {
        if (c == '"') {
            output.put('"');
        }
        output.put(c);
    }
    output.put('"');
}

// Writes three fields, each with its closing comma, so that a row keeps its columns whatever is
// absent: block 5, word 3 without a stamp gives 5,3,, and no place at all gives three commas.
void putPlace(TextOutput& output, const std::optional<notes::Place>& place,
              const std::optional<std::int64_t>& stamp) {
    // Two numbers of up to 20 digits and three commas take 43 characters, so 64 leaves room beside
    // the time text.
    char* p = output.reserve(64 + MAX_TIME_TEXT);
    if (place) {
        p = decimal::putUnsigned(p, place->block);
        *p++ = ',';
        p = decimal::putUnsigned(p, place->word);
        *p++ = ',';
        if (stamp) {
            p += formatTime(TimeMode::Utc, *stamp, p);
        }
    } else {
        *p++ = ',';
        *p++ = ',';
    }
    *p++ = ',';
    output.commit(p);
}

int refused(const notes::Outcome& o) {
    std::fprintf(stderr, "blocktool: %s\n", o.reason.c_str());
    return o.failure == notes::Failure::Invalid ? STATUS_USAGE : STATUS_FAILED;
}

int readFailure(const std::string& file, int error) {
    return reportInputFailure("read", file, error);
}

}  // namespace

// The whole text has to match: 7 and 7:3 are taken, while an empty text, 7: and 7x and :3 are
// refused. A number too large for its field is refused through r.ec.
std::optional<notes::Place> parsePlace(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    notes::Place place;
    // Compares p with the end before reading, so it may be asked about the position just past the
    // text, as for 7: after its colon.
    const auto isDigit = [](const char* p, const char* e) {
        return p < e && *p >= '0' && *p <= '9';
    };
    if (!isDigit(begin, end)) {
        return std::nullopt;
    }
    auto r = std::from_chars(begin, end, place.block);
    if (r.ec != std::errc()) {
        return std::nullopt;
    }
    if (r.ptr != end) {
        if (*r.ptr != ':' || !isDigit(r.ptr + 1, end)) {
            return std::nullopt;
        }
        r = std::from_chars(r.ptr + 1, end, place.word);
        if (r.ec != std::errc() || r.ptr != end || place.word >= DATA_WORDS) {
            return std::nullopt;
        }
    }
    return place;
}

int runNotes(const NotesListOptions& options, std::FILE* out) {
    notes::NotesStore store(notes::notesPathOf(options.file), true);
    notes::NotesData data;
    const notes::Outcome read = store.read(data);
    // An Io failure carries an error number and is reported with the notes file's path; other
    // failures bring their own reason as text.
    if (!read) {
        return read.failure == notes::Failure::Io ? readFailure(store.path(), read.error)
                                                  : refused(read);
    }
    // The places of all notes, `at` then `to` where there is one, timed in one pass.
    std::vector<notes::Place> places;
    places.reserve(2 * data.notes.size());
    for (const notes::Note& n : data.notes) {
        places.push_back(n.at);
        // Two entries for each note, the start standing in for a missing end, keep the stamps of
        // note i at 2 * i and 2 * i + 1. Leaving an entry out would shift the times of the notes
        // after it.
        places.push_back(n.to.value_or(n.at));
    }
    std::vector<std::optional<std::int64_t>> stamps;
    std::uint64_t blocks = 0;
    int error = 0;
    if (!notes::timesOf(options.file, options.columns, places, stamps, blocks, error)) {
        return readFailure(options.file, error);
    }

    TextOutput output(out, "standard output");
    if (options.json) {
        std::vector<notes::NoteTimes> times(data.notes.size());
        const auto unix = [](const std::optional<std::int64_t>& s) {
            return s ? std::optional(unixMicros(*s)) : std::nullopt;
        };
        for (std::size_t i = 0; i < data.notes.size(); ++i) {
            times[i] = {unix(stamps[2 * i]), unix(stamps[2 * i + 1])};
        }
        output.put(notes::notesListJson(data, times));
    } else {
        output.put("id,block,word,time,to_block,to_word,to_time,tag,text\r\n");
        for (std::size_t i = 0; i < data.notes.size() && !output.failed(); ++i) {
            const notes::Note& n = data.notes[i];
            char* p = decimal::putUnsigned(output.reserve(24), n.id);
            *p++ = ',';
            output.commit(p);
            putPlace(output, n.at, stamps[2 * i]);
            // Without an end, the second stamp is that of the start, so it is withheld here.
            putPlace(output, n.to, n.to ? stamps[2 * i + 1] : std::nullopt);
            putCsvField(output, n.tag);
            output.put(',');
            putCsvField(output, n.text);
            output.put("\r\n");
        }
    }
    if (!output.finish()) {
        return output.reportFailure();
    }
    return STATUS_OK;
}

int runNote(const NoteOptions& options, std::FILE* out) {
    notes::NotesStore store(notes::notesPathOf(options.file));
    // Removal comes before edit and add, and goes by id alone without reading the recording.
    if (options.remove) {
        const notes::Outcome o = store.remove(*options.remove);
        return o ? STATUS_OK : refused(o);
    }

    // Where it goes, checked against the recording as it is now.
    std::optional<notes::Place> at = options.at;
    int error = 0;
    if (options.time) {
        // False means the recording could not be read; true with `at` empty means that no sample
        // was found for the time.
        if (!notes::placeOf(options.file, options.columns, *options.time, at, error)) {
            return readFailure(options.file, error);
        }
        if (!at) {
            std::fprintf(stderr, "blocktool: %s holds no sample at %s\n", options.file.c_str(),
                         utcText(*options.time).c_str());
            return STATUS_FAILED;
        }
    }
    // An edit of text or tag alone skips this and leaves the recording unread. An end given alone
    // is still checked. Of what timesOf returns, the block count is what matters here.
    if (at || options.to) {
        std::vector<notes::Place> places;
        if (at) {
            places.push_back(*at);
        }
        if (options.to) {
            places.push_back(*options.to);
        }
        std::vector<std::optional<std::int64_t>> stamps;
        std::uint64_t blocks = 0;
        if (!notes::timesOf(options.file, options.columns, places, stamps, blocks, error)) {
            return readFailure(options.file, error);
        }
        for (const notes::Place& p : places) {
            // Blocks count from 0: of 5 blocks, 4 is the last that passes.
            if (p.block >= blocks) {
                std::fprintf(stderr, "blocktool: block %llu is past the end of %s (%llu blocks)\n",
                             static_cast<unsigned long long>(p.block), options.file.c_str(),
                             static_cast<unsigned long long>(blocks));
                return STATUS_FAILED;
            }
        }
    }

    if (options.edit) {
        notes::NoteChange change;
        change.text = options.text;
        change.tag = options.tag;
        change.at = at;
        // The change names an end only when one was given.
        if (options.to) {
            change.to = options.to;
        }
        const notes::Outcome o = store.edit(*options.edit, change);
        return o ? STATUS_OK : refused(o);
    }
    notes::Note note;
    // Adding needs a start, so the caller must have set options.at or options.time.
    note.at = *at;
    note.to = options.to;
    note.text = options.text.value_or("");
    note.tag = options.tag.value_or("");
    std::uint64_t id = 0;
    const notes::Outcome o = store.add(note, id);
    if (!o) {
        return refused(o);
    }
    // The note is already stored by now, so a failure from here on concerns the printing of its id
    // alone.
    TextOutput output(out, "standard output");
    char* p = decimal::putUnsigned(output.reserve(24), id);
    *p++ = '\n';
    output.commit(p);
    if (!output.finish()) {
        return output.reportFailure();
    }
    return STATUS_OK;
}
