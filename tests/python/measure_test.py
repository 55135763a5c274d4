#!/usr/bin/python3
"""Recording.stats(), .spectrum() and .find() against blocktool's stats, spectrum and find and
against this suite's own reference (integer sums, numpy's FFT), on the shared recordings and
random ones.

Run with the build's package folder on PYTHONPATH:
    measure_test.py --blocktool build/ci/src/blocktool/blocktool
"""
import csv
import io
import json
import os
import random
import sys
import tempfile
import unittest

import numpy

import blockdump

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import measure_reference as ref  # noqa: E402
from programs import Program  # noqa: E402
from recordings import BASE, encode_stamp, recordings  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None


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
                with self.assertRaises(ValueError):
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
                self.assertEqual([float(m) for _, m in rows], list(got["magnitude"]))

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

    def test_find_refusals(self):
        rec = blockdump.Recording(steady(self.rng, 2))
        for kwargs, error in [({}, TypeError), ({"above": 1, "below": 1}, TypeError),
                              ({"above": float("nan")}, ValueError)]:
            with self.subTest(kwargs):
                with self.assertRaises(error):
                    rec.find(0, **kwargs)


def start(args):
    global BLOCKTOOL
    BLOCKTOOL = os.path.abspath(args.blocktool)


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, start=start))
