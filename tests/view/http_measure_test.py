#!/usr/bin/env python3
"""blocktool view's /api/stats, /api/spectrum and /api/find against this suite's reference
(integer sums, numpy's FFT, a plain walk for crossings: tests/support/measure_reference.py) and
against blocktool stats, spectrum and find, over the shared recordings and random ranges.

    http_measure_test.py --blocktool path/to/blocktool [--runner wine]
"""
import argparse
import csv
import http.client
import io
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import measure_reference as ref  # noqa: E402
from recordings import decode_all  # noqa: E402
from programs import Program  # noqa: E402
from recordings import BASE, encode_stamp, recordings  # noqa: E402

BLOCKTOOL = None
RUNNER = []
UNIX_OFFSET_US = 946684800 * 10**6


class Server:
    """blocktool view on a file, its URL line read at once."""

    def __init__(self, path, *args):
        self.proc = subprocess.Popen([*RUNNER, BLOCKTOOL, "view", path, *args, "--no-open"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("view: "):
            raise AssertionError(f"no URL line: {line!r} {self.proc.stderr.read().decode()}")
        base, self.token = line[len("view: "):].strip().split("/?token=")
        self.port = int(base.rsplit(":", 1)[1])

    def get(self, path, token=True, **params):
        if token:
            params["token"] = self.token
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request("GET", path + "?" + urllib.parse.urlencode(params),
                         headers={"Host": f"127.0.0.1:{self.port}"})
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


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


def main():
    global BLOCKTOOL, RUNNER
    parser = argparse.ArgumentParser()
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--crlf", action="store_true", help="the programs end lines in CR LF")
    args, rest = parser.parse_known_args()
    BLOCKTOOL = args.blocktool
    RUNNER = [args.runner] if args.runner else []
    unittest.main(argv=[sys.argv[0], *rest], verbosity=1)


if __name__ == "__main__":
    main()
