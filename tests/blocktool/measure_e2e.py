#!/usr/bin/env python3
"""End-to-end tests of blocktool's stats, spectrum and find against what this script works out
on its own (tests/support/measure_reference.py: integer sums, numpy's FFT), over the shared
recordings table and random recordings and ranges."""
import csv
import datetime
import io
import json
import os
import random
import re
import shlex
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import measure_reference as ref  # noqa: E402
from programs import Program, as_text  # noqa: E402
from recordings import BASE, decode_all, encode_stamp, recordings  # noqa: E402
import suite  # noqa: E402

PROGRAM = None
EPOCH_2000_US = 946684800 * 10**6


def utc(stamp):
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(microseconds=stamp + EPOCH_2000_US)
    return t.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def steady(rng, blocks, count=250, interval=25000, jitter=0, levels=65536):
    """Random words in blocks of one count and a steady interval (within `jitter` us)."""
    start = BASE * 10**6
    return b"".join(
        encode_stamp(start + i * interval + (rng.randint(-jitter, jitter) if jitter else 0),
                     count, 0, [rng.randrange(levels) for _ in range(250)])
        for i in range(blocks))


def random_range(rng, blocks):
    first = rng.randrange(blocks)
    return first, rng.randrange(first, blocks)


class Measure(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.rng = random.Random(20270102)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, raw):
        path = os.path.join(self.dir.name, name.replace(" ", "_") + ".bin")
        with open(path, "wb") as f:
            f.write(raw)
        return path

    def recordings(self):
        table = dict(recordings())
        table["random full"] = steady(self.rng, 40)
        table["random ragged"] = b"".join(
            encode_stamp(BASE * 10**6 + i * 1000, self.rng.randrange(0, 260), 0,
                         [self.rng.randrange(65536) for _ in range(250)]) for i in range(30))
        return table

    def run_tool(self, *args, stdin=None):
        return PROGRAM.run(*args, stdin=stdin)


