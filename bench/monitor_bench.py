#!/usr/bin/env python3
"""serial_monitor against cat on a pseudo-terminal: throughput, latency and bytes lost.

The measurements are pty_bench.py's, with bursts closed 1 ms after as well as 5 ms, and the
hang-up in the middle of a stream. The
monitor runs as `serial_monitor --seconds 600 PORT`, its standard input a pipe that stays open
and empty, as a terminal nobody types at.

    monitor_bench.py --monitor build/release/src/serial_monitor/serial_monitor [--rounds N]
                     [--check]

The throughput is taken in N rounds (5 unless told), cat and the monitor in turn, and the
ratio is their median. --check exits 1 unless the monitor reaches 0.5x cat's throughput, a
median latency of 1 ms or less, and loses no byte of the bursts.
"""
import argparse
import sys

import pty_bench


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--monitor", required=True)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--rounds", type=int, default=5,
                        help="throughput rounds, cat and the reader in turn (default 5)")
    args = parser.parse_args()

    monitor = pty_bench.Subject("serial_monitor",
                                lambda name: [args.monitor, "--seconds", "600", name],
                                pty_bench.SETTLE, idle_stdin=True)
    figures = pty_bench.measure([pty_bench.cat(), monitor], mid_stream=True, short_gap_ms=1)
    ratio = pty_bench.throughput_rounds(pty_bench.cat(), monitor, args.rounds, figures)
    if args.check:
        ok = (ratio >= 0.5 and figures["latency"]["serial_monitor"][0] <= 1.0 and
              figures["lost"]["serial_monitor"][0] == 0)
        print("targets " + ("met" if ok else "MISSED"))
        return 0 if ok else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
