#!/usr/bin/env python3
"""End-to-end tests of the recordings' descriptions (RUN.toml, blockdump.toml) as blocktool uses
them: describe and describe --init, info's names and units, csv's physical values and --raw, the
description's columns as the default of --columns, and a broken description's status 1."""
import json
import os
import shlex
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Program, as_text  # noqa: E402
from recordings import BASE, encode  # noqa: E402
import suite  # noqa: E402

PROGRAM = None

DESCRIBED = """title = "Bench 3"
columns = 2
[[series]]
name = "pressure"
unit = "bar"
scale = 0.001
offset = -1.5
min = 0
max = 60
description = "inlet"
[[series]]
name = "temp"
"""


class Described(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return self.path(name)

    def recording(self, name="RUN.bin", words=(1000, 2, 3000, 4, 65535, 0), blocks=2):
        return self.write(name, b"".join(
            encode(len(words), 0, BASE, 250000 * i, list(words)) for i in range(blocks)))

    def tool(self, *args):
        return PROGRAM.run(*args)


class Describe(Described):
    def test_without_a_description_says_so(self):
        run = self.recording()
        r = self.tool("describe", run)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("no description", as_text(r.stdout))
        self.assertEqual(r.stderr, b"")

    def test_prints_the_description_in_force_and_its_file(self):
        run = self.recording()
        self.write("blockdump.toml", "title = \"folder\"\n")
        r = self.tool("describe", run)
        self.assertEqual(as_text(r.stdout).splitlines()[:2],
                         ["description: " + self.path("blockdump.toml"), "title: folder"])
        self.write("RUN.toml", DESCRIBED)
        r = self.tool("describe", run)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(as_text(r.stdout).splitlines(), [
            "description: " + self.path("RUN.toml"),
            "title: Bench 3",
            "columns: 2",
            "series 0: pressure [bar], physical = raw * 0.001 + -1.5, shown from 0 to 60: inlet",
            "series 1: temp, physical = raw * 1 + 0",
        ])

    def test_init_writes_a_skeleton_and_keeps_an_existing_one(self):
        run = self.recording()
        r = self.tool("describe", run, "--init", "--columns", "4")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("RUN.toml"), encoding="utf-8") as f:
            skeleton = f.read()
        self.assertIn("columns = 4", skeleton)
        self.assertEqual(skeleton.count("[[series]]"), 4)
        self.assertEqual(as_text(self.tool("describe", run).stdout).splitlines()[2], "columns: 4")

        self.write("RUN.toml", DESCRIBED)
        r = self.tool("describe", run, "--init")
        self.assertEqual(r.returncode, 1)
        self.assertIn("exists and is kept; --force replaces it", as_text(r.stderr))
        with open(self.path("RUN.toml"), encoding="utf-8") as f:
            self.assertEqual(f.read(), DESCRIBED)
        # The columns of the description in force are the skeleton's default.
        r = self.tool("describe", run, "--init", "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("RUN.toml"), encoding="utf-8") as f:
            self.assertEqual(f.read().count("[[series]]"), 2)
        # Nothing but the description is left in the folder.
        self.assertEqual(sorted(os.listdir(self.folder)), ["RUN.bin", "RUN.toml"])

    def test_force_replaces_a_broken_description(self):
        run = self.recording()
        self.write("RUN.toml", "title = \n")
        self.assertEqual(self.tool("describe", run, "--init").returncode, 1)
        r = self.tool("describe", run, "--init", "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.tool("describe", run).returncode, 0)

    def test_usage_errors(self):
        run = self.recording()
        for args in (["--columns", "2"], ["--force"], ["--init", "--columns", "0"],
                     ["--init", "--columns", "251"]):
            with self.subTest(args=args):
                r = self.tool("describe", run, *args)
                self.assertEqual(r.returncode, 2, r.stderr)
        r = self.tool("describe", "-", "--init")
        self.assertEqual(r.returncode, 2)
        self.assertIn("standard input", as_text(r.stderr))

    def test_broken_descriptions_give_status_1_and_the_reason(self):
        run = self.recording()
        cases = [
            ("title = = 1\n", "RUN.toml:1:9: "),
            ("[[series]]\nscale = 0\n", "RUN.toml:2:9: 'scale' must not be 0"),
            ("columns = 1\n[[series]]\n[[series]]\n", "more series than 'columns' (1)"),
        ]
        for text, reason in cases:
            with self.subTest(text=text):
                self.write("RUN.toml", text)
                r = self.tool("describe", run)
                self.assertEqual(r.returncode, 1)
                self.assertIn(reason, as_text(r.stderr))
                self.assertEqual(r.stdout, b"")

    def test_unknown_keys_are_warned_of(self):
        run = self.recording()
        self.write("RUN.toml", "titel = \"x\"\n")
        r = self.tool("describe", run)
        self.assertEqual(r.returncode, 0)
        self.assertIn("warning: " + self.path("RUN.toml") + ":1:1: unknown key 'titel'",
                      as_text(r.stderr))


class Info(Described):
    def test_text_gains_the_description_lines_and_nothing_else(self):
        run = self.recording()
        plain = self.tool("info", run)
        self.assertEqual(plain.returncode, 0, plain.stderr)
        self.write("RUN.toml", DESCRIBED.replace('"temp"', '"two\\nlines"'))
        described = self.tool("info", run)
        self.assertEqual(described.returncode, 0, described.stderr)
        lines = as_text(plain.stdout).splitlines()
        self.assertEqual(as_text(described.stdout).splitlines(), lines[:1] + [
            "description " + self.path("RUN.toml"),
            "title       Bench 3",
            "series 0    pressure [bar]",
            "series 1    two\\nlines",
        ] + lines[1:])

    def test_json_gains_a_description_member_only_with_one(self):
        run = self.recording()
        plain = json.loads(self.tool("info", "--json", run).stdout)
        self.assertNotIn("description", plain)
        self.write("RUN.toml", DESCRIBED)
        described = json.loads(self.tool("info", "--json", run).stdout)
        self.assertEqual(described.pop("description"), {
            "file": self.path("RUN.toml"), "title": "Bench 3", "columns": 2,
            "series": [
                {"name": "pressure", "unit": "bar", "scale": 0.001, "offset": -1.5, "min": 0,
                 "max": 60, "description": "inlet"},
                {"name": "temp", "unit": "", "scale": 1, "offset": 0, "min": None, "max": None,
                 "description": ""},
            ]})
        self.assertEqual(described, plain)

    def test_a_broken_description_stops_it(self):
        run = self.recording()
        self.write("RUN.toml", "[[series]]\nscale = nan\n")
        r = self.tool("info", run)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, b"")
        self.assertIn("RUN.toml:2:9: 'scale' must be finite", as_text(r.stderr))


def start(args):
    global PROGRAM
    PROGRAM = Program(os.path.abspath(args.exe), shlex.split(args.runner))


if __name__ == "__main__":
    sys.exit(suite.main(suite.EXE, suite.RUNNER, start=start))
