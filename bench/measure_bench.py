#!/usr/bin/env python3
"""Measures the measurements on a generated recording of full blocks: blocktool stats over the
whole file against blocktool info (wall time, best of 5), and the viewer's /api/stats,
/api/find and /api/spectrum by their Server-Timing (median and max over random requests, the
statistics also where the most is read from the file; the spectrum over 2^20 samples and at
its bound of 2^21).

Then /api/spectrum over 25,000 blocks (series 1 of 3, 2,075,000 samples) at every size against
scipy's welch in-process on a memory map of the same file (best of 5 each, the words taken from
the map inside the timing), where scipy is installed (a venv with `pip install scipy` and
`--system-site-packages` for numpy).

usage: bench/measure_bench.py [BUILD_DIR] [--blocks N] [--requests N]
       (default build/release and 1,000,000 blocks; build it first)
"""
import argparse
import http.client
import math
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import urllib.parse

from measure import best_seconds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SUM_BUCKET = 8192  # blocks of the viewer's summed buckets


class Server:
    def __init__(self, tool, path):
        self.proc = subprocess.Popen([tool, "view", path, "--no-open"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("view: "):
            raise SystemExit("the viewer did not start: %r" % line)
        base, self.token = line[len("view: "):].strip().split("/?token=")
        self.port = int(base.rsplit(":", 1)[1])

    def timed(self, path, **params):
        """The answer's status and its Server-Timing in milliseconds."""
        params["token"] = self.token
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        try:
            conn.request("GET", path + "?" + urllib.parse.urlencode(params),
                         headers={"Host": "127.0.0.1:%d" % self.port})
            r = conn.getresponse()
            body = r.read()
            if r.status != 200:
                raise SystemExit("%s %s: %d %s" % (path, params, r.status, body[:200]))
            timing = re.search(r"dur=([\d.]+)", r.getheader("Server-Timing") or "")
            return float(timing.group(1)) if timing else None
        finally:
            conn.close()

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


def figures(name, times):
    print("%-58s median %8.2f ms, max %8.2f ms (%d requests)" %
          (name, statistics.median(times), max(times), len(times)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--blocks", type=int, default=1_000_000)
    parser.add_argument("--requests", type=int, default=20)
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    tool = os.path.join(args.build, "src", "blocktool", "blocktool")
    gen = os.path.join(args.build, "src", "blockgen", "blockgen")
    for program in (tool, gen):
        if not os.path.exists(program):
            sys.exit("missing %s: build the release preset first" % program)
    rng = random.Random(1)
    with tempfile.TemporaryDirectory(prefix="measure-bench-") as folder:
        path = os.path.join(folder, "big.bin")
        subprocess.run([gen, path, "--blocks", str(args.blocks), "--count", "250"], check=True)
        size = os.path.getsize(path)
        print("recording: %d blocks of 250 words, %.0f MB" % (args.blocks, size / 1e6))

        stats_s = best_seconds([tool, "stats", "--json", path], folder)
        info_s = best_seconds([tool, "info", path], folder)
        print("stats --json over the whole file %.3f s, info %.3f s (ratio %.2f, goal 2 at most)"
              % (stats_s, info_s, stats_s / info_s))

        server = Server(tool, path)
        try:
            server.timed("/api/info")  # the summary is built before the figures
            last = args.blocks - 1
            figures("/api/stats, the whole recording",
                    [server.timed("/api/stats", first=0, last=last) for _ in range(3)])
            ranges = []
            for _ in range(args.requests):
                first = rng.randrange(args.blocks)
                ranges.append((first, rng.randrange(first, args.blocks)))
            figures("/api/stats, random ranges",
                    [server.timed("/api/stats", first=a, last=b) for a, b in ranges])
            # Lengths from one block to the whole file, evenly on a log scale.
            ranges = []
            for _ in range(args.requests):
                length = max(1, min(args.blocks, int(math.exp(rng.uniform(
                    0, math.log(args.blocks))))))
                first = rng.randrange(args.blocks - length + 1)
                ranges.append((first, first + length - 1))
            figures("/api/stats, random lengths (log scale)",
                    [server.timed("/api/stats", first=a, last=b) for a, b in ranges])
            # The most the file gives: both ends a block inside the summary's sum buckets, and
            # ranges within one bucket.
            buckets = args.blocks // SUM_BUCKET
            ragged, inside = [], []
            for _ in range(args.requests):
                a, b = sorted(rng.sample(range(1, buckets), 2))
                ragged.append(server.timed("/api/stats", first=a * SUM_BUCKET - SUM_BUCKET + 1,
                                           last=b * SUM_BUCKET - 2))
                inside.append(server.timed("/api/stats", first=a * SUM_BUCKET + 1,
                                           last=a * SUM_BUCKET + SUM_BUCKET - 2))
            figures("/api/stats, both ends 8,191 blocks from the file", ragged)
            figures("/api/stats, within one sum bucket (8,190 blocks)", inside)
            print("  goal: median 10 ms, max 50 ms")

            # The triangle waves cross 2048 many times a block; 5000 never: a search to the end.
            near, none = [], []
            for _ in range(args.requests):
                at = {"from_block": rng.randrange(args.blocks), "from_word": rng.randrange(250)}
                direction = rng.choice(["next", "prev"])
                near.append(server.timed("/api/find", column=0, above=2048,
                                         direction=direction, **at))
                none.append(server.timed("/api/find", column=0, above=5000,
                                         direction=direction, **at))
            for direction in ("next", "prev"):
                at = {"from_block": 0 if direction == "next" else last, "from_word": 0}
                none.append(server.timed("/api/find", column=0, above=5000,
                                         direction=direction, **at))
            figures("/api/find, a crossing near (level 2048)", near)
            figures("/api/find, none to either end (level 5000)", none)
            print("  goal: median 10 ms")

            # 2^20 samples of one series: 250 a block at --columns 1; then as many as a spectrum
            # takes, 2^21 at most, at 1 and 250 columns.
            for columns, samples in ((1, 1 << 20), (1, 1 << 21), (250, 1 << 21)):
                per = 250 // columns
                blocks = -(-samples // per) if samples <= 1 << 20 else samples // per
                if blocks > args.blocks:
                    continue
                for n in (1024, 65536):
                    figures("/api/spectrum, %d samples, %d columns, size %d" %
                            (blocks * per, columns, n),
                            [server.timed("/api/spectrum", first=0, last=blocks - 1,
                                          columns=columns, column=0, size=n)
                             for _ in range(5)])
            print("  goal: 2^20 samples at most 200 ms; any allowed range about 0.5 s at most")
        finally:
            server.stop()
        spectrum_against_scipy(tool, gen, folder)


def spectrum_against_scipy(tool, gen, folder):
    try:
        import numpy
        import scipy.signal
    except ImportError:
        print("/api/spectrum against scipy: no scipy here, left out")
        return
    import time
    path = os.path.join(folder, "welch.bin")
    blocks, columns, column = 25_000, 3, 1
    subprocess.run([gen, path, "--blocks", str(blocks), "--count", "250"], check=True)
    server = Server(tool, path)
    try:
        server.timed("/api/info")
        slower = []
        for size in [1 << k for k in range(4, 17)]:
            def welch():
                raw = numpy.memmap(path, dtype=numpy.uint8, mode="r")
                words = numpy.ndarray((blocks, 250), dtype=">u2", buffer=raw, offset=12,
                                      strides=(512, 2))
                x = words[:, column::columns].ravel()
                return scipy.signal.welch(x, fs=1.0, window="hann", nperseg=size,
                                          noverlap=size // 2, detrend="constant",
                                          scaling="spectrum")
            theirs = []
            for _ in range(5):
                start = time.perf_counter()
                welch()
                theirs.append((time.perf_counter() - start) * 1e3)
            ours = [server.timed("/api/spectrum", first=0, last=blocks - 1, columns=columns,
                                 column=column, size=size) for _ in range(5)]
            if min(ours) > min(theirs):
                slower.append(size)
            print("/api/spectrum, 25,000 blocks, size %5d: %7.2f ms, scipy welch %7.2f ms "
                  "(ratio %.2f)" % (size, min(ours), min(theirs), min(ours) / min(theirs)))
        print("  goal: at least as fast as scipy at every size; %s" %
              ("met" if not slower else "slower at sizes %s" % slower))
    finally:
        server.stop()


if __name__ == "__main__":
    main()
