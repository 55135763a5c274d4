/*
 * Builds two subcommands for the notes kept beside a recording: one lists them, the other adds,
 * edits or removes one. Places and times are checked while the command line is read but stored as
 * typed; the note action parses them again into its options. The parser itself refuses options
 * that exclude each other, and noteUsageProblem covers what depends on whether text, a place or an
 * ID was given. Only values that were typed reach NoteOptions, so an edit can leave the rest
 * alone.
 */
#include <memory>
#include <string>

#include "CliCommon.h"
#include "CliHelp.h"
#include "FileIo.h"
#include "NotePlaces.h"
#include "NotesCommands.h"
#include "Status.h"

namespace {

// The recording a note is on: its notes are beside it, so standard input has none.
void addRecording(CLI::App* sub, std::string& file) {
    sub->add_option("FILE", file, "the recording; its notes are in FILE.notes.json beside it")
        ->required()
        ->check(CLI::Validator(
            [](std::string& text) {
                // Only the exact text "-" is refused here; whether the file exists is not looked
                // at.
                return text == "-" ? std::string("standard input has no notes") : std::string();
            },
            std::string()))
        ->option_text("");
}

// BLOCK or BLOCK:WORD, checked as the command line is read.
CLI::Validator placeText() {
    // The parsed place is used as a yes or no and dropped, since a validator can hand back nothing
    // but text. The string stays unchanged, so parsing it again in the action gives the same
    // result.
    return CLI::Validator(
        [](std::string& text) {
            return parsePlace(text) ? std::string()
                                    : "expects BLOCK or BLOCK:WORD (WORD below " +
                                          std::to_string(DATA_WORDS) + "), not '" + text + "'";
        },
        std::string());
}

// A time with its zone or Unix seconds, checked as the command line is read.
CLI::Validator timeText() {
    return CLI::Validator(
        [](std::string& t) {
            return notes::parseTimeText(t) ? std::string()
                                           : "expects a time with its zone or Unix "
                                             "seconds, not '" +
                                                 t + "'";
        },
        std::string());
}

// What `note`'s arguments lack or have too many of, or null when they are whole.
const char* noteUsageProblem(bool hasText, bool removing, bool editing, bool placed) {
    // Removal is settled first, because it needs neither text nor place. An edit may lack both, so
    // "--edit 3 --tag x" is whole, while a new note needs its text and one of --at and --time.
    if (removing) {
        return hasText ? "--remove takes no TEXT" : nullptr;
    }
    if (!hasText && !editing) {
        return "the note's TEXT is missing";
    }
    if (!editing && !placed) {
        return "--at or --time places the note";
    }
    return nullptr;
}

}  // namespace

Subcommand addNotesCommand(CLI::App& root) {
    auto options = std::make_shared<NotesListOptions>();
    CLI::App* sub = root.add_subcommand("notes", "the notes on a recording as CSV, or as JSON");
    addRecording(sub, options->file);
    sub->add_flag("--json", options->json,
                  "print one JSON object: the revision, the notes with their times, the views");
    addSeriesColumns(sub, options->columns);
    const std::string synopsis = cli::synopsis(*sub);
    // No sub or synopsis is captured, as nothing is left to check after parsing.
    return {sub, synopsis, [options] {
                io::setBinary(stdout);
                return runNotes(*options, stdout);
            }};
}

Subcommand addNoteCommand(CLI::App& root) {
    auto options = std::make_shared<NoteOptions>();
    // These hold the raw strings between parsing and the action, and are shared so that they are
    // still there when it runs.
    auto at = std::make_shared<std::string>();
    auto to = std::make_shared<std::string>();
    auto time = std::make_shared<std::string>();
    auto text = std::make_shared<std::string>();
    auto tag = std::make_shared<std::string>();
    CLI::App* sub = root.add_subcommand(
        "note", "add a note to a recording and print its id, or edit or remove one");
    addRecording(sub, options->file);
    // TEXT is not marked required, because --remove forbids it and --edit can do without it. The
    // length in the help is not enforced by this option.
    sub->add_option(
           "TEXT", *text,
           "the note's text, UTF-8, 1 to " + std::to_string(notes::MAX_TEXT) + " characters")
        ->option_text("");
    CLI::Option* atOption =
        sub->add_option(
               "--at", *at,
               "where the note is: BLOCK or BLOCK:WORD, a block and a data word of it (default 0)")
            ->check(placeText())
            ->option_text("PLACE");
    CLI::Option* timeOption =
        sub->add_option("--time", *time,
                        "where the note is, by the recording's own time of its samples: "
                        "2027-01-04T21:40:00.5Z, with an offset (+01:00) or as Unix seconds")
            ->check(timeText())
            ->option_text("T");
    // Both options give the start of the note, so they cannot be combined; --to may go with
    // either.
    atOption->excludes(timeOption);
    CLI::Option* toOption =
        sub->add_option("--to", *to,
                        "the end of a range, BLOCK or BLOCK:WORD, inclusive, not before its start")
            ->check(placeText())
            ->option_text("PLACE");
    // No validator is attached, since an empty tag has a meaning of its own with --edit.
    CLI::Option* tagOption =
        sub->add_option("--tag", *tag,
                        "a short tag, 1 to " + std::to_string(notes::MAX_TAG) +
                            " characters (with --edit, an empty one removes it)")
            ->option_text("T");
    CLI::Option* editOption =
        sub->add_option("--edit", options->edit,
                        "change note ID instead: its text, and its place and tag where given")
            ->transform(wholeNumber(1, UINT64_MAX))
            ->option_text("ID");
    CLI::Option* removeOption = sub->add_option("--remove", options->remove, "remove note ID")
                                    ->transform(wholeNumber(1, UINT64_MAX))
                                    ->option_text("ID");
    // excludes returns the option it was called on, so the whole chain applies to --remove. TEXT
    // is left out of it and is refused by noteUsageProblem with a message of its own.
    removeOption->excludes(editOption)
        ->excludes(atOption)
        ->excludes(timeOption)
        ->excludes(toOption)
        ->excludes(tagOption);
    addSeriesColumns(sub, options->columns);
    const std::string synopsis = cli::synopsis(*sub);
    return {sub, synopsis,
            [options, sub, at, to, time, text, tag, synopsis, atOption, timeOption, toOption,
             tagOption, removeOption] {
                // Counting the argument, not testing the string, keeps an empty TEXT that was
                // typed apart from a missing one.
                const bool hasText = sub->get_option("TEXT")->count() > 0;
                // A null result means the arguments are whole and the action goes on.
                if (const char* problem = noteUsageProblem(
                        hasText, removeOption->count() > 0, static_cast<bool>(options->edit),
                        atOption->count() > 0 || timeOption->count() > 0)) {
                    return usageError(synopsis, problem);
                }
                if (hasText) {
                    options->text = *text;
                }
                // The validator has already accepted this same string, so a place that was typed
                // parses here. Without the count test, an --at that was not given would be parsed
                // as an empty string.
                if (atOption->count() > 0) {
                    options->at = parsePlace(*at);
                }
                if (timeOption->count() > 0) {
                    options->time = notes::parseTimeText(*time);
                }
                if (toOption->count() > 0) {
                    options->to = parsePlace(*to);
                }
                // The count lets --tag "" through as an empty tag, which differs from no --tag at
                // all: with --edit the first removes the tag and the second leaves it.
                if (tagOption->count() > 0) {
                    options->tag = *tag;
                }
                return runNote(*options, stdout);
            }};
}
