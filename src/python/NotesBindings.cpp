/*
 * Reads, adds and removes the notes kept beside a recording, for Python. Each operation finds the
 * notes file from the recording's path, makes a store for itself alone and runs it with the
 * interpreter lock released; nothing is kept between calls. The outcome is looked at only after
 * the lock is back, since a failure becomes a Python exception. Listing also reads the recording
 * itself to turn note positions into times, while adding takes the block count from its caller.
 */
#include "NotesBindings.h"

#include <pybind11/stl.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "NotePlaces.h"
#include "Notes.h"
#include "TimeText.h"

namespace py = pybind11;

namespace {

// A refusal as the Python exception that says what kind it is.
[[noreturn]] void raise(const notes::Outcome& o) {
    switch (o.failure) {
        case notes::Failure::Io:
            errno = o.error;
            // PermissionError is a kind of OSError, so a caller that catches OSError sees both.
            PyErr_SetString(o.error == EACCES || o.error == EROFS || o.error == EPERM
                                ? PyExc_PermissionError
                                : PyExc_OSError,
                            o.reason.c_str());
            break;
        case notes::Failure::NotFound:
            PyErr_SetString(PyExc_KeyError, o.reason.c_str());
            break;
        case notes::Failure::ReadOnly:
            PyErr_SetString(PyExc_PermissionError, o.reason.c_str());
            break;
        default:
            PyErr_SetString(PyExc_ValueError, o.reason.c_str());
            break;
    }
    throw py::error_already_set();
}

// `error` is the code saved when the read failed: errno itself may have changed by the time the
// lock is back. Python picks the subclass from it, such as FileNotFoundError for ENOENT.
[[noreturn]] void raiseRead(const std::string& file, int error) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, file.c_str());
    throw py::error_already_set();
}

py::object timeOf(const std::optional<std::int64_t>& stamp) {
    return stamp ? py::object(py::int_(unixMicros(*stamp))) : py::object(py::none());
}

// The notes as dicts of the CSV's fields, times in Unix microseconds (None past the end).
py::list notesOf(const std::string& file, unsigned columns) {
    notes::NotesData data;
    std::vector<notes::Place> places;
    std::vector<std::optional<std::int64_t>> stamps;
    notes::Outcome o;
    bool timed = false;
    int error = 0;
    {
        py::gil_scoped_release unlocked;
        o = notes::NotesStore(notes::notesPathOf(file), true).read(data);
        if (o) {
            // Two places for each note, so note i has its times at 2 * i and 2 * i + 1: note 3 at
            // 6 and 7. A note without an end repeats its start to keep the pairs aligned.
            places.reserve(2 * data.notes.size());
            for (const notes::Note& n : data.notes) {
                places.push_back(n.at);
                places.push_back(n.to.value_or(n.at));
            }
            std::uint64_t blocks = 0;
            timed = notes::timesOf(file, columns, places, stamps, blocks, error);
        }
    }
    // Tested first: after a failed read `timed` is false as well, but `error` was not set.
    if (!o) {
        raise(o);
    }
    if (!timed) {
        raiseRead(file, error);
    }
    py::list out;
    for (std::size_t i = 0; i < data.notes.size(); ++i) {
        const notes::Note& n = data.notes[i];
        py::dict d;
        d["id"] = n.id;
        d["block"] = n.at.block;
        d["word"] = n.at.word;
        d["time_us"] = timeOf(stamps[2 * i]);
        d["to_block"] = n.to ? py::object(py::int_(n.to->block)) : py::object(py::none());
        d["to_word"] = n.to ? py::object(py::int_(n.to->word)) : py::object(py::none());
        d["to_time_us"] = n.to ? timeOf(stamps[2 * i + 1]) : py::object(py::none());
        d["tag"] = n.tag.empty() ? py::object(py::none()) : py::object(py::str(n.tag));
        d["text"] = py::str(n.text);
        d["created_ms"] = n.created;
        d["changed_ms"] = n.changed;
        out.append(std::move(d));
    }
    return out;
}

std::uint64_t addNote(const std::string& file, std::uint64_t blocks, std::uint64_t block,
                      std::uint32_t word, std::optional<std::uint64_t> toBlock,
                      std::uint32_t toWord, const std::string& text,
                      std::optional<std::string> tag) {
    notes::Note note;
    note.at = {block, word};
    if (toBlock) {
        note.to = notes::Place{*toBlock, toWord};
    }
    // The start, then the end if there is one. Blocks count from 0, so with 100 blocks 99 passes
    // and 100 raises IndexError.
    for (const std::optional<notes::Place>& p : {std::optional<notes::Place>(note.at), note.to}) {
        if (p && p->block >= blocks) {
            PyErr_Format(
                PyExc_IndexError, "block %llu is past the end of the recording (%llu blocks)",
                static_cast<unsigned long long>(p->block), static_cast<unsigned long long>(blocks));
            throw py::error_already_set();
        }
    }
    note.text = text;
    if (tag) {
        // An empty tag would read back from notesOf as None, the same as no tag, so it is refused.
        if (tag->empty()) {
            PyErr_SetString(PyExc_ValueError, "the tag is empty (give None for no tag)");
            throw py::error_already_set();
        }
        note.tag = *tag;
    }
    std::uint64_t id = 0;
    notes::Outcome o;
    {
        py::gil_scoped_release unlocked;
        o = notes::NotesStore(notes::notesPathOf(file)).add(note, id);
    }
    if (!o) {
        raise(o);
    }
    return id;
}

void removeNote(const std::string& file, std::uint64_t id) {
    notes::Outcome o;
    {
        py::gil_scoped_release unlocked;
        o = notes::NotesStore(notes::notesPathOf(file)).remove(id);
    }
    if (!o) {
        raise(o);
    }
}

}  // namespace

// None for to_block or tag arrives as an empty optional, through pybind11/stl.h. No argument has a
// default, so Python has to pass each one.
void addNoteFunctions(py::module_& m) {
    m.attr("MAX_NOTES") = notes::MAX_NOTES;
    m.def("notes_path", &notes::notesPathOf, py::arg("recording"));
    m.def("notes", &notesOf, py::arg("file"), py::arg("columns"));
    m.def("add_note", &addNote, py::arg("file"), py::arg("blocks"), py::arg("block"),
          py::arg("word"), py::arg("to_block"), py::arg("to_word"), py::arg("text"),
          py::arg("tag"));
    m.def("remove_note", &removeNote, py::arg("file"), py::arg("id"));
}
