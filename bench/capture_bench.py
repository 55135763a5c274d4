#!/usr/bin/env python3
"""blocktool capture against cat on a pseudo-terminal: throughput, latency and bytes lost.

The measurements are pty_bench.py's; capture runs as `capture PORT -o -`.

    capture_bench.py --blocktool build/release/src/blocktool/blocktool [--rounds N] [--check]

The throughput is taken in N rounds (5 unless told), cat and capture in turn, and the ratio is
their median: one round swings with the machine's load. --check exits 1 unless capture reaches
0.5x cat's throughput, a median latency of 1 ms or less, and loses no byte.
"""
import argparse
import sys

import pty_bench


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--rounds", type=int, default=5,
                        help="throughput rounds, cat and the reader in turn (default 5)")
    args = parser.parse_args()

    capture = pty_bench.Subject("capture", lambda name: [args.blocktool, "capture", name, "-o",
                                                         "-"], pty_bench.SETTLE)
    figures = pty_bench.measure([pty_bench.cat(), capture])
    ratio = pty_bench.throughput_rounds(pty_bench.cat(), capture, args.rounds, figures)
    if args.check:
        ok = (ratio >= 0.5 and figures["latency"]["capture"][0] <= 1.0 and
              figures["lost"]["capture"][0] == 0)
        print("targets " + ("met" if ok else "MISSED"))
        return 0 if ok else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
