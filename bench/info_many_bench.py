#!/usr/bin/env python3
"""Measures `blocktool info` over a folder of 1,000 small recordings (100 full blocks each, made
with blockgen): its wall time reading them on one thread (--jobs 1) against the default, which
reads several at once, as text and as JSON; the files are in the page cache (each run reads
them all once before timing).

usage: bench/info_many_bench.py [BUILD_DIR]   (default build/release; build it first)
"""
import glob
import os
import subprocess
import sys
import tempfile

from measure import ENV, best_seconds

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
TOOL = os.path.join(BUILD, "src", "blocktool", "blocktool")
GEN = os.path.join(BUILD, "src", "blockgen", "blockgen")
FILES = 1000
BLOCKS = 100
TARGET = 2.0  # one thread's time over the default's, at least


def main():
    for program in (TOOL, GEN):
        if not os.path.exists(program):
            sys.exit("missing %s: build the release preset first" % program)
    ok = True
    with tempfile.TemporaryDirectory(prefix="info-many-bench-") as folder:
        for i in range(FILES):
            # Each its own start, so no two files are alike.
            subprocess.run([GEN, os.path.join(folder, "rec%04d.bin" % i), "--blocks", str(BLOCKS),
                            "--start", str(852076800 + 3600 * i)], check=True,
                           stdout=subprocess.DEVNULL)
        names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*.bin")))
        subprocess.run([TOOL, "info", *names], cwd=folder, env=ENV, check=True,
                       stdout=subprocess.DEVNULL)
        print("blocktool info over %d recordings of %d blocks (%.1f MB), processors: %d" %
              (FILES, BLOCKS, FILES * BLOCKS * 512 / 1e6, os.cpu_count()))
        for form in ([], ["--json"]):
            one = best_seconds([TOOL, "info", "--jobs", "1", *form, *names], folder, runs=9)
            many = best_seconds([TOOL, "info", *form, *names], folder, runs=9)
            print("  %-6s --jobs 1 %.4f s, default %.4f s: %.2fx (target %.1fx)" %
                  (form[0] if form else "text", one, many, one / many, TARGET))
            ok = ok and one / many >= TARGET
    print("all targets met" if ok else "TARGET MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
