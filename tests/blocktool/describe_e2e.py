#!/usr/bin/env python3
"""End-to-end tests of the recordings' descriptions (RUN.toml, blockdump.toml) as blocktool uses
them: describe and describe --init, info's names and units, csv's physical values and --raw, the
description's columns as the default of --columns, and a broken description's status 1."""
import csv
import io
import json
import os
import shlex
import sys
import tempfile
import tomllib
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
            "series 0: pressure [bar], physical = raw * 0.001 - 1.5, shown from 0 to 60: inlet",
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


def rows(data):
    """CSV output as a list of rows, records ended in CR LF."""
    return list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))


class Csv(Described):
    WORDS = (1000, 2, 3000, 4, 65535, 0, 777)

    def test_names_units_and_physical_values(self):
        run = self.recording(words=self.WORDS)
        self.write("RUN.toml", DESCRIBED)
        r = self.tool("csv", run)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        table = rows(r.stdout)
        self.assertEqual(table[0], ["block", "time", "index", "pressure [bar]", "temp"])
        self.assertTrue(r.stdout.startswith(b"block,time,index,pressure [bar],temp\r\n"))
        pressure = [row[3] for row in table[1:]]
        temp = [row[4] for row in table[1:]]
        raws = self.WORDS[0::2] * 2
        self.assertEqual(len(pressure), len(raws))
        for text, raw in zip(pressure, raws):
            value = raw * 0.001 - 1.5
            # The same double, and no longer than the shortest text Python knows for it.
            self.assertEqual(float(text), value, text)
            self.assertLessEqual(len(text), len(repr(value)), text)
        # A series with neither scale nor offset keeps the counts' text.
        self.assertEqual(temp, ["2", "4", "0", ""] * 2)

    def test_shortest_texts_against_a_table(self):
        run = self.recording(words=(0, 1, 3, 10, 65535))
        cases = [
            ("scale = 0.1", ["0", "0.1", "0.30000000000000004", "1", "6553.5"]),
            ("scale = -2\noffset = 0.5", ["0.5", "-1.5", "-5.5", "-19.5", "-131069.5"]),
            ("scale = 1e-300", ["0", "1e-300", "3e-300", "1e-299", "6.5535e-296"]),
            ("scale = 1e300", ["0", "1e+300", "3e+300", "1e+301", "6.553500000000001e+304"]),
            ("offset = -32768", ["-32768", "-32767", "-32765", "-32758", "32767"]),
        ]
        for calibration, want in cases:
            with self.subTest(calibration=calibration):
                self.write("RUN.toml", "columns = 1\n[[series]]\nname = \"s\"\n" + calibration +
                           "\n")
                r = self.tool("csv", run, "--last", "0")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([row[3] for row in rows(r.stdout)[1:]], want)

    def test_many_calibrations_past_those_kept_in_memory(self):
        # More calibrations than csv keeps texts of, every value met twice.
        series = 40
        words = [(7919 * i) % 65536 for i in range(series * 6)]
        run = self.recording(words=tuple(words), blocks=2)
        text = f"columns = {series}\n"
        for k in range(series):
            text += f"[[series]]\nname = \"s{k}\"\nscale = {0.1 * (k + 1)!r}\noffset = {-k}\n"
        self.write("RUN.toml", text)
        r = self.tool("csv", run)
        self.assertEqual(r.returncode, 0, r.stderr)
        table = rows(r.stdout)
        self.assertEqual(len(table), 1 + 2 * 6)
        for n, row in enumerate(table[1:]):
            for k in range(series):
                raw = words[(n % 6) * series + k]
                value = raw * (0.1 * (k + 1)) + -k
                self.assertEqual(float(row[3 + k]), value, (n, k))
                self.assertLessEqual(len(row[3 + k]), len(repr(value)), (n, k))

    def test_names_are_quoted_as_csv_must(self):
        run = self.recording()
        cases = [
            ("a,b", "V", '"a,b [V]"'),
            ('say "hi"', "", '"say ""hi"""'),
            ("two\nlines", "", '"two\nlines"'),
            ("cr\rhere", "", '"cr\rhere"'),
            ("plain", "m/s", "plain [m/s]"),
        ]
        for name, unit, field in cases:
            with self.subTest(name=name):
                quoted = json.dumps(name)
                self.write("RUN.toml", f"columns = 1\n[[series]]\nname = {quoted}\n"
                           f"unit = {json.dumps(unit)}\n")
                r = self.tool("csv", run)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(b"block,time,index," + field.encode() +
                                                    b"\r\n"), r.stdout[:60])
                label = name + (f" [{unit}]" if unit else "")
                self.assertEqual(rows(r.stdout)[0], ["block", "time", "index", label])

    def test_raw_and_no_description_are_todays_bytes(self):
        run = self.recording(words=self.WORDS)
        before = self.tool("csv", run)
        self.assertEqual(before.returncode, 0)
        self.assertTrue(before.stdout.startswith(b"block,time,index,v0,v1,v2\r\n"))
        # Another recording's description is none of this one's.
        self.write("OTHER.toml", DESCRIBED)
        self.assertEqual(self.tool("csv", run).stdout, before.stdout)
        self.write("RUN.toml", DESCRIBED)
        self.assertNotEqual(self.tool("csv", run).stdout, before.stdout)
        raw = self.tool("csv", run, "--raw")
        self.assertEqual(raw.returncode, 0, raw.stderr)
        self.assertEqual(raw.stdout, before.stdout)
        self.assertEqual(raw.stderr, b"")
        # --raw reads no description, not even a broken one.
        self.write("RUN.toml", "title = = \n")
        raw = self.tool("csv", run, "--raw")
        self.assertEqual((raw.returncode, raw.stdout, raw.stderr), (0, before.stdout, b""))

    def test_a_broken_description_stops_csv(self):
        run = self.recording()
        cases = [
            ("title = = \n", "RUN.toml:1:9: "),
            ("[[series]]\nscale = inf\n", "RUN.toml:2:9: 'scale' must be finite"),
            ("[[series]]\nname = 'a'\n[[series]]\nname = 'a'\n", "has the name of series 0"),
            ("title = 'caf\xe9'\n", "RUN.toml:1:"),
        ]
        for text, reason in cases:
            with self.subTest(text=text):
                with open(self.path("RUN.toml"), "wb") as f:
                    f.write(text.encode("latin-1"))
                r = self.tool("csv", run)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertIn(reason, as_text(r.stderr))
        os.remove(self.path("RUN.toml"))
        os.mkdir(self.path("RUN.toml"))
        r = self.tool("csv", run)
        self.assertEqual(r.returncode, 1)
        self.assertIn("RUN.toml: not a regular file (a folder)", as_text(r.stderr))
        # A FIFO where the file should be, on a system that has them (not a Windows program under
        # Wine, which sees a host's FIFO as an empty file).
        if hasattr(os, "mkfifo") and not RUNNER:
            os.rmdir(self.path("RUN.toml"))
            os.mkfifo(self.path("RUN.toml"))
            r = self.tool("csv", run)
            self.assertEqual(r.returncode, 1)
            self.assertIn("RUN.toml: not a regular file", as_text(r.stderr))


