#!/usr/bin/python3
"""Recording.stats(), .spectrum(), .find(), .histogram() and .xy() against blocktool's stats,
spectrum, find and histogram and against this suite's own reference (integer sums, numpy's FFT,
numpy's histogram and histogram2d), on the shared recordings and random ones.

Run with the build's package folder on PYTHONPATH:
    measure_test.py --blocktool build/ci/src/blocktool/blocktool
"""
import csv
import io
import json
import math
import os
import random
import struct
import sys
import tempfile
import unittest
from fractions import Fraction

import numpy

import blockdump

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import measure_reference as ref  # noqa: E402
from programs import Program  # noqa: E402
from recordings import BASE, encode_stamp, recordings  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None
# What computes the spectrum: KissFFT, as blocktool's does, or numpy's (a pip build without
# KissFFT's sources).
try:
    from blockdump import _wheel
    FFT = getattr(_wheel, "FFT", "KissFFT")
except ImportError:
    FFT = "KissFFT"


def steady(rng, blocks, levels=65536):
    return b"".join(encode_stamp(BASE * 10**6 + i * 25000, 250, 0,
                                 [rng.randrange(levels) for _ in range(250)])
                    for i in range(blocks))


class MeasureTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.rng = random.Random(3)

    def tearDown(self):
        self.dir.cleanup()

    def file(self, name, raw):
        path = os.path.join(self.dir.name, name.replace(" ", "_") + ".bin")
        with open(path, "wb") as f:
            f.write(raw)
        return path

    def tool(self, *args):
        return Program(BLOCKTOOL).run(*args)

    def test_stats_is_blocktools_object_and_exact(self):
        table = dict(recordings())
        table["random"] = steady(self.rng, 30)
        for name, raw in table.items():
            blocks = len(raw) // 512
            if blocks == 0:
                with self.assertRaisesRegex(IndexError, "empty"):
                    blockdump.Recording(raw).stats()
                continue
            path = self.file(name, raw)
            rec = blockdump.Recording(path)
            for columns in (1, 3, 250):
                first = self.rng.randrange(blocks)
                last = self.rng.randrange(first, blocks)
                with self.subTest(recording=name, columns=columns, first=first, last=last):
                    got = rec.stats(columns=columns, first=first, last=last)
                    cli = self.tool("stats", "--json", "--columns", columns, "--first", first,
                                    "--last", last, path)
                    self.assertEqual(got, json.loads(cli.stdout))
                    ref.assert_stats(self, got["series"], ref.stats(raw, columns, first, last))
                    # bytes, not a file: the same numbers
                    self.assertEqual(blockdump.Recording(raw, name=path).stats(columns, first,
                                                                               last), got)

    def test_stats_are_the_nearest_doubles(self):
        """mean, std and rms equal the double nearest to the exact value (ties to even), checked
        against the exact rationals: the smallest case seen one ulp off first, then series of
        every kind (a narrow spread on large values, constant, the full range, one sample)."""
        def exact(series):
            n = len(series)
            total, squares = sum(series), sum(v * v for v in series)
            return (Fraction(total, n), Fraction(n * squares - total * total, n * n),
                    Fraction(squares, n))

        def assert_nearest(got, value, root):
            if value == 0:
                self.assertEqual(got, 0.0)
                return
            at = Fraction(got)
            square = (lambda f: f * f) if root else (lambda f: f)
            up = (at + Fraction(math.nextafter(got, math.inf))) / 2
            down = (at + Fraction(math.nextafter(got, 0.0))) / 2
            odd = struct.unpack("<q", struct.pack("<d", got))[0] & 1
            # Inside the interval that rounds to `got`; on its edge only when got is even.
            self.assertTrue(square(down) < value or (square(down) == value and not odd))
            self.assertTrue(value < square(up) or (value == square(up) and not odd))

        cases = [[24479, 5895, 7253]]
        for _ in range(120):
            kind = self.rng.randrange(4)
            n = self.rng.choice([1, 2, 3, 7, 250, 1000])
            if kind == 0:
                base = self.rng.randrange(60000, 65530)
                cases.append([base + self.rng.randrange(3) for _ in range(n)])
            elif kind == 1:
                cases.append([self.rng.randrange(65536)] * n)
            elif kind == 2:
                cases.append([self.rng.choice([0, 65535]) for _ in range(n)])
            else:
                cases.append([self.rng.randrange(65536) for _ in range(n)])
        for series in cases:
            # One series at --columns 1, in blocks of 250 words and a last short one.
            raw = b"".join(encode_stamp(BASE * 10**6 + i * 25000, len(series[i:i + 250]), 0,
                                        series[i:i + 250] + [0] * (250 - len(series[i:i + 250])))
                           for i in range(0, len(series), 250))
            got = blockdump.Recording(raw).stats(columns=1)["series"][0]
            mean, variance, mean_square = exact(series)
            with self.subTest(series=series[:5], n=len(series)):
                assert_nearest(got["mean"], mean, False)
                assert_nearest(got["std"], variance, True)
                assert_nearest(got["rms"], mean_square, True)
        self.assertEqual(blockdump.Recording(raw).stats(columns=1)["series"][0]["n"], len(series))
        first = cases[0]
        raw = encode_stamp(BASE * 10**6, 3, 0, first + [0] * 247)
        self.assertEqual(blockdump.Recording(raw).stats(columns=1)["series"][0]["std"],
                         8458.68584487107)

    def test_spectrum_against_numpy_and_blocktool(self):
        raw = steady(self.rng, 50)
        path = self.file("steady", raw)
        rec = blockdump.Recording(path)
        for columns, column, size, first, last in [(1, 0, 1024, 0, 49), (3, 2, 64, 5, 20),
                                                   (2, 1, 16, 7, 7), (5, 4, 256, 0, 30)]:
            with self.subTest(columns=columns, column=column, size=size, first=first):
                got = rec.spectrum(column, size=size, first=first, last=last, columns=columns)
                want = ref.spectrum(raw, columns, column, size, first, last)
                self.assertEqual((got["rate_hz"], got["segments"]), want[:2])
                ref.assert_spectrum(self, got["freq_hz"], got["magnitude"], want)
                cli = self.tool("spectrum", "--columns", columns, "--column", column, "--size",
                                size, "--first", first, "--last", last, path)
                rows = list(csv.reader(io.StringIO(cli.stdout.decode())))[1:]
                if FFT == "KissFFT":
                    self.assertEqual([float(m) for _, m in rows], list(got["magnitude"]))
                else:  # numpy's transform, as the pip build may have it: the last digits differ
                    self.assertEqual([float(f) for f, _ in rows], list(got["freq_hz"]))
                    ref.assert_spectrum(self, got["freq_hz"], got["magnitude"],
                                        (got["rate_hz"], got["segments"], got["freq_hz"],
                                         numpy.array([float(m) for _, m in rows])))

    def test_spectrum_reasons_and_refusals(self):
        rec = blockdump.Recording(steady(self.rng, 3))
        with self.assertRaisesRegex(ValueError, "fewer than the size 1024"):
            rec.spectrum(0)
        gap = blockdump.Recording(recordings()["gap"])
        with self.assertRaisesRegex(ValueError, "follows a gap"):
            gap.spectrum(0, size=16, columns=1)
        for kwargs, error in [({"size": 100}, ValueError), ({"size": 8}, ValueError),
                              ({"column": 3}, ValueError), ({"column": 1.0}, TypeError),
                              ({"last": 3}, IndexError)]:
            with self.subTest(kwargs):
                args = {"column": 0}
                args.update(kwargs)
                with self.assertRaises(error):
                    rec.spectrum(**args)

    def test_spectrum_of_one_block_refuses_a_gap_after_it(self):
        """A range of one block takes the interval to the next one, by the rules the range's
        own intervals follow, against the recording's median: a gap after it (as info calls
        it), a step back or an interval 1 % off is no constant rate, in Python and blocktool."""
        def stamps_of(intervals):
            at = [BASE * 10**6]
            for v in intervals:
                at.append(at[-1] + v)
            return at

        cases = [("steady", [25000] * 6, None), ("gap after", [25000, 25000, 1025000, 25000,
                                                              25000, 25000], "gap"),
                 ("backward after", [25000, 25000, -3, 25000, 25000, 25000], "back in time"),
                 ("off after", [25000, 25000, 25500, 25000, 25000, 25000], "1 %")]
        for name, intervals, reason in cases:
            raw = b"".join(encode_stamp(s, 250, 0, [self.rng.randrange(4096) for _ in range(250)])
                           for s in stamps_of(intervals))
            path = self.file(name, raw)
            rec = blockdump.Recording(path)
            self.assertEqual(rec.info()["interval_us"]["median"], 25000)
            want = ref.spectrum(raw, 1, 0, 16, 2, 2)
            cli = self.tool("spectrum", "--column", 0, "--columns", 1, "--size", 16,
                            "--first", 2, "--last", 2, path)
            with self.subTest(name):
                if reason is None:
                    got = rec.spectrum(0, size=16, first=2, last=2, columns=1)
                    self.assertEqual(got["rate_hz"], 250 * 1e6 / 25000)
                    ref.assert_spectrum(self, got["freq_hz"], got["magnitude"], want)
                    self.assertEqual(cli.returncode, 0)
                else:
                    self.assertIsNone(want)
                    with self.assertRaisesRegex(ValueError, reason):
                        rec.spectrum(0, size=16, first=2, last=2, columns=1)
                    self.assertEqual(cli.returncode, 1)
                    self.assertIn(reason, cli.stderr.decode())
                    if name == "gap after":
                        self.assertIn(1, [g["block"] - 2 for g in rec.info()["gaps"]["list"]])

    def test_find_is_blocktools_rows(self):
        table = dict(recordings())
        table["levels"] = steady(self.rng, 20, levels=5)
        for name, raw in table.items():
            if len(raw) < 512:
                continue
            path = self.file(name, raw)
            rec = blockdump.Recording(path)
            for above, level in [(True, 2.5), (False, 2), (True, 65000)]:
                with self.subTest(recording=name, above=above, level=level):
                    kwargs = {"above": level} if above else {"below": level}
                    got = rec.find(1, first=0, **kwargs)
                    want = ref.crossings(raw, 3, 1, above, level, 0, len(raw) // 512 - 1)
                    rows = list(zip(got["block"].tolist(), got["word"].tolist(),
                                    (got["time_us"] - blockdump._core.UNIX_OFFSET_US).tolist(),
                                    got["value"].tolist()))
                    self.assertEqual(rows, want)
                    self.assertEqual(got["value"].dtype, numpy.uint16)
                    cli = self.tool("find", "--column", 1, "--above" if above else "--below",
                                    level, path)
                    listed = list(csv.reader(io.StringIO(cli.stdout.decode())))[1:]
                    self.assertEqual([(int(b), int(w), int(v)) for b, w, _, v in listed],
                                     [(b, w, v) for b, w, _, v in rows])

    def test_find_over_ranges_columns_and_levels(self):
        """Every series layout and range, levels on and between the samples and past both ends,
        against the reference's crossings and times (gaps and short blocks included)."""
        table = dict(recordings())
        table["levels"] = steady(self.rng, 40, levels=7)
        table["wide"] = steady(self.rng, 9)
        levels = [(True, 3), (True, 3.5), (False, 3), (False, 2.5), (True, -1), (True, -0.5),
                  (False, 0), (False, 0.5), (True, 65534.5), (True, 65535), (False, 65536),
                  (True, 30000), (False, 30000.25)]
        for name, raw in table.items():
            blocks = len(raw) // 512
            if blocks == 0:
                continue
            rec = blockdump.Recording(raw)
            for columns in (1, 3, 7, 250):
                column = self.rng.randrange(columns)
                first = self.rng.randrange(blocks)
                last = self.rng.randrange(first, blocks)
                for above, level in levels:
                    with self.subTest(recording=name, columns=columns, column=column,
                                      first=first, last=last, above=above, level=level):
                        kwargs = {"above": level} if above else {"below": level}
                        got = rec.find(column, first=first, last=last, columns=columns, **kwargs)
                        want = ref.crossings(raw, columns, column, above, level, first, last)
                        rows = list(zip(got["block"].tolist(), got["word"].tolist(),
                                        (got["time_us"] - blockdump._core.UNIX_OFFSET_US).tolist(),
                                        got["value"].tolist()))
                        self.assertEqual(rows, want)
                        for key in ("block", "word", "time_us"):
                            self.assertEqual(got[key].dtype, numpy.int64)

    def test_empty_recording_raises_index_error_naming_it_empty(self):
        path = self.file("nothing", b"")
        for rec, named in [(blockdump.Recording(path), repr(path)),
                           (blockdump.Recording(b""), None),
                           (blockdump.Recording(b"x" * 100, name="short.bin"), "'short.bin'")]:
            calls = [("stats", lambda **k: rec.stats(**k)),
                     ("spectrum", lambda **k: rec.spectrum(0, size=16, **k)),
                     ("find", lambda **k: rec.find(0, above=1, **k)),
                     ("samples", lambda **k: rec.samples(**k)),
                     ("to_pandas", lambda **k: rec.to_pandas(**k))]
            for name, call in calls:
                ranges = [{"first": 1}, {"last": 0}, {"first": 0, "last": 3}]
                if name in ("stats", "spectrum", "find"):
                    ranges.insert(0, {})
                for kwargs in ranges:
                    with self.subTest(recording=named, call=name, **kwargs):
                        with self.assertRaises(IndexError) as caught:
                            call(**kwargs)
                        message = str(caught.exception)
                        self.assertIn("empty", message)
                        self.assertNotIn("-1", message)
                        if named:
                            self.assertIn(named, message)
            self.assertEqual(len(rec.samples()[1]), 0)

    def test_find_over_a_long_range_is_the_plain_search(self):
        """A range long enough to be searched in pieces at once: the crossings at the pieces'
        edges, blocks without the series' samples, gaps and steps back in time, against numpy
        over the same samples."""
        n, columns = 140_000, 3
        gen = numpy.random.default_rng(7)
        dtype = numpy.dtype([("count", "<u2"), ("overrun", "<u2"), ("seconds", "<i4"),
                             ("micros", "<i4"), ("words", ">u2", (250,))])
        blocks = numpy.zeros(n, dtype)
        counts = numpy.full(n, 250)
        odd = gen.random(n)
        counts[odd < 0.02] = 0
        counts[(odd >= 0.02) & (odd < 0.04)] = 100
        counts[(odd >= 0.04) & (odd < 0.045)] = 400  # counts as 250
        blocks["count"] = counts
        steps = numpy.where(gen.random(n) < 0.001, 900_000, 25_000)
        steps[gen.random(n) < 0.0005] = -4000
        stamps = BASE * 10**6 + numpy.cumsum(steps)
        blocks["seconds"], blocks["micros"] = numpy.divmod(stamps, 10**6)
        blocks["words"] = gen.integers(0, 8, (n, 250))
        # Long runs on one side of the level too, so that the pieces' edges see both.
        blocks["words"][50_000:80_000] = 1
        median = int(numpy.partition(numpy.diff(stamps), (n - 2) // 2)[(n - 2) // 2])
        # A crossing at the first sample of each block where 2, 3 or 4 pieces would start.
        edges = sorted({n * i // p for p in (2, 3, 4) for i in range(1, p)})
        for column, (above, level) in [(0, (True, 3.5)), (2, (False, 2)), (1, (True, 0))]:
            for b in edges:
                blocks["count"][b - 1:b + 1] = counts[b - 1:b + 1] = 250
                blocks["words"][b - 1] = 0 if above else 7
                blocks["words"][b] = 7 if above else 0
            used = numpy.minimum(counts, 250)
            rec = blockdump.Recording(blocks.tobytes())
            with self.subTest(column=column, above=above, level=level):
                got = rec.find(column, columns=columns, **{"above" if above else "below": level})
                w = numpy.arange(column, 250, columns)
                held = w[None, :] < used[:, None]
                x = blocks["words"][:, column::columns][held].astype(numpy.int64)
                block = numpy.broadcast_to(numpy.arange(n)[:, None], held.shape)[held]
                word = numpy.broadcast_to(w[None, :], held.shape)[held]
                hit = ((x[:-1] <= level) & (x[1:] > level) if above
                       else (x[:-1] >= level) & (x[1:] < level))
                at = numpy.flatnonzero(hit) + 1
                b, wd = block[at], word[at]
                nxt = numpy.append(numpy.diff(stamps), -1)[b]
                ends = b + 1 >= n
                spread = numpy.where((nxt >= 0) & ~(2 * nxt > 3 * median) & ~ends, nxt, median)
                lines = (used[b] + columns - 1) // columns
                time_us = stamps[b] + (wd // columns) * spread // lines
                self.assertGreater(len(at), 1000)
                self.assertTrue(set(edges) <= set(b[wd == column].tolist()))
                numpy.testing.assert_array_equal(got["block"], b)
                numpy.testing.assert_array_equal(got["word"], wd)
                numpy.testing.assert_array_equal(got["value"], x[at])
                numpy.testing.assert_array_equal(
                    got["time_us"] - blockdump._core.UNIX_OFFSET_US, time_us)

    def test_find_refusals(self):
        rec = blockdump.Recording(steady(self.rng, 2))
        for kwargs, error in [({}, TypeError), ({"above": 1, "below": 1}, TypeError),
                              ({"above": float("nan")}, ValueError)]:
            with self.subTest(kwargs):
                with self.assertRaises(error):
                    rec.find(0, **kwargs)

    def test_histogram_is_numpys_exactly(self):
        constant = b"".join(encode_stamp(BASE * 10**6 + i, 250, 0, [4242] * 250) for i in range(2))
        one = encode_stamp(BASE * 10**6, 1, 0, [7])
        wide = steady(self.rng, 30)
        narrow = steady(self.rng, 30, levels=11)
        cases = [
            # (name, raw, columns, column, first, last, bins, range)
            ("default bins", wide, 3, 0, 0, None, 10, None),
            ("one bin", wide, 3, 2, 0, None, 1, None),
            ("many bins", wide, 1, 0, 3, 9, 5000, None),
            ("a range that leaves values out", wide, 4, 1, 0, None, 17, (20000.5, 40000)),
            ("a range past every value", wide, 4, 3, 0, None, 3, (-1e6, 1e6)),
            ("a range without values", narrow, 3, 0, 0, None, 3, (20.0, 30.0)),
            ("an empty range", narrow, 3, 0, 0, None, 2, (5, 5)),
            ("eleven values in thirds", narrow, 2, 1, 0, None, 3, None),
            ("a constant series", constant, 3, 1, 0, None, 4, None),
            ("one sample", one, 1, 0, 0, None, 2, None),
            ("a series without samples", one, 3, 1, 0, None, 2, None),
        ]
        for name, raw, columns, column, first, last, bins, value_range in cases:
            with self.subTest(case=name):
                rec = blockdump.Recording(raw)
                got = rec.histogram(column, bins=bins, range=value_range, first=first,
                                    last=last, columns=columns)
                values = rec.samples(columns, first, last)[0][:, column].compressed()
                count, edges = numpy.histogram(values, bins=bins, range=value_range)
                self.assertEqual(got["lo"].dtype, numpy.float64)
                self.assertEqual(got["count"].dtype, numpy.uint64)
                self.assertEqual(got["lo"].tolist(), edges[:-1].tolist())
                self.assertEqual(got["hi"].tolist(), edges[1:].tolist())
                self.assertEqual(got["count"].tolist(), count.tolist())

    def test_histogram_is_blocktools_rows(self):
        raw = steady(self.rng, 12)
        path = self.file("histogram", raw)
        got = blockdump.Recording(path).histogram(2, bins=7, range=(100, 60000.5), first=2,
                                                  last=8)
        cli = self.tool("histogram", "--column", 2, "--bins", 7, "--range", "100..60000.5",
                        "--first", 2, "--last", 8, path)
        rows = list(csv.reader(io.StringIO(cli.stdout.decode())))[1:]
        self.assertEqual([(float(a), float(b), int(c)) for a, b, c in rows],
                         list(zip(got["lo"].tolist(), got["hi"].tolist(),
                                  got["count"].tolist())))

    def test_histogram_refusals(self):
        rec = blockdump.Recording(steady(self.rng, 2))
        cases = [({"bins": 0}, ValueError), ({"bins": 1000001}, ValueError),
                 ({"bins": 2.0}, TypeError), ({"range": (5, 1)}, ValueError),
                 ({"range": (0, float("inf"))}, ValueError),
                 ({"range": (-1e308, 1e308)}, ValueError), ({"first": 2}, IndexError),
                 ({"columns": 2, "column": 2}, ValueError)]
        for kwargs, error in cases:
            with self.subTest(kwargs):
                column = kwargs.pop("column", 0)
                with self.assertRaises(error):
                    rec.histogram(column, **kwargs)
        with self.assertRaises(IndexError):
            blockdump.Recording(b"").histogram(0)

    def test_xy_is_numpys_histogram2d(self):
        raw = b"".join(encode_stamp(BASE * 10**6 + i * 1000, self.rng.randrange(0, 260), 0,
                                    [self.rng.randrange(5000) for _ in range(250)])
                       for i in range(40))
        for columns, x, y, first, last, width, height in [
                (3, 0, 1, 0, None, 16, 9), (4, 3, 1, 5, 20, 64, 64), (2, 1, 1, 0, None, 1, 1),
                (250, 249, 0, 0, None, 7, 3), (5, 2, 4, 11, 11, 128, 100)]:
            with self.subTest(case=(columns, x, y, first, last, width, height)):
                got = blockdump.Recording(raw).xy(x, y, width=width, height=height, first=first,
                                                  last=last, columns=columns)
                end = len(raw) // 512 - 1 if last is None else last
                xs, ys = ref.xy_pairs(raw, columns, x, y, first, end)
                count, xe, ye = numpy.histogram2d(xs, ys, bins=[width, height])
                self.assertEqual(got["n"], len(xs))
                self.assertEqual(got["count"].shape, (height, width))
                self.assertEqual(got["count"].tolist(), count.T.astype(int).tolist())
                self.assertEqual((got["x"]["lo"], got["x"]["hi"]), (xe[0], xe[-1]))
                self.assertEqual((got["y"]["lo"], got["y"]["hi"]), (ye[0], ye[-1]))
        rec = blockdump.Recording(raw)
        for kwargs, error in [({"width": 0}, ValueError), ({"height": 2049}, ValueError),
                              ({"columns": 2, "y": 2}, ValueError)]:
            with self.subTest(kwargs):
                args = {"x": 0, "y": 1, **kwargs}
                with self.assertRaises(error):
                    rec.xy(**args)


def start(args):
    global BLOCKTOOL
    BLOCKTOOL = os.path.abspath(args.blocktool)


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, start=start))
