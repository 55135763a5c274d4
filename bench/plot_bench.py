#!/usr/bin/env python3
"""Measures `blocktool plot` on 200,000 full blocks: wall time against blockdump's on the same
file, peak memory, and the size of the picture.

usage: bench/plot_bench.py [BUILD_DIR]   (default build/release; build it first)

Targets: plot's best wall time at most blockdump's (its text to /dev/null, its fastest), peak
resident memory under 16 MiB, the SVG under 1 MiB. Exits 1 if one is missed.
"""
import os
import subprocess
import sys
import tempfile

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


if __name__ == "__main__":
    sys.exit(main())