class Columns(Described):
    def test_the_descriptions_columns_are_every_subcommands_default(self):
        run = self.recording(words=tuple(range(12)))
        self.write("RUN.toml", "columns = 4\n")
        self.assertEqual(rows(self.tool("csv", run).stdout)[0],
                         ["block", "time", "index", "v0", "v1", "v2", "v3"])
        stats = json.loads(self.tool("stats", "--json", run).stdout)
        self.assertEqual((stats["columns"], len(stats["series"])), (4, 4))
        # Series 3 exists only with the description's 4 columns, not the default 3.
        r = self.tool("find", run, "--column", "3", "--below", "5")
        self.assertEqual(r.returncode, 0, r.stderr)
        r = self.tool("spectrum", run, "--column", "3", "--size", "16")
        self.assertNotIn(b"--column", r.stderr)
        self.assertEqual(self.tool("plot", run, "-o", self.path("p.svg")).returncode, 0)

    def test_the_option_wins_with_a_note(self):
        run = self.recording(words=tuple(range(12)))
        self.write("RUN.toml", "columns = 4\n")
        for sub, extra in (("csv", []), ("stats", [])):
            with self.subTest(sub=sub):
                r = self.tool(sub, run, "--columns", "2", *extra)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(as_text(r.stderr),
                                 "blocktool: note: --columns 2, not the 4 columns of " +
                                 self.path("RUN.toml") + "\n")
        self.assertEqual(rows(self.tool("csv", run, "--columns", "2").stdout)[0][3:],
                         ["v0", "v1"])
        # The same number as the description's: no note.
        self.assertEqual(self.tool("csv", run, "--columns", "4").stderr, b"")

    def test_a_broken_description_stops_the_measurements(self):
        run = self.recording()
        self.write("RUN.toml", "columns = 0\n")
        for args, status in ((["stats"], 1), (["plot", "-o", self.path("p.svg")], 1),
                             (["find", "--column", "0", "--above", "0"], 2),
                             (["spectrum", "--column", "0"], 1)):
            with self.subTest(args=args):
                r = self.tool(*args, run)
                self.assertEqual(r.returncode, status)
                self.assertIn("'columns' must be a whole number from 1 to 250", as_text(r.stderr))
        self.assertFalse(os.path.exists(self.path("p.svg")))


