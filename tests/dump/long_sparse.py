#!/usr/bin/env python3
"""Long run: a sparse recording larger than 4 GiB, with real blocks past the 4 GiB offset.

The holes read as zero blocks. Checks the block numbers and stamps around and past the
4 GiB mark, the number of blocks printed, the exit status and the dump's peak memory.

usage: long_sparse.py --exe build/release/src/dump/blockdump
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recordings import BLOCK, encode  # noqa: E402

FOUR_GIB_BLOCK = 2**32 // BLOCK          # the first block that starts at 4 GiB
TOTAL_BLOCKS = FOUR_GIB_BLOCK + 4096      # 4 GiB + 2 MiB
MARKED = [0, FOUR_GIB_BLOCK - 1, FOUR_GIB_BLOCK, FOUR_GIB_BLOCK + 1, TOTAL_BLOCKS - 1]


def block_bytes(number):
    # seconds = the block number, micros = 7, three words holding the number's parts.
    return encode(3, 1, number, 7, [number >> 16, number & 0xFFFF, 0xBEEF])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--exe", required=True)
    exe = os.path.abspath(parser.parse_args().exe)
    with tempfile.TemporaryDirectory(prefix="blockdump-sparse-") as folder:
        path = os.path.join(folder, "analog08.bin")
        with open(path, "wb") as f:
            f.truncate(TOTAL_BLOCKS * BLOCK)
            for n in MARKED:
                f.seek(n * BLOCK)
                f.write(block_bytes(n))
        print("recording: %d blocks, %.2f GiB apparent, %d KiB on disk" %
              (TOTAL_BLOCKS, os.path.getsize(path) / 2**30, os.stat(path).st_blocks // 2))
        marks = "|".join("^block %d " % n for n in MARKED)
        # awk keeps the marked blocks' lines and counts the header lines.
        script = ("/usr/bin/time -o rss.txt -f '%%M' %s | awk '/%s/{show=4} show>0{print; show--} "
                  "/^block [0-9]+ seconds /{n++} END{print \"blocks\", n}'" % (exe, marks))
        start = time.monotonic()
        proc = subprocess.run(["bash", "-o", "pipefail", "-c", script], cwd=folder,
                              env=dict(os.environ, TZ="UTC"), capture_output=True, text=True)
        elapsed = time.monotonic() - start
        with open(os.path.join(folder, "rss.txt")) as f:
            rss = int(f.read().split()[-1])
    out = proc.stdout
    failures = []
    if proc.returncode != 0:
        failures.append("exit status %d: %s" % (proc.returncode, proc.stderr))
    if ("blocks %d\n" % TOTAL_BLOCKS) not in out:
        failures.append("block count: %r" % out.splitlines()[-1:])
    for n in MARKED:
        header = "block %d seconds %d micros 7 count 3 overrun 1 (" % (n, n)
        words = "%x %x beef\n" % (n >> 16, n & 0xFFFF)
        if header not in out or words not in out:
            failures.append("block %d not printed as written" % n)
    # After a hole the interval is measured from a zero block; between neighbours it is 1 s.
    for n, interval in ((FOUR_GIB_BLOCK - 1, ((FOUR_GIB_BLOCK - 1) * 1000000 + 7) % 2**32),
                        (FOUR_GIB_BLOCK, 1000000)):
        if ("beef\nmicroseconds %d\n" % interval) not in out:
            failures.append("interval of block %d" % n)
    if rss >= 4096:
        failures.append("peak memory %d KiB" % rss)
    print("dumped in %.1f s, peak resident memory %d KiB" % (elapsed, rss))
    for f in failures:
        print("FAIL:", f)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