class StatsTest(Measure):
    def test_json_against_integer_sums_over_every_recording_and_random_ranges(self):
        for name, raw in self.recordings().items():
            path = self.write(name, raw)
            blocks = len(raw) // 512
            for columns in (1, 3, 7, 250):
                ranges = [(0, None)] + [random_range(self.rng, blocks) for _ in range(3)
                                        if blocks]
                for first, last in ranges:
                    with self.subTest(recording=name, columns=columns, first=first, last=last):
                        args = ["stats", "--json", "--columns", columns, "--first", first]
                        args += ["--last", last] if last is not None else []
                        r = self.run_tool(*args, path)
                        if blocks == 0:
                            self.assertEqual(r.returncode, 1)
                            self.assertIn("holds no blocks", as_text(r.stderr))
                            continue
                        self.assertEqual(r.returncode, 0, r.stderr)
                        got = json.loads(r.stdout)
                        end = blocks - 1 if last is None else last
                        self.assertEqual(
                            {k: got[k] for k in ("file", "first", "last", "columns")},
                            {"file": path, "first": first, "last": end, "columns": columns})
                        ref.assert_stats(self, got["series"], ref.stats(raw, columns, first, end))

    def test_the_text_table_and_standard_input_say_the_same(self):
        raw = steady(self.rng, 12)
        path = self.write("text", raw)
        want = ref.stats(raw, 3, 2, 9)
        text = as_text(self.run_tool("stats", "--first", 2, "--last", 9, path).stdout)
        for entry in want:
            row = next(line.split() for line in text.splitlines() if line.startswith(entry["name"]))
            self.assertEqual([int(row[1]), int(row[2]), int(row[3])],
                             [entry["n"], entry["min"], entry["max"]])
            self.assertAlmostEqual(float(row[4]), entry["mean"], places=5)
        with open(path, "rb") as f:
            piped = self.run_tool("stats", "--json", "--first", 2, "--last", 9, "-", stdin=f)
        ref.assert_stats(self, json.loads(piped.stdout)["series"], want)

    def test_refusals(self):
        path = self.write("four", steady(self.rng, 4))
        cases = [
            (["--first", 4], 1, "first 4 is past the last block, 3"),
            (["--first", 3, "--last", 2], 2, "--first 3 is greater than --last 2"),
            (["--columns", 0], 2, "--columns"),
            ([os.path.join(self.dir.name, "missing.bin")], 1, "cannot open"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = self.run_tool("stats", *(args if "missing" in str(args) else args + [path]))
                self.assertEqual(r.returncode, status)
                self.assertIn(text, as_text(r.stderr))
                self.assertEqual(r.stdout, b"")


class SpectrumTest(Measure):
    def check(self, raw, columns, column, size, first, last, path):
        r = self.run_tool("spectrum", "--columns", columns, "--column", column, "--size", size,
                          "--first", first, "--last", last, path)
        want = ref.spectrum(raw, columns, column, size, first, last)
        if want is None:
            self.assertEqual(r.returncode, 1, r.stdout[:200])
            self.assertTrue(as_text(r.stderr).startswith("blocktool: "), r.stderr)
            self.assertEqual(r.stdout, b"")
            return False
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = list(csv.reader(io.StringIO(as_text(r.stdout))))
        self.assertEqual(rows[0], ["freq_hz", "magnitude"])
        ref.assert_spectrum(self, [float(f) for f, _ in rows[1:]],
                            [float(m) for _, m in rows[1:]], want)
        return True

    def test_against_numpy_over_random_ranges_and_sizes(self):
        computed = 0
        for jitter in (0, 200):
            raw = steady(self.rng, 60, jitter=jitter)
            path = self.write("steady%d" % jitter, raw)
            for _ in range(8):
                columns = self.rng.choice([1, 2, 3, 5])
                column = self.rng.randrange(columns)
                size = self.rng.choice([16, 64, 256, 1024, 4096])
                first, last = random_range(self.rng, 60)
                with self.subTest(jitter=jitter, columns=columns, column=column, size=size,
                                  first=first, last=last):
                    computed += self.check(raw, columns, column, size, first, last, path)
        self.assertGreater(computed, 4)

    def test_the_shared_recordings_give_a_spectrum_or_the_reason(self):
        for name, raw in recordings().items():
            blocks = len(raw) // 512
            if blocks == 0:
                continue
            with self.subTest(recording=name):
                self.check(raw, 1, 0, 16, 0, blocks - 1, self.write(name, raw))

    def test_reasons(self):
        rng = self.rng
        gap = steady(rng, 10)[:5 * 512] + b"".join(
            encode_stamp(BASE * 10**6 + (i + 20) * 25000, 250, 0, [1] * 250)
            for i in range(5, 10))
        back = bytearray(steady(rng, 10))
        back[6 * 512 + 8:6 * 512 + 12] = (0).to_bytes(4, "little")
        count = bytearray(steady(rng, 10))
        count[4 * 512:4 * 512 + 2] = (200).to_bytes(2, "little")
        cases = [
            ("gap", gap, ["--size", 16], "block 5 follows a gap"),
            ("back", bytes(back), ["--size", 16], "block 6 goes back in time"),
            ("count", bytes(count), ["--size", 16], "block 4 holds 200 words"),
            ("few", steady(rng, 3), ["--size", 4096], "fewer than the size 4096"),
            ("size", steady(rng, 3), ["--size", 100], "power of two"),
        ]
        for what, raw, args, reason in cases:
            with self.subTest(what):
                r = self.run_tool("spectrum", "--column", 0, *args, self.write(what, raw))
                self.assertIn(r.returncode, (1, 2))
                self.assertIn(reason, as_text(r.stderr))


class FindTest(Measure):
    def rows(self, r):
        rows = list(csv.reader(io.StringIO(as_text(r.stdout))))
        self.assertEqual(rows[0], ["block", "word", "time", "value"])
        return [tuple(row) for row in rows[1:]]

    def test_crossings_against_a_plain_walk(self):
        for name, raw in self.recordings().items():
            path = self.write(name, raw)
            blocks = len(raw) // 512
            if blocks == 0:
                continue
            values = [w for b in decode_all(raw) for w in b[4]]
            for columns in (1, 3):
                column = self.rng.randrange(columns)
                for above in (True, False):
                    level = self.rng.choice(values) + self.rng.choice([0, 0.5, -0.5])
                    first, last = random_range(self.rng, blocks)
                    with self.subTest(recording=name, columns=columns, above=above,
                                      level=level, first=first, last=last):
                        r = self.run_tool("find", "--columns", columns, "--column", column,
                                          "--above" if above else "--below", level,
                                          "--first", first, "--last", last, path)
                        want = [(str(b), str(w), utc(t), str(v)) for b, w, t, v in
                                ref.crossings(raw, columns, column, above, level, first, last)]
                        self.assertEqual(r.returncode, 0 if want else 1, r.stderr)
                        self.assertEqual(self.rows(r), want)

    def test_limit_and_standard_input(self):
        raw = steady(self.rng, 20, levels=4)
        path = self.write("levels", raw)
        want = [(str(b), str(w), utc(t), str(v))
                for b, w, t, v in ref.crossings(raw, 3, 2, True, 1.5, 0, 19)]
        self.assertGreater(len(want), 10)
        r = self.run_tool("find", "--column", 2, "--above", 1.5, "--limit", 10, path)
        self.assertEqual(self.rows(r), want[:10])
        with open(path, "rb") as f:
            piped = self.run_tool("find", "--column", 2, "--above", "1.5", "-", stdin=f)
        self.assertEqual(self.rows(piped), want)

    def test_statuses(self):
        path = self.write("flat", steady(self.rng, 3, levels=1))
        cases = [
            (["--column", 0, "--above", 0], 1, ""),
            (["--column", 0, "--above", 1, "--below", 1], 2, "excludes"),
            (["--column", 0], 2, "--above or --below is required"),
            (["--above", 1], 2, "--column is required"),
            (["--column", 3, "--above", 1], 2, "--column 3 is not one of the 3 series"),
            (["--column", 0, "--above", "x"], 2, "expects a number"),
            (["--column", 0, "--above", "nan"], 2, "expects a number"),
            (["--column", 0, "--above", 1, "--first", 9], 2, "past the last block"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = self.run_tool("find", *args, path)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, as_text(r.stderr))
        r = self.run_tool("find", "--column", 0, "--above", 0,
                          os.path.join(self.dir.name, "missing.bin"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("cannot open", as_text(r.stderr))


def histogram_rows(text):
    rows = list(csv.reader(io.StringIO(text)))
    if rows[0] != ["lo", "hi", "count"]:
        raise AssertionError(rows[0])
    return ([float(r[0]) for r in rows[1:]], [float(r[1]) for r in rows[1:]],
            [int(r[2]) for r in rows[1:]])


class HistogramTest(Measure):
    def check(self, path, raw, columns, column, first, last, bins, value_range):
        args = ["histogram", path, "--columns", columns, "--column", column, "--first", first]
        args += [] if last is None else ["--last", last]
        args += [] if bins is None else ["--bins", bins]
        args += [] if value_range is None else ["--range", "%r..%r" % value_range]
        r = self.run_tool(*args)
        self.assertEqual(r.returncode, 0, r.stderr)
        want = ref.histogram(raw, columns, column, first,
                             (len(raw) // 512 - 1) if last is None else last,
                             10 if bins is None else bins, value_range)
        # The edges exactly: the CSV's shortest texts read back as the very doubles.
        self.assertEqual(histogram_rows(as_text(r.stdout)), want)

    def test_against_numpy_over_a_table_of_cases(self):
        ramp = b"".join(encode_stamp(BASE * 10**6 + i * 1000, 250, 0,
                                     [(i * 250 + w) % 1000 for w in range(250)])
                        for i in range(8))
        constant = b"".join(encode_stamp(BASE * 10**6 + i * 1000, 250, 0, [777] * 250)
                            for i in range(3))
        one = encode_stamp(BASE * 10**6, 1, 0, [65535])
        wide = steady(self.rng, 20)
        narrow = steady(self.rng, 20, levels=7)
        cases = [
            # (name, raw, columns, column, first, last, bins, range)
            ("ramp, default bins", ramp, 1, 0, 0, None, None, None),
            ("ramp, 3 bins: edges of thirds", ramp, 1, 0, 0, None, 3, None),
            ("ramp, 7 bins of 2 columns", ramp, 2, 1, 0, None, 7, None),
            ("ramp, one bin", ramp, 1, 0, 0, None, 1, None),
            ("ramp, a range that leaves values out", ramp, 1, 0, 0, None, 6, (100.5, 250.25)),
            ("ramp, a range past the values", ramp, 1, 0, 0, None, 4, (-3.0, 2000.0)),
            ("ramp, a range below every value", ramp, 1, 0, 2, 5, 4, (-30.0, -1.0)),
            ("ramp, an empty range", ramp, 1, 0, 0, None, 3, (5.0, 5.0)),
            ("a constant series", constant, 3, 2, 0, None, 4, None),
            ("a constant series, one bin", constant, 3, 2, 0, None, 1, None),
            ("one sample", one, 1, 0, 0, None, 5, None),
            ("a series without samples", one, 3, 2, 0, None, 2, None),
            ("random, many bins", wide, 3, 1, 0, None, 1000, None),
            ("random, more bins than values", wide, 1, 0, 4, 9, 70000, None),
            ("random, a range", wide, 5, 4, 0, None, 13, (1000.1, 60000.9)),
            ("seven values, 10 bins", narrow, 2, 0, 0, None, None, None),
            ("seven values, 3 bins, a range in thirds", narrow, 2, 1, 0, None, 3, (0.0, 0.3)),
        ]
        for name, raw, columns, column, first, last, bins, value_range in cases:
            with self.subTest(case=name):
                self.check(self.write(name, raw), raw, columns, column, first, last, bins,
                           value_range)

    def test_against_numpy_over_every_recording_and_random_ranges(self):
        for name, raw in self.recordings().items():
            blocks = len(raw) // 512
            if blocks == 0:
                continue
            path = self.write(name, raw)
            for columns in (1, 3, 250):
                first, last = random_range(self.rng, blocks)
                column = self.rng.randrange(columns)
                with self.subTest(recording=name, columns=columns, first=first, last=last):
                    self.check(path, raw, columns, column, first, last,
                               self.rng.randrange(1, 40), None)

    def test_standard_input_says_the_same(self):
        raw = steady(self.rng, 10)
        path = self.write("stdin", raw)
        args = ["--column", 1, "--bins", 9, "--first", 2]
        from_file = self.run_tool("histogram", path, *args)
        r = self.run_tool("histogram", "-", *args, stdin=raw)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, from_file.stdout)

    def test_statuses(self):
        path = self.write("short", steady(self.rng, 3))
        cases = [
            (["--column", 3], 2, "not one of the 3 series"),
            ([], 2, "--column is required"),
            (["--column", 0, "--bins", 0], 2, "--bins"),
            (["--column", 0, "--bins", 1000001], 2, "--bins"),
            (["--column", 0, "--range", "5..1"], 2, "greater than"),
            (["--column", 0, "--range", "1..x"], 2, "LO..HI"),
            (["--column", 0, "--range", "0..inf"], 2, "LO..HI"),
            (["--column", 0, "--range", "-1e308..1e308"], 2, "wider than a double"),
            (["--column", 0, "--first", 2, "--last", 1], 2, "greater than --last"),
            (["--column", 0, "--first", 3], 1, "past the last block"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = self.run_tool("histogram", path, *args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, as_text(r.stderr))
                self.assertEqual(r.stdout, b"")
        r = self.run_tool("histogram", "--column", 0, os.path.join(self.dir.name, "missing.bin"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot open", as_text(r.stderr))


def svg_cells(svg):
    """The cells the xy picture fills, as {(column, row from the lowest y)}, and the grid's
    height from its title's count."""
    cells = set()
    for d in re.findall(r'<path fill="#[0-9A-F]{6}" d="([^"]*)"', svg):
        for c, top, n in re.findall(r"M(\d+) (\d+)h(\d+)v1h-\d+z", d):
            cells.update((int(c) + i, int(top)) for i in range(int(n)))
    return cells


class XyTest(Measure):
    def test_the_cells_drawn_are_numpys_nonzero_cells(self):
        raw = b"".join(encode_stamp(BASE * 10**6 + i * 1000, self.rng.randrange(0, 260), 0,
                                    [self.rng.randrange(3000) for _ in range(250)])
                       for i in range(30))
        path = self.write("xy", raw)
        cases = [(3, 0, 1, 0, 29, 16, 9), (4, 3, 1, 5, 20, 40, 40), (2, 1, 1, 0, 29, 1, 1),
                 (250, 249, 0, 0, 29, 7, 3), (5, 2, 4, 11, 11, 128, 128)]
        for columns, x, y, first, last, width, height in cases:
            with self.subTest(case=(columns, x, y, first, last, width, height)):
                svg = os.path.join(self.dir.name, "xy.svg")
                r = self.run_tool("xy", path, "--columns", columns, "--x", x, "--y", y,
                                  "--first", first, "--last", last, "--width", width,
                                  "--height", height, "-o", svg)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(svg, encoding="utf-8") as f:
                    text = f.read()
                _, _, counts, n = ref.xy(raw, columns, x, y, first, last, width, height)
                self.assertIn(", %d samples," % n, text)
                want = {(c, height - 1 - row) for row in range(height) for c in range(width)
                        if counts[row][c]}
                self.assertEqual(svg_cells(text), want)

    def test_standard_input_and_statuses(self):
        raw = steady(self.rng, 4)
        path = self.write("xy", raw)
        out = os.path.join(self.dir.name, "out.svg")
        r = self.run_tool("xy", "-", "--x", 0, "--y", 2, "-o", "-", stdin=raw)
        self.assertEqual(r.returncode, 0, r.stderr)
        from_file = self.run_tool("xy", path, "--x", 0, "--y", 2, "-o", "-")
        # The same picture below the titles, which name the input.
        self.assertEqual(r.stdout.split(b"<g transform")[1:],
                         from_file.stdout.split(b"<g transform")[1:])
        cases = [
            (["--x", 0, "--y", 3, "-o", out], 2, "--y: column 3"),
            (["--x", 0, "--y", 1], 2, "--output is required"),
            (["--x", 0, "--y", 1, "--width", 0, "-o", out], 2, "--width"),
            (["--x", 0, "--y", 1, "--height", 2049, "-o", out], 2, "--height"),
            (["--x", 0, "--y", 1, "--first", 4, "-o", out], 1, "past the last block"),
            (["--x", 0, "--y", 1, "-o", path], 1, "is the input"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                r = self.run_tool("xy", path, *args)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(text, as_text(r.stderr))
                self.assertFalse(os.path.exists(out))


def start(args):
    global PROGRAM
    PROGRAM = Program(os.path.abspath(args.exe), shlex.split(args.runner))


if __name__ == "__main__":
    sys.exit(suite.main(suite.EXE, suite.RUNNER, start=start))
