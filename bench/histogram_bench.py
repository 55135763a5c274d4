#!/usr/bin/env python3
"""Measures the histogram and the XY grid on a generated recording of full blocks, over 2^24
samples of one series (67,109 blocks at --columns 1: 2^24 + 34 samples) and over 10^6 (4,000
blocks, a typical zoom); XY over the same blocks at --columns 2, so its two series share those
samples: `blocktool histogram` and `blocktool xy` (wall time, best of 5, the
program's start and the file's reading included), Recording.histogram() and Recording.xy()
in-process on the mapped file (best of 5), and, where the viewer is built, /api/histogram and
/api/xy by their Server-Timing (median and max of 5).

usage: bench/histogram_bench.py [BUILD_DIR]   (default build/release; build it first)
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from measure import best_seconds
from measure_bench import Server

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CASES = (("2^24 samples", 67_109), ("10^6 samples", 4_000))


def best_call(call, runs=5):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        call()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def line(name, seconds, goal_ms):
    print("%-62s %8.2f ms   (goal %d ms)" % (name, seconds * 1000, goal_ms))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "release"))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    tool = os.path.join(args.build, "src", "blocktool", "blocktool")
    gen = os.path.join(args.build, "src", "blockgen", "blockgen")
    for program in (tool, gen):
        if not os.path.exists(program):
            sys.exit("missing %s: build the release preset first" % program)
    sys.path.insert(0, os.path.join(args.build, "python"))
    try:
        import blockdump
    except ImportError:
        blockdump = None
    blocks = max(n for _, n in CASES)
    with tempfile.TemporaryDirectory(prefix="histogram-bench-") as folder:
        path = os.path.join(folder, "big.bin")
        subprocess.run([gen, path, "--blocks", str(blocks), "--count", "250"], check=True)
        print("recording: %d blocks of 250 words" % blocks)
        rec = blockdump.Recording(path) if blockdump else None
        for name, n in CASES:
            last = str(n - 1)
            goal = 100 if n > 10_000 else 20
            line("blocktool histogram, %s, --bins 100" % name,
                 best_seconds([tool, "histogram", path, "--columns", "1", "--column", "0",
                               "--bins", "100", "--last", last], folder), goal)
            line("blocktool xy, %s of 2 series, 256 x 256" % name,
                 best_seconds([tool, "xy", path, "--columns", "2", "--x", "0", "--y", "1",
                               "--width", "256", "--height", "256", "--last", last, "-o",
                               os.devnull], folder), goal)
            if rec is not None:
                line("Recording.histogram, %s, 100 bins" % name,
                     best_call(lambda: rec.histogram(0, bins=100, last=n - 1, columns=1)), goal)
                line("Recording.xy, %s of 2 series, 256 x 256" % name,
                     best_call(lambda: rec.xy(0, 1, width=256, height=256, last=n - 1,
                                              columns=2)), goal)
        try:
            server = Server(tool, path)
        except SystemExit as e:
            print("no viewer: %s" % e)
            return
        try:
            server.timed("/api/info")
            for name, n in CASES:
                goal = 100 if n > 10_000 else 20
                times = [server.timed("/api/histogram", column=0, columns=1, bins=100, first=0,
                                      last=n - 1) for _ in range(5)]
                print("%-62s median %6.2f ms, max %6.2f ms (goal %d ms)" % (
                    "/api/histogram, %s, 100 bins" % name, statistics.median(times),
                    max(times), goal))
                times = [server.timed("/api/xy", x=0, y=1, columns=2, width=256, height=256,
                                      first=0, last=n - 1) for _ in range(5)]
                print("%-62s median %6.2f ms, max %6.2f ms (goal %d ms)" % (
                    "/api/xy, %s of 2 series, 256 x 256" % name, statistics.median(times), max(times),
                    goal))
        except SystemExit as e:
            print("the viewer has no histogram: %s" % e)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
