#!/usr/bin/env python3
"""End-to-end tests of blocktool notes and note: the notes file beside a recording, its CSV and
JSON listings with the samples' times worked out here on their own, placing by time, the
statuses, a damaged file left alone, and four writers at once."""
import csv
import datetime
import io
import json
import os
import shlex
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Program, as_text  # noqa: E402
from recordings import BASE, encode_stamp  # noqa: E402
import suite  # noqa: E402

PROGRAM = None
WINE = False
EPOCH_2000_US = 946684800 * 10**6
HEADER = ["id", "block", "word", "time", "to_block", "to_word", "to_time", "tag", "text"]


def utc(stamp):
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=stamp + EPOCH_2000_US)
    return t.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def word_stamp(stamps, counts, block, word, columns):
    """A sample's time: its block's rows spread to the next block, or over the median interval
    before a gap (more than 1.5 medians), a step back, or at the end."""
    intervals = sorted(b - a for a, b in zip(stamps, stamps[1:]))
    median = intervals[(len(intervals) - 1) // 2] if intervals else 0
    rows = (min(counts[block], 250) + columns - 1) // columns
    if rows == 0:
        return stamps[block]
    nxt = stamps[block + 1] - stamps[block] if block + 1 < len(stamps) else None
    spread = nxt if nxt is not None and nxt >= 0 and not 2 * nxt > 3 * median else median
    return stamps[block] + (word // columns) * spread // rows


# 20 blocks of 249 words, 250 ms apart, a 2 s gap after block 9.
STAMPS = [BASE * 10**6 + i * 250000 + (2000000 if i >= 10 else 0) for i in range(20)]
COUNTS = [249] * 20


class Notes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "run.bin")
        with open(self.path, "wb") as f:
            f.write(b"".join(encode_stamp(s, c) for s, c in zip(STAMPS, COUNTS)))
        self.notes = os.path.join(self.dir.name, "run.notes.json")

    def tearDown(self):
        self.dir.cleanup()

    def tool(self, *args):
        return PROGRAM.run(*args)

    def add(self, *args):
        r = self.tool("note", self.path, *args)
        self.assertEqual(r.returncode, 0, as_text(r.stderr))
        return int(as_text(r.stdout))

    def rows(self, *args):
        r = self.tool("notes", self.path, *args)
        self.assertEqual(r.returncode, 0, as_text(r.stderr))
        self.assertTrue(r.stdout.endswith(b"\r\n") or r.stdout == b"")
        rows = list(csv.reader(io.StringIO(r.stdout.decode("utf-8"), newline="")))
        self.assertEqual(rows[0], HEADER)
        return rows[1:]


class ListingTest(Notes):
    def test_no_notes_file_is_no_notes(self):
        self.assertEqual(self.rows(), [])
        r = self.tool("notes", self.path, "--json")
        self.assertEqual(json.loads(r.stdout), {"revision": 0, "notes": [], "views": []})
        self.assertFalse(os.path.exists(self.notes))

    def test_csv_quotes_and_times_of_each_place(self):
        texts = ["plain", "a, b", 'say "hi"', "two\nlines", "<img src=x onerror=alert(1)>"]
        if not WINE:  # Wine hands a program its arguments in the ANSI code page
            texts += ["\u00e9t\u00e9 \u2603", "\u202eevil\u202c"]
        places = [(0, 0), (3, 8), (9, 248), (10, 0), (19, 100)]
        added = []
        for i, text in enumerate(texts):
            block, word = places[i % len(places)]
            args = ["--at", "%d:%d" % (block, word), text]
            if i % 2:
                args = ["--tag", "t%d" % i, "--to", "%d" % (block + 0), *args]
                args[3] = "%d:%d" % (block, 249)
            added.append((self.add(*args), block, word, text, i))
        for columns in (3, 1, 7):
            with self.subTest(columns=columns):
                rows = self.rows("--columns", str(columns))
                self.assertEqual(len(rows), len(texts))
                for row, (id, block, word, text, i) in zip(rows, added):
                    want = [str(id), str(block), str(word),
                            utc(word_stamp(STAMPS, COUNTS, block, word, columns))]
                    if i % 2:
                        want += [str(block), "249",
                                 utc(word_stamp(STAMPS, COUNTS, block, 249, columns)), "t%d" % i]
                    else:
                        want += ["", "", "", ""]
                    self.assertEqual(row, want + [text])
        self.assertEqual([a[0] for a in added], list(range(1, len(texts) + 1)))

    def test_json_holds_the_notes_with_their_times(self):
        a = self.add("--at", "4:30", "--tag", "valve", "valve opened")
        b = self.add("--at", "8", "--to", "12:3", "calibration")
        r = self.tool("notes", self.path, "--json", "--columns", "5")
        self.assertEqual(r.returncode, 0, as_text(r.stderr))
        listed = json.loads(r.stdout)
        self.assertEqual(listed["revision"], 2)
        first, second = listed["notes"]
        self.assertEqual((first["id"], first["at"], first["tag"], first["text"]),
                         (a, {"block": 4, "word": 30}, "valve", "valve opened"))
        self.assertEqual(first["time_us"],
                         word_stamp(STAMPS, COUNTS, 4, 30, 5) + EPOCH_2000_US)
        self.assertNotIn("to", first)
        self.assertEqual((second["id"], second["to"]), (b, {"block": 12, "word": 3}))
        self.assertEqual(second["to_time_us"],
                         word_stamp(STAMPS, COUNTS, 12, 3, 5) + EPOCH_2000_US)
        self.assertLessEqual(second["created"], second["changed"])
        # The file holds the same notes, without the times.
        with open(self.notes, encoding="utf-8") as f:
            stored = json.load(f)
        for note in listed["notes"]:
            note.pop("time_us")
            note.pop("to_time_us", None)
        self.assertEqual(stored, listed)

    def test_a_note_past_a_recording_that_shrank_has_no_time(self):
        self.add("--at", "19:0", "--to", "19:10", "end")
        with open(self.path, "r+b") as f:
            f.truncate(512 * 10)
        self.assertEqual(self.rows(), [["1", "19", "0", "", "19", "10", "", "", "end"]])
        r = self.tool("notes", self.path, "--json")
        self.assertIsNone(json.loads(r.stdout)["notes"][0]["time_us"])


class ChangeTest(Notes):
    def test_edit_and_remove_and_ids_never_reused(self):
        a = self.add("--at", "1", "one")
        b = self.add("--at", "2", "--tag", "x", "two")
        self.assertEqual(self.tool("note", self.path, "--edit", str(a), "one, edited").returncode,
                         0)
        self.assertEqual(
            self.tool("note", self.path, "--edit", str(b), "--tag", "", "--at", "5:6").returncode,
            0)
        self.assertEqual(self.tool("note", self.path, "--remove", str(a)).returncode, 0)
        c = self.add("--at", "3", "three")
        self.assertEqual(c, 6)  # the revision: two adds, two edits and a removal came before
        rows = self.rows()
        self.assertEqual([(r[0], r[1], r[2], r[7], r[8]) for r in rows],
                         [(str(b), "5", "6", "", "two"), (str(c), "3", "0", "", "three")])

    def test_placed_by_time_lands_on_the_sample_there(self):
        for columns in (3, 8):
            for block, word in [(0, 0), (2, 42), (9, 240), (10, 0), (15, 120), (19, 246)]:
                word -= word % columns
                with self.subTest(columns=columns, block=block, word=word):
                    stamp = word_stamp(STAMPS, COUNTS, block, word, columns)
                    for given in (utc(stamp), "%.6f" % ((stamp + EPOCH_2000_US) / 1e6)):
                        id = self.add("--time", given, "--columns", str(columns), "t")
                        row = next(r for r in self.rows("--columns", str(columns))
                                   if r[0] == str(id))
                        self.assertEqual(row[1:4], [str(block), str(word), utc(stamp)])
        # With an offset, the same instant.
        stamp = word_stamp(STAMPS, COUNTS, 2, 42, 3)
        local = datetime.datetime(1970, 1, 1) + datetime.timedelta(
            microseconds=stamp + EPOCH_2000_US, hours=2)
        id = self.add("--time", local.strftime("%Y-%m-%dT%H:%M:%S.%f+02:00"), "t")
        self.assertEqual(next(r for r in self.rows() if r[0] == str(id))[1:3], ["2", "42"])
        # In the gap after block 9: the first sample after it.
        gap = STAMPS[9] + 1000000
        id = self.add("--time", utc(gap), "gap")
        self.assertEqual(next(r for r in self.rows() if r[0] == str(id))[1:3], ["10", "0"])


class StatusTest(Notes):
    def test_statuses(self):
        self.add("--at", "1", "kept")
        with open(self.notes, "rb") as f:
            before = f.read()
        cases = [
            (["TEXT"], 2, "--at or --time places the note"),
            (["--at", "1"], 2, "the note's TEXT is missing"),
            (["--at", "1", "--time", "0", "x"], 2, "excludes"),
            (["--at", "x", "t"], 2, "expects BLOCK or BLOCK:WORD"),
            (["--at", "1:250", "t"], 2, "WORD below 250"),
            (["--at", "1:", "t"], 2, "expects BLOCK or BLOCK:WORD"),
            (["--at", "-1", "t"], 2, ""),
            (["--time", "2027-01-01T00:00:00", "t"], 2, "expects a time with its zone"),
            (["--time", "2027-02-30T00:00:00Z", "t"], 2, "expects a time"),
            (["--remove", "1", "t"], 2, "--remove takes no TEXT"),
            (["--remove", "1", "--at", "2"], 2, "excludes"),
            (["--edit", "0", "t"], 2, ""),
            (["--at", "1", ""], 2, "the text is empty"),
            (["--at", "1", "x" * 10001], 2, "10001 characters, more than 10000"),
            (["--at", "1", "--tag", "t" * 33, "x"], 2, "1 to 32 characters"),
            (["--at", "1", "--to", "0:5", "x"], 2, "ends (to) before it starts"),
            (["--at", "20", "x"], 1, "block 20 is past the end of"),
            (["--at", "1", "--to", "25", "x"], 1, "block 25 is past the end of"),
            (["--time", utc(STAMPS[0] - 1), "x"], 1, "holds no sample at"),
            (["--time", utc(STAMPS[-1] + 10**6), "x"], 1, "holds no sample at"),
            (["--remove", "7"], 1, "no note has the id 7"),
            (["--edit", "7", "x"], 1, "no note has the id 7"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args[:4]):
                r = self.tool("note", self.path, *args)
                self.assertEqual(r.returncode, status, as_text(r.stderr))
                self.assertIn(text, as_text(r.stderr))
                self.assertEqual(r.stdout, b"")
        with open(self.notes, "rb") as f:
            self.assertEqual(f.read(), before)
        # A 10,000-character text is within the limit.
        self.add("--at", "1", "x" * 10000)

    def test_files(self):
        missing = os.path.join(self.dir.name, "missing.bin")
        for args, status, text in [
            (["notes", missing], 1, "cannot"),
            (["note", missing, "--at", "0", "x"], 1, "cannot"),
            (["notes", "-"], 2, "standard input has no notes"),
            (["note", "-", "--at", "0", "x"], 2, "standard input has no notes"),
        ]:
            with self.subTest(args=args):
                r = self.tool(*args)
                self.assertEqual(r.returncode, status, as_text(r.stderr))
                self.assertIn(text, as_text(r.stderr))

    def test_a_damaged_notes_file_is_reported_and_never_overwritten(self):
        for damaged, reason in [
            (b'{"revision": 2, "notes": [', "parse error"),
            (b'{"revision": 2, "notes": [{"id": 3}]}', "has no \"at\""),
            (b'{"revision": 1, "notes": [], "owner": "x"}', "unknown member \"owner\""),
        ]:
            with self.subTest(damaged=damaged):
                with open(self.notes, "wb") as f:
                    f.write(damaged)
                for args in (["notes", self.path], ["note", self.path, "--at", "1", "x"],
                             ["note", self.path, "--remove", "1"]):
                    r = self.tool(*args)
                    self.assertEqual(r.returncode, 1, as_text(r.stderr))
                    self.assertIn("run.notes.json is damaged: ", as_text(r.stderr))
                    self.assertIn(reason, as_text(r.stderr))
                with open(self.notes, "rb") as f:
                    self.assertEqual(f.read(), damaged)


class WritersTest(Notes):
    def test_four_writers_at_once_lose_no_note(self):
        def writer(w, failures):
            for i in range(100):
                r = self.tool("note", self.path, "--at", str(i % 20), "w%d n%d" % (w, i))
                if r.returncode != 0:
                    failures.append(as_text(r.stderr))

        failures = []
        threads = [threading.Thread(target=writer, args=(w, failures)) for w in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        rows = self.rows()
        self.assertEqual(sorted(int(r[0]) for r in rows), list(range(1, 401)))
        self.assertEqual(sorted(r[8] for r in rows),
                         sorted("w%d n%d" % (w, i) for w in range(4) for i in range(100)))


def start(args):
    global PROGRAM, WINE
    PROGRAM = Program(os.path.abspath(args.exe), shlex.split(args.runner))
    WINE = bool(args.runner)


if __name__ == "__main__":
    sys.exit(suite.main(suite.EXE, suite.RUNNER, start=start))
