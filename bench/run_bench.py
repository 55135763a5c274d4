#!/usr/bin/env python3
"""Measures the dump: instructions per block, pipe throughput against cat, peak memory.

usage: bench/run_bench.py [BUILD_DIR]   (default build/release; build it first)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from measure import best_seconds, peak_kib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
DUMP = os.path.join(BUILD, "src", "dump", "blockdump")
GEN = os.path.join(BUILD, "src", "blockgen", "blockgen")

CALLGRIND_BLOCKS = 20_000
THROUGHPUT_BLOCKS = 200_000
MEMORY_BLOCKS = (20_000, 400_000)
INSTRUCTION_TARGET = 5_000


def make_recording(folder, blocks):
    subprocess.run([GEN, os.path.join(folder, "analog08.bin"), "--blocks", str(blocks),
                    "--count", "249", "--force"], check=True)


def instructions_per_block(folder, tz):
    out = os.path.join(folder, "callgrind.out")
    proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, DUMP],
                          cwd=folder, env=dict(os.environ, TZ=tz), stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, check=True)
    total = int(re.search(r"Collected : (\d+)", proc.stderr).group(1))
    return total, total / CALLGRIND_BLOCKS


def main():
    for tool in (DUMP, GEN):
        if not os.path.exists(tool):
            sys.exit("missing %s: build the release preset first" % tool)
    if shutil.which("valgrind") is None or not os.path.exists("/usr/bin/time"):
        sys.exit("valgrind and GNU time (Debian package time) are needed")
    ok = True
    with tempfile.TemporaryDirectory(prefix="blockdump-bench-") as folder:
        make_recording(folder, CALLGRIND_BLOCKS)
        for tz in ("UTC", "America/New_York"):
            total, per_block = instructions_per_block(folder, tz)
            print("instructions, %d full blocks, TZ=%s: %d total, %.0f per block (target %d)" %
                  (CALLGRIND_BLOCKS, tz, total, per_block, INSTRUCTION_TARGET))
            ok = ok and per_block <= INSTRUCTION_TARGET

        make_recording(folder, THROUGHPUT_BLOCKS)
        text = os.path.join(folder, "dump.txt")
        with open(text, "wb") as f:
            subprocess.run([DUMP], cwd=folder, stdout=f, env=dict(os.environ, TZ="UTC"), check=True)
        size = os.path.getsize(text)
        dump_s = best_seconds([DUMP], folder, pipe=True)
        cat_s = best_seconds(["cat", text], folder, pipe=True)
        print("pipe throughput, %d blocks, %.1f MB of text: blockdump %.0f MB/s, cat %.0f MB/s "
              "(ratio %.2f, target 0.50)" %
              (THROUGHPUT_BLOCKS, size / 1e6, size / dump_s / 1e6, size / cat_s / 1e6,
               cat_s / dump_s))
        ok = ok and cat_s / dump_s >= 0.5

    for blocks in MEMORY_BLOCKS:
        with tempfile.TemporaryDirectory(prefix="blockdump-bench-") as folder:
            make_recording(folder, blocks)
            rss = peak_kib([DUMP], folder)
            print("peak resident memory, %d blocks (%d MB file): %d KiB (target under 4096)" %
                  (blocks, blocks * 512 // 1_000_000, rss))
            ok = ok and rss < 4096
    print("all targets met" if ok else "TARGET MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
