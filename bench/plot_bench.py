#!/usr/bin/env python3
"""Measures `blocktool plot` on 200,000 full blocks: wall time against blockdump's on the same
file, peak memory, and the size of the picture.

usage: bench/plot_bench.py [BUILD_DIR]   (default build/release; build it first)

Targets: plot's best wall time at most blockdump's (its text to /dev/null, its fastest), peak
resident memory under 16 MiB, the SVG under 1 MiB. Exits 1 if one is missed.

    bench/plot_bench.py compare BEFORE_BUILD AFTER_BUILD [--runs N]

times two builds' `plot` in interleaved runs on 200,000 and 1,000,000 full blocks, default
options and 250 series at 10000 x 10000, and checks that their SVGs are the same bytes; exits 1
where they differ or AFTER is slower than BEFORE by median.
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import tempfile
import time

from measure import best_seconds, peak_kib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
DUMP = os.path.join(BUILD, "src", "dump", "blockdump")
TOOL = os.path.join(BUILD, "src", "blocktool", "blocktool")
GEN = os.path.join(BUILD, "src", "blockgen", "blockgen")

BLOCKS = 200_000
RUNS = 5
MEMORY_LIMIT_KIB = 16 * 1024
SIZE_LIMIT = 1 << 20

# Option sets of plot: the default picture and the widest, tallest one with the most series.
CASES = [
    ("default (3 series, 1200 x 600)", []),
    ("250 series, 10000 x 10000", ["--columns", "250", "--width", "10000", "--height", "10000"]),
]


def main():
    for tool in (DUMP, TOOL, GEN):
        if not os.path.exists(tool):
            sys.exit("missing %s: build the release preset first" % tool)
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time (Debian package time) is needed")
    ok = True
    with tempfile.TemporaryDirectory(prefix="blocktool-plot-bench-") as folder:
        # blockdump reads analog08.bin in its working directory.
        subprocess.run([GEN, os.path.join(folder, "analog08.bin"), "--blocks", str(BLOCKS),
                        "--count", "250"], check=True)
        recording = os.path.join(folder, "analog08.bin")
        dump_s = best_seconds([DUMP], folder, RUNS)
        print("blockdump, %d full blocks (%.1f MB), text to /dev/null: best of %d %.3f s" %
              (BLOCKS, os.path.getsize(recording) / 1e6, RUNS, dump_s))
        for name, options in CASES:
            command = [TOOL, "plot", "analog08.bin", "-o", "plot.svg"] + options
            plot_s = best_seconds(command, folder, RUNS)
            kib = peak_kib(command, folder, runs=3)
            size = os.path.getsize(os.path.join(folder, "plot.svg"))
            print("plot %s: best of %d %.3f s (%.2f of blockdump's, target 1.00), peak %.1f MiB "
                  "(target < 16), SVG %d bytes (target < %d)" %
                  (name, RUNS, plot_s, plot_s / dump_s, kib / 1024, size, SIZE_LIMIT))
            ok = ok and plot_s <= dump_s and kib < MEMORY_LIMIT_KIB and size < SIZE_LIMIT
        # Standard input that is a regular file is read again in place; from a pipe, the blocks
        # are kept in a temporary file (in TMPDIR) for the second pass.
        command = [TOOL, "plot", "-", "-o", "plot.svg"]
        stdin_s = best_seconds(command, folder, RUNS, stdin_path=recording)
        kib = peak_kib(command, folder, runs=3, stdin_path=recording)
        print("plot from standard input (a file, read in place): best of %d %.3f s, peak "
              "%.1f MiB (target < 16)" % (RUNS, stdin_s, kib / 1024))
        ok = ok and kib < MEMORY_LIMIT_KIB
        piped = ["sh", "-c", 'cat analog08.bin | "$0" plot - -o plot.svg', TOOL]
        pipe_s = best_seconds(piped, folder, RUNS)
        print("plot from a pipe (the blocks spooled): best of %d %.3f s" % (RUNS, pipe_s))
    print("targets met" if ok else "TARGET MISSED")
    return 0 if ok else 1


def compare(argv):
    parser = argparse.ArgumentParser(prog="plot_bench.py compare")
    parser.add_argument("before", help="build folder of before")
    parser.add_argument("after", help="build folder of now")
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args(argv)
    tools = [(name, os.path.join(os.path.abspath(b), "src", "blocktool", "blocktool"))
             for name, b in (("before", args.before), ("after", args.after))]
    ok = True
    with tempfile.TemporaryDirectory(prefix="blocktool-plot-compare-") as folder:
        gen = os.path.join(os.path.abspath(args.after), "src", "blockgen", "blockgen")
        for blocks in (200_000, 1_000_000):
            recording = os.path.join(folder, "r%d.bin" % blocks)
            subprocess.run([gen, recording, "--blocks", str(blocks), "--count", "250"],
                           check=True)
            for name, options in CASES:
                times = {n: [] for n, _ in tools}
                for _ in range(args.runs):
                    for n, tool in tools:
                        out = os.path.join(folder, n + ".svg")
                        start = time.perf_counter()
                        subprocess.run([tool, "plot", recording, "-o", out] + options,
                                       check=True, stdout=subprocess.DEVNULL)
                        times[n].append(time.perf_counter() - start)
                same = filecmp.cmp(os.path.join(folder, "before.svg"),
                                   os.path.join(folder, "after.svg"), shallow=False)
                b, a = (statistics.median(times[n]) for n, _ in tools)
                print("%d blocks, %s, %d interleaved runs: before median %.4f s (best %.4f), "
                      "after median %.4f s (best %.4f): %.2fx before's time; SVG %s" %
                      (blocks, name, args.runs, b, min(times["before"]), a, min(times["after"]),
                       a / b, "the same bytes" if same else "DIFFERS"))
                ok = ok and same and a <= b
    print("after is at least as fast, same bytes" if ok else "SLOWER OR DIFFERENT")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(compare(sys.argv[2:]) if sys.argv[1:2] == ["compare"] else main())
