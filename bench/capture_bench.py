#!/usr/bin/env python3
"""blocktool capture against cat on a pseudo-terminal: throughput, latency and bytes lost.

The bench plays the device on the pty's master side; the reader (capture -o -, or cat on the
slave, which the bench sets raw) writes what it gets to a pipe the bench reads.

- throughput: MIB mebibytes written as fast as the master takes them, timed from the first
  write to the last byte out of the reader's pipe (capture after its 2 s settle);
- latency: one byte at a time, a few milliseconds apart; the time from the write to the byte
  out of the pipe, median and 95th percentile over LATENCY_SAMPLES bytes;
- loss: RUNS times a 1,000-byte burst, then the master closes GAP_MS later (a device unplugged
  right after sending); the bytes the reader got short of the burst. The tty drops what is
  unread at a hang-up, so this measures how promptly each reader takes what arrives.

    capture_bench.py --blocktool build/release/src/blocktool/blocktool [--check]

--check exits 1 unless capture reaches 0.5x cat's throughput, a median latency of 1 ms or less,
and loses no byte.
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import threading
import time
import tty

SETTLE = 2.0
MIB = 64
LATENCY_SAMPLES = 200
RUNS = 20
BURST = 1000
GAP_MS = 5


class Reader:
    """A reader process on a fresh pty, its standard output read by the bench."""

    def __init__(self, kind, blocktool, extra=()):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        name = os.ttyname(self.slave)
        if kind == "cat":
            command = ["cat", name]
        else:
            command = [blocktool, "capture", name, "-o", "-", *extra]
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.out = self.proc.stdout.fileno()
        # The slave stays open here so the tty outlives the reader's open; capture waits for
        # its settle, cat is ready once it has opened the tty.
        time.sleep(SETTLE + 0.3 if kind == "capture" else 0.3)

    def close(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        os.close(self.slave)


def read_exactly(fd, count, timeout):
    got = 0
    deadline = time.monotonic() + timeout
    while got < count and time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.5)
        if r:
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                break
            got += len(chunk)
    return got


def throughput(kind, blocktool):
    total = MIB << 20
    reader = Reader(kind, blocktool)
    data = bytes(range(256)) * 4096  # 1 MiB

    def write():
        for _ in range(MIB):
            view = memoryview(data)
            while view:
                view = view[os.write(reader.master, view):]

    start = time.perf_counter()
    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    got = read_exactly(reader.out, total, 120)
    elapsed = time.perf_counter() - start
    writer.join(timeout=5)
    reader.close()
    if got != total:
        raise RuntimeError(f"{kind}: {got} of {total} bytes arrived")
    return total / elapsed / 1e6


def latency(kind, blocktool):
    reader = Reader(kind, blocktool)
    samples = []
    for i in range(LATENCY_SAMPLES):
        time.sleep(0.002 + (i % 5) * 0.001)
        start = time.perf_counter()
        os.write(reader.master, b"x")
        if read_exactly(reader.out, 1, 5) != 1:
            raise RuntimeError(f"{kind}: a byte did not arrive")
        samples.append((time.perf_counter() - start) * 1000)
    reader.close()
    samples.sort()
    return statistics.median(samples), samples[int(len(samples) * 0.95)]


def lost(kind, blocktool):
    total = 0
    burst = bytes((i * 7) & 0xFF for i in range(BURST))
    for _ in range(RUNS):
        reader = Reader(kind, blocktool)
        os.write(reader.master, burst)
        time.sleep(GAP_MS / 1000)
        os.close(reader.master)
        reader.master = -1
        got = read_exactly(reader.out, BURST, 5)
        reader.close()
        total += BURST - got
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()

    rates = {k: throughput(k, args.blocktool) for k in ("cat", "capture")}
    delays = {k: latency(k, args.blocktool) for k in ("cat", "capture")}
    losses = {k: lost(k, args.blocktool) for k in ("cat", "capture")}
    for k in ("cat", "capture"):
        print(f"{k:8} throughput {rates[k]:8.1f} MB/s   latency median {delays[k][0]:.3f} ms, "
              f"95% {delays[k][1]:.3f} ms   lost {losses[k]} of {RUNS * BURST} bytes "
              f"in {RUNS} bursts")
    ratio = rates["capture"] / rates["cat"]
    print(f"capture/cat throughput {ratio:.2f}x")
    if args.check:
        ok = ratio >= 0.5 and delays["capture"][0] <= 1.0 and losses["capture"] == 0
        print("targets " + ("met" if ok else "MISSED"))
        return 0 if ok else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
