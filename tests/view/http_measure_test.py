#!/usr/bin/env python3
"""blocktool view's /api/stats, /api/spectrum, /api/find, /api/histogram and /api/xy against this
suite's reference (integer sums, numpy's FFT, a plain walk for crossings, numpy's histogram and
histogram2d: tests/support/measure_reference.py) and against blocktool stats, spectrum, find and
histogram, over the shared recordings and random ranges; and
where the summary's fast paths would show a fault: ends in and on its buckets, crossings at their
edges, buckets without samples, a file that grows; the spectrum's bound on samples.

    http_measure_test.py --blocktool path/to/blocktool [--runner wine]
"""
import csv
import io
import json
import os
import random
import shutil
import sys
import tempfile
import time
import unittest
import urllib.parse

import numpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import measure_reference as ref  # noqa: E402
from recordings import decode_all  # noqa: E402
from programs import Program  # noqa: E402
from recordings import BASE, encode_stamp, recordings  # noqa: E402
from viewserver import ViewServer  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None
RUNNER = []
UNIX_OFFSET_US = 946684800 * 10**6


class Server(ViewServer):
    """blocktool view on a file, its URL line read at once."""

    def __init__(self, *args):
        super().__init__(BLOCKTOOL, *args, runner=RUNNER)

    def get(self, path, token=True, **params):
        if token:
            params["token"] = self.token
        return self.request(path + "?" + urllib.parse.urlencode(params), token=False)


def steady(rng, blocks, levels=65536):
    return b"".join(encode_stamp(BASE * 10**6 + i * 25000, 250, 0,
                                 [rng.randrange(levels) for _ in range(250)])
                    for i in range(blocks))


class MeasureHttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="blocktool-measure-")
        rng = random.Random(5)
        table = {k: v for k, v in recordings().items() if len(v) >= 512}
        table["steady"] = steady(rng, 60)
        table["levels"] = steady(rng, 40, levels=6)
        cls.raw, cls.path, cls.servers = {}, {}, {}
        for name, raw in table.items():
            path = os.path.join(cls.dir, name.replace(" ", "_") + ".bin")
            with open(path, "wb") as f:
                f.write(raw)
            cls.raw[name], cls.path[name] = raw, path
            cls.servers[name] = Server(path)

    @classmethod
    def tearDownClass(cls):
        for s in cls.servers.values():
            s.stop()
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.rng = random.Random(self.id())

    def ranges(self, blocks, n=3):
        out = [(0, blocks - 1)]
        for _ in range(n):
            first = self.rng.randrange(blocks)
            out.append((first, self.rng.randrange(first, blocks)))
        return out

    def test_stats_answers_the_bytes_of_stats_json_and_the_exact_values(self):
        for name, server in self.servers.items():
            raw = self.raw[name]
            for columns in (1, 3, 8):
                for first, last in self.ranges(len(raw) // 512):
                    with self.subTest(recording=name, columns=columns, first=first, last=last):
                        status, headers, body = server.get("/api/stats", first=first, last=last,
                                                           columns=columns)
                        self.assertEqual(status, 200, body)
                        self.assertEqual(headers["Content-Type"], "application/json")
                        cli = Program(BLOCKTOOL, RUNNER).run(
                            "stats", "--json", "--columns", columns, "--first", first, "--last",
                            last, self.path[name])
                        self.assertEqual(body, cli.stdout.replace(b"\r\n", b"\n"))
                        ref.assert_stats(self, json.loads(body)["series"],
                                         ref.stats(raw, columns, first, last))

    def test_spectrum_of_one_block_is_judged_by_the_recordings_median(self):
        # The "gap" recording: the interval after block 4 (to 5) is a gap as info calls it.
        raw = self.raw["gap"]
        server = self.servers["gap"]
        gaps = [g["block"] for g in json.loads(server.get("/api/info")[2])["gaps"]["list"]]
        self.assertTrue(gaps)
        # Its blocks hold 6 words: a block whose rate passes is refused for its samples only.
        for block, reason in [(gaps[0] - 1, "block %d, after the range of one block, follows a "
                                            "gap of" % gaps[0]),
                              (gaps[0] - 2, "has 6 samples in blocks")]:
            with self.subTest(block=block):
                got, _, body = server.get("/api/spectrum", first=block, last=block, columns=1,
                                          column=0, size=16)
                self.assertEqual(got, 400, body[:200])
                self.assertIsNone(ref.spectrum(raw, 1, 0, 16, block, block))
                self.assertIn(reason, body.decode())

    def test_spectrum_against_numpy_and_blocktool(self):
        done = 0
        for name, server in self.servers.items():
            raw = self.raw[name]
            for first, last in self.ranges(len(raw) // 512):
                columns = self.rng.choice([1, 2, 3])
                column = self.rng.randrange(columns)
                size = self.rng.choice([16, 64, 256, 1024])
                with self.subTest(recording=name, columns=columns, column=column, size=size,
                                  first=first, last=last):
                    status, _, body = server.get("/api/spectrum", first=first, last=last,
                                                 columns=columns, column=column, size=size)
                    want = ref.spectrum(raw, columns, column, size, first, last)
                    cli = Program(BLOCKTOOL, RUNNER).run(
                        "spectrum", "--columns", columns, "--column", column, "--size", size,
                        "--first", first, "--last", last, self.path[name])
                    if want is None:
                        self.assertEqual(status, 400, body[:200])
                        # the same reason as the command line's
                        self.assertIn(body.decode().strip(), cli.stderr.decode())
                        continue
                    self.assertEqual(status, 200, body)
                    got = json.loads(body)
                    self.assertEqual(
                        {k: got[k] for k in ("first", "last", "column", "size", "segments")},
                        {"first": first, "last": last, "column": column, "size": size,
                         "segments": want[1]})
                    self.assertEqual(got["rate_hz"], want[0])
                    ref.assert_spectrum(self, got["freq_hz"], got["magnitude"], want)
                    rows = list(csv.reader(io.StringIO(cli.stdout.decode())))[1:]
                    self.assertEqual([float(m) for _, m in rows], got["magnitude"])
                    done += 1
        self.assertGreater(done, 3)

    def test_find_gives_the_nearest_crossing_either_way(self):
        for name, server in self.servers.items():
            raw = self.raw[name]
            blocks = len(raw) // 512
            values = sorted({w for i in range(blocks) for w in decode_all(raw)[i][4]})
            for _ in range(3):
                columns = self.rng.choice([1, 3])
                column = self.rng.randrange(columns)
                above = self.rng.random() < 0.5
                level = self.rng.choice(values) + self.rng.choice([0, 0.5])
                every = ref.crossings(raw, columns, column, above, level, 0, blocks - 1)
                for _ in range(4):
                    fb, fw = self.rng.randrange(blocks), self.rng.randrange(250)
                    for direction in ("next", "prev"):
                        with self.subTest(recording=name, columns=columns, column=column,
                                          above=above, level=level, at=(fb, fw),
                                          direction=direction):
                            params = {"above" if above else "below": level}
                            status, _, body = server.get(
                                "/api/find", column=column, columns=columns, from_block=fb,
                                from_word=fw, direction=direction, **params)
                            self.assertEqual(status, 200, body)
                            if direction == "next":
                                want = next((c for c in every if (c[0], c[1]) > (fb, fw)), None)
                            else:
                                want = next((c for c in reversed(every)
                                             if (c[0], c[1]) < (fb, fw)), None)
                            got = json.loads(body)
                            if want is None:
                                self.assertIsNone(got)
                            else:
                                b, w, t, v = want
                                self.assertEqual(got, {"block": b, "word": w,
                                                       "time_us": t + UNIX_OFFSET_US,
                                                       "value": v})

    def test_refusals(self):
        server = self.servers["steady"]
        cases = [
            ("/api/stats", {"first": 60}, 400, "first 60 is past the last block, 59"),
            ("/api/stats", {"first": 5, "last": 4}, 400, "greater than last"),
            ("/api/stats", {"columns": 0}, 400, "columns must be in 1..250"),
            ("/api/spectrum", {}, 400, "column is required"),
            ("/api/spectrum", {"column": 3}, 400, "column 3 is not one of the 3 series"),
            ("/api/spectrum", {"column": 0, "size": 1000}, 400, "power of two"),
            ("/api/spectrum", {"column": 0, "size": 65536}, 400, "fewer than the size 65536"),
            ("/api/find", {"column": 0}, 400, "give one of above and below"),
            ("/api/find", {"column": 0, "above": 1, "below": 1}, 400, "give one"),
            ("/api/find", {"column": 0, "above": "x"}, 400, "above expects a number"),
            ("/api/find", {"column": 0, "above": "inf"}, 400, "above expects a number"),
            ("/api/find", {"column": 0, "above": 1, "direction": "up"}, 400, "next or prev"),
            ("/api/find", {"column": 0, "above": 1, "from_block": 60}, 400, "past the last"),
        ]
        for path, params, status, text in cases:
            with self.subTest(path=path, params=params):
                got, _, body = server.get(path, **params)
                self.assertEqual(got, status, body)
                self.assertIn(text, body.decode())
        for path in ("/api/stats", "/api/spectrum", "/api/find"):
            with self.subTest(path=path):
                self.assertEqual(server.get(path, token=False)[0], 403)

    def test_histogram_is_numpys_and_blocktools(self):
        for name, server in self.servers.items():
            raw = self.raw[name]
            blocks = len(raw) // 512
            for first, last in self.ranges(blocks, 2):
                columns = self.rng.choice([1, 3, 8])
                column = self.rng.randrange(columns)
                bins = self.rng.choice([1, 3, 10, 257])
                for value_range in (None, (2.5, 4000.25)):
                    with self.subTest(recording=name, columns=columns, column=column, bins=bins,
                                      first=first, last=last, range=value_range):
                        params = dict(first=first, last=last, columns=columns, column=column,
                                      bins=bins)
                        args = []
                        if value_range:
                            params["range"] = "%r..%r" % value_range
                            args = ["--range", params["range"]]
                        status, headers, body = server.get("/api/histogram", **params)
                        self.assertEqual(status, 200, body)
                        self.assertEqual(headers["Content-Type"], "application/json")
                        self.assertIn("histogram;dur=", headers["Server-Timing"])
                        got = json.loads(body)
                        lo, hi, count = ref.histogram(raw, columns, column, first, last, bins,
                                                      value_range)
                        self.assertEqual((got["lo"], got["hi"], got["count"]), (lo, hi, count))
                        cli = Program(BLOCKTOOL, RUNNER).run(
                            "histogram", "--columns", columns, "--column", column, "--bins",
                            bins, "--first", first, "--last", last, *args, self.path[name])
                        rows = list(csv.reader(io.StringIO(cli.stdout.decode())))[1:]
                        self.assertEqual([[float(a), float(b), int(c)] for a, b, c in rows],
                                         [list(t) for t in zip(lo, hi, count)])

    def test_xy_is_numpys_histogram2d(self):
        for name, server in self.servers.items():
            raw = self.raw[name]
            for first, last in self.ranges(len(raw) // 512, 2):
                columns = self.rng.choice([1, 2, 3, 8])
                x, y = self.rng.randrange(columns), self.rng.randrange(columns)
                width, height = self.rng.choice([(1, 1), (7, 3), (64, 64)])
                with self.subTest(recording=name, columns=columns, x=x, y=y, first=first,
                                  last=last, width=width, height=height):
                    status, headers, body = server.get("/api/xy", first=first, last=last,
                                                       columns=columns, x=x, y=y, width=width,
                                                       height=height)
                    self.assertEqual(status, 200, body)
                    self.assertIn("xy;dur=", headers["Server-Timing"])
                    got = json.loads(body)
                    xr, yr, count, n = ref.xy(raw, columns, x, y, first, last, width, height)
                    self.assertEqual(got, {"x": {"lo": xr[0], "hi": xr[1]},
                                           "y": {"lo": yr[0], "hi": yr[1]}, "width": width,
                                           "height": height, "n": n, "count": count})

    def test_histogram_and_xy_refusals(self):
        server = self.servers["steady"]
        cases = [
            ("/api/histogram", {}, "column is required"),
            ("/api/histogram", {"column": 3}, "not one of the 3 series"),
            ("/api/histogram", {"column": 0, "bins": 0}, "bins 0 is not from 1"),
            ("/api/histogram", {"column": 0, "range": "5..1"}, "greater than"),
            ("/api/histogram", {"column": 0, "range": "x"}, "LO..HI"),
            ("/api/histogram", {"column": 0, "first": 60}, "past the last block"),
            ("/api/xy", {"x": 0}, "y is required"),
            ("/api/xy", {"x": 0, "y": 5}, "y: column 5"),
            ("/api/xy", {"x": 0, "y": 1, "width": 2049}, "width 2049 is not from 1"),
            ("/api/xy", {"x": 0, "y": 1, "height": 0}, "height 0"),
            ("/api/xy", {"x": 0, "y": 1, "first": 9, "last": 2}, "greater than last"),
        ]
        for path, params, text in cases:
            with self.subTest(path=path, params=params):
                status, _, body = server.get(path, **params)
                self.assertEqual(status, 400, body[:200])
                self.assertIn(text, body.decode())
        for path in ("/api/histogram", "/api/xy"):
            with self.subTest(path=path):
                self.assertEqual(server.get(path, token=False, column=0, x=0, y=1)[0], 403)

# The summary's buckets: word level (min/max) and sum level.
WORD_BUCKET, SUM_BUCKET = 1024, 8192
RECORD = numpy.dtype([("count", "<u2"), ("overrun", "<u2"), ("seconds", "<i4"),
                      ("micros", "<i4"), ("words", ">u2", (250,))])


class Edges:
    """A recording of blocks 25 ms apart whose values lie low (0..999) but where put on the
    summary's bucket edges: a high run over whole word buckets, lone high samples at the first and
    last sample of buckets, a word bucket without samples, blocks with fewer words (their unused
    words high), and a word position's extremes on both sides of a sum bucket's edge."""

    def __init__(self, blocks, seed, spikes=()):
        rng = numpy.random.default_rng(seed)
        self.words = rng.integers(0, 1000, size=(blocks, 250), dtype=numpy.int64)
        self.counts = numpy.full(blocks, 250, dtype=numpy.int64)
        for b, w, v in spikes:
            if b < blocks:
                self.words[b, w] = v
        self.blocks = blocks

    def raw(self, first=0, last=None):
        last = self.blocks - 1 if last is None else last
        rec = numpy.zeros(last - first + 1, dtype=RECORD)
        stamps = BASE * 10**6 + numpy.arange(first, last + 1, dtype=numpy.int64) * 25000
        rec["count"] = self.counts[first:last + 1]
        rec["seconds"], rec["micros"] = stamps // 10**6, stamps % 10**6
        rec["words"] = self.words[first:last + 1]
        return rec.tobytes()

    def samples(self, columns, column, first, last):
        """Block, word and value of each sample of the series in blocks first..last, in order."""
        cols = numpy.arange(column, 250, columns)
        used = cols[None, :] < self.counts[first:last + 1, None]
        b, j = numpy.nonzero(used)  # row-major: file order
        return b + first, cols[j], self.words[first:last + 1][b, cols[j]]

    def stats(self, columns, first, last):
        out = []
        for c in range(columns):
            v = self.samples(columns, c, first, last)[2]
            n = len(v)
            entry = {"name": "v%d" % c, "n": n}
            if n == 0:
                entry.update(min=None, max=None, mean=None, std=None, rms=None)
            else:
                s, ss = int(v.sum()), int((v * v).sum())
                entry.update(min=int(v.min()), max=int(v.max()), mean=s / n,
                             std=(n * ss - s * s) ** 0.5 / n, rms=(ss / n) ** 0.5)
            out.append(entry)
        return out

    def crossings(self, columns, column, above, level):
        b, w, v = self.samples(columns, column, 0, self.blocks - 1)
        before, now = v[:-1], v[1:]
        at = numpy.nonzero((before <= level) & (now > level) if above
                           else (before >= level) & (now < level))[0] + 1
        return b[at], w[at], v[at]

    def time_us(self, block, word, columns):
        """As ref.word_stamp places a sample, the blocks 25 ms apart."""
        rows = (min(int(self.counts[block]), 250) + columns - 1) // columns
        return BASE * 10**6 + block * 25000 + (word // columns) * 25000 // rows + UNIX_OFFSET_US


def edge_spikes(blocks):
    return [(8191, 249, 5000), (16384, 0, 5000), (24576, 0, 5000), (blocks - 1, 249, 5000),
            (12287, 0, 5000), (8191, 5, 40000), (8192, 5, 65535)]


class BucketEdgesHttpTest(unittest.TestCase):
    """The summary's answers where a fault of its fast paths shows: ranges whose ends fall inside
    buckets or on their edges, ranges inside one bucket, crossings at a bucket's first and last
    sample, buckets without samples, a file that grows under --follow."""

    BLOCKS = 3 * SUM_BUCKET + 777

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="blocktool-edges-")
        cls.rec = Edges(cls.BLOCKS, 7, edge_spikes(cls.BLOCKS))
        cls.rec.words[2048:4096] += 3000  # high over word buckets 2 and 3
        cls.rec.counts[10240:11264] = 0   # word bucket 10 without samples
        cls.rec.counts[20000] = 100
        cls.rec.counts[21504:21600] = 7
        cls.rec.words[21504:21600, 7:] = 9000  # unused words: no sample
        cls.path = os.path.join(cls.dir, "edges.bin")
        with open(cls.path, "wb") as f:
            f.write(cls.rec.raw())
        cls.server = Server(cls.path)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir)

    def test_stats_over_ranges_ending_in_and_on_buckets(self):
        n, s = self.BLOCKS, SUM_BUCKET
        ranges = [(0, n - 1), (0, s - 1), (s - 1, s), (s, 2 * s - 1), (s + 1, 2 * s - 2),
                  (1, n - 2), (s - 1, 3 * s), (3 * s, n - 1), (3 * s + 1, n - 1), (100, 200),
                  (s + 5, s + 5), (2 * s - 1, 2 * s - 1), (10240, 11263), (10000, 12000),
                  (s + 1, 3 * s - 1)]
        rng = random.Random(3)
        for _ in range(6):
            a = rng.randrange(n)
            ranges.append((a, min(n - 1, a + rng.randrange(3 * s))))
        for first, last in ranges:
            for columns in (1, 3, 250):
                with self.subTest(first=first, last=last, columns=columns):
                    status, _, body = self.server.get("/api/stats", first=first, last=last,
                                                      columns=columns)
                    self.assertEqual(status, 200, body)
                    ref.assert_stats(self, json.loads(body)["series"],
                                     self.rec.stats(columns, first, last))
                    if columns == 3:
                        cli = Program(BLOCKTOOL, RUNNER).run(
                            "stats", "--json", "--columns", columns, "--first", first, "--last",
                            last, self.path)
                        self.assertEqual(body, cli.stdout.replace(b"\r\n", b"\n"))

    def test_find_at_bucket_edges(self):
        n = self.BLOCKS
        positions = [(0, 0), (2047, 249), (2048, 0), (2048, 1), (4095, 249), (4096, 0),
                     (8191, 248), (8191, 249), (8192, 0), (10239, 249), (10240, 0), (11264, 0),
                     (12287, 0), (12287, 1), (16383, 249), (16384, 0), (16384, 1), (24575, 249),
                     (24576, 0), (n - 1, 248), (n - 1, 249)]
        rng = random.Random(4)
        positions += [(rng.randrange(n), rng.randrange(250)) for _ in range(6)]
        cases = [(1, 0, True, 2000), (3, 0, True, 2000), (3, 2, True, 2000), (3, 2, True, 30000),
                 (1, 0, False, 2000), (3, 0, True, 4999.5), (1, 0, True, 4999.5),
                 (3, 1, False, 500.5), (250, 249, True, 4999.5), (250, 5, True, 50000)]
        for columns, column, above, level in cases:
            cb, cw, cv = self.rec.crossings(columns, column, above, level)
            keys = cb * 256 + cw
            for fb, fw in positions:
                for direction in ("next", "prev"):
                    with self.subTest(columns=columns, column=column, above=above, level=level,
                                      at=(fb, fw), direction=direction):
                        status, _, body = self.server.get(
                            "/api/find", column=column, columns=columns, from_block=fb,
                            from_word=fw, direction=direction,
                            **{"above" if above else "below": level})
                        self.assertEqual(status, 200, body)
                        key = fb * 256 + fw
                        if direction == "next":
                            i = int(numpy.searchsorted(keys, key, side="right"))
                            want = i if i < len(keys) else None
                        else:
                            i = int(numpy.searchsorted(keys, key, side="left")) - 1
                            want = i if i >= 0 else None
                        got = json.loads(body)
                        if want is None:
                            self.assertIsNone(got)
                            continue
                        b, w = int(cb[want]), int(cw[want])
                        self.assertEqual(got, {"block": b, "word": w,
                                               "time_us": self.rec.time_us(b, w, columns),
                                               "value": int(cv[want])})

    def test_spectrum_refuses_more_samples_than_its_bound(self):
        # 250 samples a block at 1 column: 8,388 blocks hold 2,097,000, one more 2,097,250,
        # past 2^21; at 2 columns the latter are 1,048,625 of each series.
        for columns, last, status in ((1, 8387, 200), (1, 8388, 400), (2, 8388, 200)):
            with self.subTest(columns=columns, last=last):
                got, _, body = self.server.get("/api/spectrum", first=0, last=last,
                                               columns=columns, column=columns - 1, size=65536)
                self.assertEqual(got, status, body[:200])
                samples = (last + 1) * 250 // columns
                if status == 200:
                    self.assertEqual(json.loads(body)["segments"], 2 * samples // 65536 - 1)
                else:
                    self.assertIn("holds %d samples of series 0, more than the 2097152" % samples,
                                  body.decode())

    def test_a_growing_file_with_and_without_follow(self):
        if RUNNER or os.name != "posix":
            self.skipTest("a file changed under the server is tested on POSIX systems, as "
                          "view_http_model does")
        for follow in (True, False):
            with self.subTest(follow=follow):
                self.grow(follow)

    def grow(self, follow):
        """Appends to a file in steps; a follower takes them in on its own, without it the
        measurements look at the file themselves (no other request is made between)."""
        total = SUM_BUCKET + 808
        # Spikes in the last word bucket of the first part once it has grown, at the end.
        rec = Edges(total, 9, [(8100, 10, 5000), (total - 1, 249, 5000)])
        path = os.path.join(self.dir, "growing.bin")
        steps = [8000, 8150, total]
        with open(path, "wb") as f:
            f.write(rec.raw(0, steps[0] - 1))
        server = Server(path, *(["--follow"] if follow else []))
        try:
            for at, blocks in enumerate(steps):
                if at > 0:
                    with open(path, "ab") as f:
                        f.write(rec.raw(steps[at - 1], blocks - 1))
                for _ in range(200 if follow else 0):
                    if json.loads(server.get("/api/marks")[2])["blocks"] == blocks:
                        break
                    time.sleep(0.05)
                grown = Edges(blocks, 9, [])
                grown.words, grown.counts = rec.words[:blocks], rec.counts[:blocks]
                cb, cw, _ = grown.crossings(1, 0, True, 4999.5)
                for fb, fw, direction in ((0, 0, "next"), (blocks - 1, 249, "prev"),
                                          (7168, 0, "next"), (8100, 10, "next"),
                                          (8100, 10, "prev")):
                    if fb >= blocks:
                        continue
                    with self.subTest(blocks=blocks, at=(fb, fw), direction=direction):
                        status, _, body = server.get("/api/find", column=0, columns=1,
                                                     above=4999.5, from_block=fb, from_word=fw,
                                                     direction=direction)
                        self.assertEqual(status, 200, body)
                        keys = list(zip(cb.tolist(), cw.tolist()))
                        want = (next((k for k in keys if k > (fb, fw)), None)
                                if direction == "next"
                                else next((k for k in reversed(keys) if k < (fb, fw)), None))
                        got = json.loads(body)
                        self.assertEqual(None if got is None else (got["block"], got["word"]),
                                         want)
                for first in (f for f in (0, 7000, 8191) if f < blocks):
                    with self.subTest(blocks=blocks, first=first):
                        status, _, body = server.get("/api/stats", first=first, columns=3)
                        self.assertEqual(status, 200, body)
                        self.assertEqual(json.loads(body)["last"], blocks - 1)
                        ref.assert_stats(self, json.loads(body)["series"],
                                         grown.stats(3, first, blocks - 1))
        finally:
            server.stop()


def start(args):
    global BLOCKTOOL, RUNNER
    BLOCKTOOL = args.blocktool
    RUNNER = [args.runner] if args.runner else []


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, suite.RUNNER, suite.CRLF, start=start))
