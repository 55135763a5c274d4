"""A reader of a pseudo-terminal against cat: throughput, latency and bytes lost at a hang-up.

Shared by capture_bench.py and monitor_bench.py. The bench plays the device on the pty's master
side; the reader (a program given the slave's name, or cat on the slave, which the bench sets
raw) writes what it gets to a pipe the bench reads.

- throughput: MIB mebibytes written as fast as the master takes them, timed from the first
  write to the last byte out of the reader's pipe (after the reader's settle wait);
- latency: one byte at a time, a few milliseconds apart; the time from the write to the byte
  out of the pipe, median and 95th percentile over LATENCY_SAMPLES bytes;
- loss: RUNS times a 1,000-byte burst, then the master closes GAP_MS later (a device unplugged
  right after sending); the bytes the reader got short of the burst. The tty drops what is
  unread at a hang-up, so this measures how promptly each reader takes what arrives (a bench
  may add a shorter gap, which tells a reader that sleeps a few milliseconds more surely);
- loss mid-stream: RUNS times STREAM_KIB kibibytes written as fast as the master takes them,
  and the master closed as soon as the last write returned.
"""
import os
import select
import statistics
import subprocess
import threading
import time
import tty

SETTLE = 2.0
MIB = 64
LATENCY_SAMPLES = 200
RUNS = 20
BURST = 1000
GAP_MS = 5
STREAM_KIB = 256


class Reader:
    """A reader process on a fresh pty, its standard output read by the bench.

    `command(name)` gives the command line for the slave's name; `settle` is how long the
    program takes before it reads; with `idle_stdin` its standard input is a pipe the bench
    keeps open and never writes (a terminal nobody types at), else /dev/null."""

    def __init__(self, command, settle, idle_stdin=False):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        name = os.ttyname(self.slave)
        self.proc = subprocess.Popen(command(name),
                                     stdin=subprocess.PIPE if idle_stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = self.proc.stdout.fileno()
        # The slave stays open here so the tty outlives the reader's open.
        time.sleep(settle + 0.3)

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
        if self.proc.stdin is not None:
            self.proc.stdin.close()
        os.close(self.slave)


class Subject:
    """One reader as the bench starts it."""

    def __init__(self, label, command, settle, idle_stdin=False):
        self.label = label
        self.command = command
        self.settle = settle
        self.idle_stdin = idle_stdin

    def start(self):
        return Reader(self.command, self.settle, self.idle_stdin)


def cat():
    return Subject("cat", lambda name: ["cat", name], 0.0)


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


def read_to_end(fd, timeout):
    return read_exactly(fd, float("inf"), timeout)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def throughput(subject):
    total = MIB << 20
    reader = subject.start()
    data = bytes(range(256)) * 4096  # 1 MiB

    def write():
        for _ in range(MIB):
            write_all(reader.master, data)

    start = time.perf_counter()
    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    got = read_exactly(reader.out, total, 120)
    elapsed = time.perf_counter() - start
    writer.join(timeout=5)
    reader.close()
    if got != total:
        raise RuntimeError(f"{subject.label}: {got} of {total} bytes arrived")
    return total / elapsed / 1e6


def latency(subject):
    reader = subject.start()
    samples = []
    for i in range(LATENCY_SAMPLES):
        time.sleep(0.002 + (i % 5) * 0.001)
        start = time.perf_counter()
        os.write(reader.master, b"x")
        if read_exactly(reader.out, 1, 5) != 1:
            raise RuntimeError(f"{subject.label}: a byte did not arrive")
        samples.append((time.perf_counter() - start) * 1000)
    reader.close()
    samples.sort()
    return statistics.median(samples), samples[int(len(samples) * 0.95)]


def lost(subject, gap_ms=GAP_MS):
    """Bytes lost over RUNS bursts closed gap_ms after, and in how many of them."""
    total = 0
    runs = 0
    burst = bytes((i * 7) & 0xFF for i in range(BURST))
    for _ in range(RUNS):
        reader = subject.start()
        os.write(reader.master, burst)
        time.sleep(gap_ms / 1000)
        os.close(reader.master)
        reader.master = -1
        got = read_exactly(reader.out, BURST, 5)
        reader.close()
        total += BURST - got
        runs += 1 if got < BURST else 0
    return total, runs


def lost_mid_stream(subject):
    """Bytes lost over RUNS streams cut off by a hang-up, and in how many of them."""
    total = 0
    runs = 0
    data = bytes(range(256)) * (STREAM_KIB * 4)
    for _ in range(RUNS):
        reader = subject.start()
        got = [0]
        collector = threading.Thread(target=lambda: got.__setitem__(0, read_to_end(reader.out,
                                                                                    30)))
        collector.start()
        write_all(reader.master, data)
        os.close(reader.master)
        reader.master = -1
        collector.join()
        reader.close()
        total += len(data) - got[0]
        runs += 1 if got[0] < len(data) else 0
    return total, runs


def throughput_rounds(base, subject, rounds, figures):
    """The reader's throughput over `base`'s (cat's) in `rounds` rounds, the two in turn so that
    both see the same load; the first round is measure()'s. Prints each round and the median,
    lowest and highest ratio; returns the median."""
    ratios = [figures["rate"][subject.label] / figures["rate"][base.label]]
    for _ in range(rounds - 1):
        ratios.append(throughput(subject) / throughput(base))
    for i, r in enumerate(ratios, 1):
        print(f"round {i}: {subject.label}/{base.label} throughput {r:.2f}x", flush=True)
    median = statistics.median(ratios)
    print(f"{subject.label}/{base.label} throughput {median:.2f}x, the median of {len(ratios)} "
          f"rounds ({min(ratios):.2f}-{max(ratios):.2f}x)", flush=True)
    return median


def measure(subjects, mid_stream=False, short_gap_ms=None):
    """Every figure for every subject, printed one line a subject; returned by label."""
    rates = {s.label: throughput(s) for s in subjects}
    delays = {s.label: latency(s) for s in subjects}
    losses = {s.label: lost(s) for s in subjects}
    short = {s.label: lost(s, short_gap_ms) for s in subjects} if short_gap_ms else {}
    cut = {s.label: lost_mid_stream(s) for s in subjects} if mid_stream else {}
    width = max(len(s.label) for s in subjects)
    for s in subjects:
        k = s.label
        line = (f"{k:{width}} throughput {rates[k]:8.1f} MB/s   latency median "
                f"{delays[k][0]:.3f} ms, 95% {delays[k][1]:.3f} ms   lost {losses[k][0]} of "
                f"{RUNS * BURST} bytes in {RUNS} bursts ({losses[k][1]} runs)")
        if short_gap_ms:
            line += (f"   {short_gap_ms} ms gap: lost {short[k][0]} bytes ({short[k][1]} "
                     f"runs)")
        if mid_stream:
            line += (f"   mid-stream: lost {cut[k][0]} of {RUNS * STREAM_KIB * 1024} bytes "
                     f"({cut[k][1]} runs)")
        print(line, flush=True)
    return {"rate": rates, "latency": delays, "lost": losses, "short_gap": short,
            "mid_stream": cut}