class Blockgen(Described):
    def gen(self, *args):
        return BLOCKGEN.run(*args)

    def test_describe_writes_what_blocktool_reads(self):
        run = self.path("RUN.bin")
        r = self.gen(run, "--blocks", "400", "--channels", "5", "--describe")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path("RUN.toml"), "rb") as f:
            description = tomllib.load(f)
        self.assertEqual(description["columns"], 5)
        r = self.tool("describe", run)
        self.assertEqual((r.returncode, r.stderr), (0, b""))
        table = rows(self.tool("csv", run).stdout)
        self.assertEqual(table[0][3:], ["ch0 [V]", "ch1 [degC]", "ch2 [V]", "ch3 [degC]",
                                        "ch4 [V]"])
        # --raw reads no description: its columns come from the command line.
        raw = rows(self.tool("csv", run, "--raw", "--columns", "5").stdout)
        for k, series in enumerate(description["series"]):
            with self.subTest(series=k):
                values = [float(row[3 + k]) for row in table[1:] if row[3 + k]]
                counts = [int(row[3 + k]) for row in raw[1:] if row[3 + k]]
                self.assertEqual(values, [c * series["scale"] + series["offset"] for c in counts])
                # The display range holds every value, and the values reach across it.
                self.assertGreaterEqual(min(values), series["min"] - 1e-9)
                self.assertLessEqual(max(values), series["max"] + 1e-9)
                self.assertGreater(max(values) - min(values),
                                   0.5 * (series["max"] - series["min"]))

    def test_describe_keeps_an_existing_description(self):
        self.write("RUN.toml", DESCRIBED)
        r = self.gen(self.path("RUN.bin"), "--channels", "2", "--describe")
        self.assertEqual(r.returncode, 1)
        self.assertIn("already exists; --force replaces it", as_text(r.stderr))
        self.assertEqual(sorted(os.listdir(self.folder)), ["RUN.toml"])
        r = self.gen(self.path("RUN.bin"), "--channels", "2", "--describe", "--force")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b'name = "ch1"', open(self.path("RUN.toml"), "rb").read())

    def test_describe_usage_errors(self):
        for args, text in (([self.path("A.bin"), "--describe"], "needs --channels"),
                           (["-", "--channels", "2", "--describe"], "standard output")):
            with self.subTest(args=args):
                r = self.gen(*args)
                self.assertEqual(r.returncode, 2)
                self.assertIn(text, as_text(r.stderr))
        self.assertEqual(os.listdir(self.folder), [])


BLOCKGEN = None
RUNNER = []  # the command that runs the programs (Wine for a cross build)


def start(args):
    global PROGRAM, BLOCKGEN, RUNNER
    RUNNER = shlex.split(args.runner)
    PROGRAM = Program(os.path.abspath(args.exe), shlex.split(args.runner))
    BLOCKGEN = Program(os.path.abspath(args.blockgen), shlex.split(args.runner))


if __name__ == "__main__":
    sys.exit(suite.main(suite.EXE, suite.RUNNER,
                        suite.option("--blockgen", required=True, help="blockgen, to describe"),
                        start=start))
