#!/usr/bin/env python3
"""Measures blocktool on 200,000 full blocks: csv throughput into a pipe against cat of the same
CSV, csv with a description (names, units, physical values) against csv --raw, info's wall time
against blockdump's on the same file, and peak memory of both.

usage: bench/blocktool_bench.py [BUILD_DIR]   (default build/release; build it first)
"""
import os
import subprocess
import sys
import tempfile

from measure import ENV, best_seconds, peak_kib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
TOOL = os.path.join(BUILD, "src", "blocktool", "blocktool")
DUMP = os.path.join(BUILD, "src", "dump", "blockdump")
GEN = os.path.join(BUILD, "src", "blockgen", "blockgen")
BLOCKS = 200_000
# Three series of three calibrations, as a logger's sensors have them.
DESCRIPTION = """title = "bench"
columns = 3
[[series]]
name = "pressure"
unit = "bar"
scale = 0.001
offset = -1.5
[[series]]
name = "temperature"
unit = "degC"
scale = 0.01
offset = -40
[[series]]
name = "supply"
unit = "V"
scale = 0.0001
"""


def main():
    for program in (TOOL, DUMP, GEN):
        if not os.path.exists(program):
            sys.exit("missing %s: build the release preset first" % program)
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time (Debian package time) is needed")
    ok = True
    with tempfile.TemporaryDirectory(prefix="blocktool-bench-") as folder:
        subprocess.run([GEN, os.path.join(folder, "analog08.bin"), "--blocks", str(BLOCKS),
                        "--count", "250"], check=True)
        table = os.path.join(folder, "samples.csv")
        with open(table, "wb") as f:
            subprocess.run([TOOL, "csv"], cwd=folder, stdout=f, env=ENV, check=True)
        size = os.path.getsize(table)
        csv_s = best_seconds([TOOL, "csv"], folder, pipe=True)
        cat_s = best_seconds(["cat", table], folder, pipe=True)
        ratio = cat_s / csv_s
        print("csv into a pipe, %d blocks, %.1f MB of CSV: blocktool %.0f MB/s, cat %.0f MB/s "
              "(ratio %.2f, target 0.50)" %
              (BLOCKS, size / 1e6, size / csv_s / 1e6, size / cat_s / 1e6, ratio))
        ok = ok and ratio >= 0.5

        described = os.path.join(folder, "described")
        os.mkdir(described)
        os.link(os.path.join(folder, "analog08.bin"), os.path.join(described, "analog08.bin"))
        with open(os.path.join(described, "analog08.toml"), "w", encoding="utf-8") as f:
            f.write(DESCRIPTION)
        with open(os.path.join(folder, "physical.csv"), "wb") as f:
            subprocess.run([TOOL, "csv"], cwd=described, stdout=f, env=ENV, check=True)
        physical_size = os.path.getsize(os.path.join(folder, "physical.csv"))
        raw_s = best_seconds([TOOL, "csv", "--raw"], described, pipe=True)
        physical_s = best_seconds([TOOL, "csv"], described, pipe=True)
        ratio = physical_s / raw_s
        print("csv with a description into a pipe: %.3f s, %.1f MB (%.0f MB/s); csv --raw %.3f s, "
              "%.1f MB (%.0f MB/s); ratio %.2f (target 1.50 at most)" %
              (physical_s, physical_size / 1e6, physical_size / physical_s / 1e6, raw_s,
               size / 1e6, size / raw_s / 1e6, ratio))
        ok = ok and ratio <= 1.5
        described_kib = peak_kib([TOOL, "csv"], described)
        print("peak resident memory of csv with a description: %d KiB (target under 8192)" %
              described_kib)
        ok = ok and described_kib < 8192

        info_s = best_seconds([TOOL, "info"], folder)
        dump_s = best_seconds([DUMP], folder, pipe=True)
        print("info %.3f s, blockdump into a pipe %.3f s (ratio %.3f, target 0.50 at most)" %
              (info_s, dump_s, info_s / dump_s))
        ok = ok and info_s <= dump_s / 2

        csv_kib = peak_kib([TOOL, "csv"], folder)
        info_kib = peak_kib([TOOL, "info"], folder)
        info_limit = (4 * BLOCKS + 8 * 1024 * 1024) // 1024
        print("peak resident memory: csv %d KiB (target under 8192), info %d KiB (target under "
              "%d)" % (csv_kib, info_kib, info_limit))
        ok = ok and csv_kib < 8192 and info_kib < info_limit
    print("all targets met" if ok else "TARGET MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
