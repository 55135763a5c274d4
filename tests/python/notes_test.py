#!/usr/bin/python3
"""Recording.notes(), .add_note() and .remove_note() against blocktool's notes and note on the
same files: one notes file, one lock, read and written the same way by both.

Run with the build's package folder on PYTHONPATH:
    notes_test.py --blocktool build/ci/src/blocktool/blocktool
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

import blockdump

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recordings import BASE, encode_stamp  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None
EPOCH_2000_US = 946684800 * 10**6


def blocktool(*args):
    return subprocess.run([BLOCKTOOL, *map(str, args)], capture_output=True, timeout=60)


class NotesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "run.bin")
        with open(self.path, "wb") as f:
            f.write(b"".join(encode_stamp(BASE * 10**6 + i * 100000 + (10**6 if i > 5 else 0),
                                          249) for i in range(12)))
        self.rec = blockdump.Recording(self.path)

    def tearDown(self):
        self.dir.cleanup()

    def listed(self, columns=3):
        r = blocktool("notes", self.path, "--json", "--columns", columns)
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)["notes"]

    def test_what_python_adds_blocktool_lists_and_the_other_way(self):
        self.assertEqual(self.rec.notes(), [])
        a = self.rec.add_note(3, "valve opened", tag="valve")
        b = self.rec.add_note((4, 17), "a, \"range\"\nof two lines", to=(9, 248))
        r = blocktool("note", self.path, "--at", "7:5", "--tag", "cli", "from the CLI")
        self.assertEqual(r.returncode, 0, r.stderr)
        c = int(r.stdout)
        self.assertEqual([a, b, c], [1, 2, 3])
        for columns in (3, 10):
            with self.subTest(columns=columns):
                notes = self.rec.notes(columns)
                cli = self.listed(columns)
                self.assertEqual(len(notes), 3)
                for mine, theirs in zip(notes, cli):
                    self.assertEqual(mine["id"], theirs["id"])
                    self.assertEqual((mine["block"], mine["word"]),
                                     (theirs["at"]["block"], theirs["at"]["word"]))
                    self.assertEqual(mine["time_us"], theirs["time_us"])
                    self.assertEqual(mine["text"], theirs["text"])
                    self.assertEqual(mine["tag"], theirs.get("tag"))
                    self.assertEqual((mine["created_ms"], mine["changed_ms"]),
                                     (theirs["created"], theirs["changed"]))
                    if "to" in theirs:
                        self.assertEqual((mine["to_block"], mine["to_word"], mine["to_time_us"]),
                                         (theirs["to"]["block"], theirs["to"]["word"],
                                          theirs["to_time_us"]))
                    else:
                        self.assertEqual((mine["to_block"], mine["to_word"], mine["to_time_us"]),
                                         (None, None, None))
        # The note's time is its sample's in the recording's own times.
        stamps = self.rec.stamps_us
        self.assertEqual(self.rec.notes()[0]["time_us"], int(stamps[3]) + EPOCH_2000_US)

        self.rec.remove_note(b)
        r = blocktool("notes", self.path)
        rows = list(csv.reader(io.StringIO(r.stdout.decode(), newline="")))
        self.assertEqual([row[0] for row in rows[1:]], ["1", "3"])
        with self.assertRaises(KeyError):
            self.rec.remove_note(b)

    def test_refusals(self):
        cases = [
            ((12, "x"), {}, IndexError, "block 12 is past the end"),
            ((1, "x"), {"to": 40}, IndexError, "block 40 is past the end"),
            ((-1, "x"), {}, IndexError, "not a block number"),
            (((1, 250), "x"), {}, ValueError, "word 250 is outside 0..249"),
            ((1, ""), {}, ValueError, "the text is empty"),
            ((1, "x" * 10001), {}, ValueError, "more than 10000"),
            ((1, "x"), {"tag": "t" * 33}, ValueError, "1 to 32 characters"),
            ((1, "x"), {"tag": ""}, ValueError, "the tag is empty"),
            ((5, "x"), {"to": 4}, ValueError, "ends (to) before it starts"),
            (("1", "x"), {}, TypeError, "a block or a (block, word) pair"),
            ((1, b"x"), {}, TypeError, "strings"),
        ]
        for args, kwargs, error, text in cases:
            with self.subTest(args=args[0], kwargs=kwargs):
                with self.assertRaises(error) as caught:
                    self.rec.add_note(*args, **kwargs)
                self.assertIn(text, str(caught.exception))
        self.assertFalse(os.path.exists(os.path.join(self.dir.name, "run.notes.json")))
        with self.assertRaises(TypeError):
            blockdump.Recording(b"\0" * 512).notes()
        with self.assertRaises(ValueError):
            self.rec.notes(columns=0)

    def test_a_damaged_file_raises_and_stays(self):
        damaged = b'{"revision": 1, "notes": [{"id": 1}]}'
        notes = os.path.join(self.dir.name, "run.notes.json")
        with open(notes, "wb") as f:
            f.write(damaged)
        with self.assertRaises(ValueError) as caught:
            self.rec.notes()
        self.assertIn("is damaged: note 1 (id 1) has no \"at\"", str(caught.exception))
        with self.assertRaises(ValueError):
            self.rec.add_note(1, "x")
        with open(notes, "rb") as f:
            self.assertEqual(f.read(), damaged)

    def test_python_and_the_cli_writing_at_once_lose_nothing(self):
        def cli():
            for i in range(50):
                r = blocktool("note", self.path, "--at", i % 12, "cli %d" % i)
                self.assertEqual(r.returncode, 0, r.stderr)

        threads = [threading.Thread(target=cli) for _ in range(2)]
        for t in threads:
            t.start()
        for i in range(100):
            self.rec.add_note(i % 12, "python %d" % i)
        for t in threads:
            t.join()
        texts = sorted(n["text"] for n in self.rec.notes())
        self.assertEqual(texts, sorted(["python %d" % i for i in range(100)] +
                                       ["cli %d" % i for i in range(50)] * 2))


def start(args):
    global BLOCKTOOL
    BLOCKTOOL = os.path.abspath(args.blocktool)


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, start=start))
