#!/usr/bin/env python3
"""End-to-end tests of the blockdump program.

Each case lays a recording in a scratch folder, runs the built program there and compares its
whole output and exit status with what this script derives on its own from the bytes it wrote.
"""
import datetime
import os
import random
import shlex
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Program  # noqa: E402
from recordings import decode, encode  # noqa: E402
import suite  # noqa: E402

ARGS = None
BANNER = "Hello World!\nblock size 512\n"


def utc_text(seconds):
    if ARGS.windows_runtime and seconds < -946684800:
        return "time unavailable"  # the Windows runtime's localtime refuses times before 1970
    t = datetime.datetime(2000, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(
        seconds=seconds)
    return t.strftime("%a %Y-%m-%d %H:%M:%S") + " " + ARGS.utc_name


def expected(raw, time_text=utc_text):
    """The dump of `raw`, derived independently of the program."""
    out = [BANNER]
    previous = 0
    for number in range(len(raw) // 512):
        count, overrun, seconds, micros, data = decode(raw, number)
        out.append("block %d seconds %d micros %d count %d overrun %d (%s)\n" %
                   (number, seconds, micros, count, overrun, time_text(seconds)))
        for pos in range(0, count, 3):
            group = data[pos:min(pos + 3, 250)]
            if group:
                out.append(" ".join("%x" % w for w in group) + "\n")
        stamp = (seconds * 1000000 + micros) % 2**32
        out.append("microseconds %d\n" % ((stamp - previous) % 2**32))
        previous = stamp
    return "".join(out)


class Run:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def run_dump(folder, args=(), tz=None, shell_suffix=None):
    env = dict(os.environ, TZ=ARGS.utc_zone if tz is None else tz)
    proc = Program(ARGS.exe, ARGS.runner).run(*args, cwd=folder, env=env, timeout=60,
                                              shell_suffix=shell_suffix)
    stdout = proc.stdout.decode("ascii")
    if ARGS.crlf:
        lines = stdout.split("\n")
        for line in lines[:-1]:
            assert line.endswith("\r"), "line without CR LF: %r" % line
        stdout = "\n".join(line[:-1] for line in lines[:-1]) + ("\n" if len(lines) > 1 else "")
    return Run(proc.returncode, stdout, proc.stderr.decode("utf-8", "replace"))


class DumpTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="blockdump-e2e-")
        self.folder = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def write(self, raw, name="analog08.bin"):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(raw)
        if ARGS.export_fixtures:
            with open(os.path.join(ARGS.export_fixtures, self.id().split(".")[-1] + ".bin"),
                      "wb") as f:
                f.write(raw)
        return raw

    def assertDump(self, raw, **kwargs):
        run = run_dump(self.folder, **kwargs)
        self.assertEqual(run.stdout, expected(raw))
        self.assertEqual(run.returncode, 0, run.stderr)
        return run

    def test_empty_file_prints_the_banner_only(self):
        self.assertDump(self.write(b""))

    def test_missing_file_fails_after_the_banner(self):
        run = run_dump(self.folder)
        self.assertEqual(run.stdout, BANNER + "failed to open file\n")
        self.assertEqual(run.returncode, 1)

    @unittest.skipIf(sys.platform == "win32", "POSIX folder semantics")
    def test_directory_in_place_of_the_file_fails_to_read_and_ends(self):
        os.mkdir(os.path.join(self.folder, "analog08.bin"))
        run = run_dump(self.folder)
        if ARGS.windows_runtime:
            # Windows refuses to open a folder as a file at all.
            self.assertEqual(run.stdout, BANNER + "failed to open file\n")
        else:
            self.assertIn(run.stdout, (BANNER + "failed to read file\n",
                                       BANNER + "failed to open file\n"))
        self.assertEqual(run.returncode, 1)

    def test_trailing_partial_block_is_skipped(self):
        raw = self.write(encode(count=3, seconds=5, data=[1, 2, 3]) + b"\xff" * 100)
        self.assertDump(raw)
        self.assertEqual(expected(raw).count("block "), 2)  # banner line + one block

    def test_piece_shorter_than_a_block_alone(self):
        self.assertDump(self.write(b"\x01" * 511))

    def test_two_blocks_interval_from_the_previous_stamp(self):
        raw = self.write(encode(count=0, seconds=100, micros=250000) +
                         encode(count=0, seconds=101, micros=10))
        run = self.assertDump(raw)
        self.assertEqual(run.stdout, BANNER +
                         "block 0 seconds 100 micros 250000 count 0 overrun 0 "
                         "(Sat 2000-01-01 00:01:40 %s)\nmicroseconds 100250000\n"
                         "block 1 seconds 101 micros 10 count 0 overrun 0 "
                         "(Sat 2000-01-01 00:01:41 %s)\nmicroseconds 750010\n" %
                         (ARGS.utc_name, ARGS.utc_name))

    def test_counts_and_the_end_of_the_data_area(self):
        data = [(i * 0x101) & 0xFFFF for i in range(250)]
        raw = self.write(b"".join(encode(count=c, seconds=i, data=data)
                                  for i, c in enumerate([0, 4, 249, 250, 251, 65535])))
        run = self.assertDump(raw)
        lines = run.stdout.splitlines()
        # count 4 shows words 3 to 5; count 250 and above end on word 249 alone.
        self.assertIn("303 404 505", lines)
        self.assertEqual(run.stdout.count("\n%x\nmicroseconds" % data[249]), 3)

    def test_stamps_that_wrap(self):
        raw = self.write(encode(seconds=4294, micros=900000) + encode(seconds=4295, micros=100000))
        run = self.assertDump(raw)
        intervals = [l for l in run.stdout.splitlines() if l.startswith("microseconds")]
        self.assertEqual(intervals, ["microseconds 4294900000", "microseconds 200000"])

    def test_negative_fields_and_unsigned_counters(self):
        raw = self.write(encode(count=0, overrun=65535, seconds=-1, micros=-5))
        run = self.assertDump(raw)
        self.assertIn("seconds -1 micros -5 count 0 overrun 65535 "
                      "(Fri 1999-12-31 23:59:59 %s)" % ARGS.utc_name, run.stdout)

    def test_times_around_1970(self):
        # The first second of 1970 and the one before it; Windows refuses the latter.
        raw = self.write(encode(seconds=-946684800) + encode(seconds=-946684801) +
                         encode(seconds=-2**31))
        run = self.assertDump(raw)
        self.assertIn("(Thu 1970-01-01 00:00:00 %s)" % ARGS.utc_name, run.stdout)
        before = "(time unavailable)" if ARGS.windows_runtime else \
            "(Wed 1969-12-31 23:59:59 %s)" % ARGS.utc_name
        self.assertIn("seconds -946684801 micros 0 count 0 overrun 0 " + before, run.stdout)

    def test_many_random_blocks(self):
        rng = random.Random(8)
        raw = self.write(b"".join(
            encode(count=rng.choice([0, 1, 2, 3, 100, 248, 249, rng.randrange(65536)]),
                   overrun=rng.randrange(65536), seconds=rng.randrange(0, 2**30),
                   micros=rng.randrange(-2**31, 2**31),
                   data=[rng.randrange(65536) for _ in range(250)])
            for _ in range(300)))
        self.assertDump(raw)

    def test_arguments_are_ignored(self):
        raw = self.write(encode(count=2, data=[0xAB, 0]))
        self.assertDump(raw, args=["--help", "other.bin"])

    def test_time_zone_from_the_environment(self):
        # 2027-07-01 12:00:00 UTC, in daylight saving time in New York.
        self.write(encode(seconds=867758400))
        run = run_dump(self.folder, tz=ARGS.dst_zone)
        self.assertIn("(Thu 2027-07-01 08:00:00 %s)" % ARGS.dst_name, run.stdout)

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_full_disk_fails(self):
        self.write(encode(count=249) * 200)
        run = run_dump(self.folder, shell_suffix="> /dev/full")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)

    def test_closed_stdout_fails(self):
        if ARGS.runner:
            self.skipTest("the emulator owns the descriptors")
        self.write(encode(count=3))
        run = run_dump(self.folder, shell_suffix=">&-")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stderr, "blockdump: cannot write output: %s\n" % os.strerror(9))

    def _dump_into_closed_pipe(self, ignore_sigpipe):
        self.write(encode(count=249, data=range(250)) * 4000)  # 4 MB of text, far past a pipe
        proc = subprocess.Popen(
            ARGS.runner + [ARGS.exe], cwd=self.folder, env=dict(os.environ, TZ=ARGS.utc_zone),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=(lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
            if ignore_sigpipe else None)
        first = proc.stdout.readline()
        proc.stdout.close()  # the reader goes away, like head -1
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            self.fail("blockdump kept running after its reader exited")
        stderr = proc.stderr.read().decode()
        proc.stderr.close()
        self.assertEqual(first, b"Hello World!\r\n" if ARGS.crlf else b"Hello World!\n")
        return proc.returncode, stderr

    def test_reader_that_exits_ends_the_run_by_sigpipe(self):
        if ARGS.runner:
            self.skipTest("POSIX signals: the emulator, not the program, receives SIGPIPE")
        status, _ = self._dump_into_closed_pipe(ignore_sigpipe=False)
        self.assertEqual(status, -signal.SIGPIPE)

    def test_reader_that_exits_with_sigpipe_ignored_fails_with_a_message(self):
        status, stderr = self._dump_into_closed_pipe(ignore_sigpipe=True)
        self.assertEqual(status, 1)
        if ARGS.windows_runtime:
            # The runtime's own errno for a pipe without a reader (Wine's msvcrt: EINVAL).
            self.assertRegex(stderr, r"\Ablockdump: cannot write output: [^\r\n]+\r\n\Z")
        else:
            self.assertEqual(stderr, "blockdump: cannot write output: %s\n" % os.strerror(32))

    def test_bundled_sample(self):
        with open(ARGS.sample, "rb") as f:
            raw = self.write(f.read())
        self.assertGreater(len(raw), 0)
        self.assertDump(raw)


def start(args):
    global ARGS
    ARGS = args
    ARGS.runner = shlex.split(ARGS.runner)
    ARGS.exe = os.path.abspath(ARGS.exe)


if __name__ == "__main__":
    option = suite.option
    sys.exit(suite.main(
        option("--exe", required=True, help="the blockdump program to test"),
        option("--sample", required=True, help="the bundled analog08.bin"),
        option("--runner", default="", help="command that runs the program, e.g. wine"),
        option("--crlf", action="store_true", help="expect CR LF line ends"),
        option("--dst-zone", default="America/New_York",
               help="TZ value for US Eastern time as the runtime understands it"),
        option("--dst-name", default="EDT",
               help="the runtime's name of US Eastern daylight time in that zone"),
        option("--utc-zone", default="UTC", help="TZ value for UTC as the runtime understands it"),
        option("--utc-name", default="UTC", help="the runtime's name of that zone"),
        option("--windows-runtime", action="store_true",
               help="expect the Windows C runtime: times before 1970 refused, "
                    "a folder not opened as a file"),
        option("--export-fixtures", metavar="DIR",
               help="also save every recording the cases write into DIR"),
        start=start, description=__doc__))
