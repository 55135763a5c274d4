// blocktool notes and note: the notes beside a recording (src/recording/Notes.h), listed, added,
// edited and removed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "Notes.h"
#include "OptionLimits.h"

struct NotesListOptions {
    std::string file;
    bool json = false;
    unsigned columns = limits::COLUMNS;  // data words a sample time, which places them in time
};

struct NoteOptions {
    std::string file;
    std::optional<notes::Place> at;
    std::optional<notes::Place> to;
    std::optional<std::int64_t> time;  // a blockStamp64: placed by time instead of --at
    std::optional<std::string> tag;
    std::optional<std::string> text;
    std::optional<std::uint64_t> edit;    // the note to change
    std::optional<std::uint64_t> remove;  // the note to remove
    unsigned columns = limits::COLUMNS;
};

// "BLOCK" or "BLOCK:WORD" (word 0 where not given); nothing for any other text.
std::optional<notes::Place> parsePlace(const std::string& text);

// The notes as CSV id,block,word,time,to_block,to_word,to_time,tag,text (times UTC, empty past
// the recording's end), or as JSON. Status 0, or 1 when the recording or its notes cannot be read.
int runNotes(const NotesListOptions& options, std::FILE* out);

// Adds a note and prints its id, or edits or removes one. Status 0, 1 when it could not be done
// (files, a damaged notes file, no such note, a place past the recording), 2 for a note the
// rules refuse.
int runNote(const NoteOptions& options, std::FILE* out);
