#!/usr/bin/env python3
"""blocktool capture against a pyserial peer over a pty cable.

The peer sends a recording of 2,000 generated blocks; the capture must hold exactly those bytes
whether it ends at its time limit, on SIGINT, or because the far end vanished.

    capture_test.py --blocktool path/to/blocktool
"""
import fcntl
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import serial

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "serial", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from recordings import encode  # noqa: E402
import suite  # noqa: E402
from ptylink import Link, Pty, send_in_background, wait_until_open  # noqa: E402

BLOCKTOOL = None
SETTLE = 2.0  # the port's settle wait after set-up
BLOCKS = 2000


def recording(blocks):
    """Blocks a logger would write: little-endian header, 250 big-endian words, 4 a second."""
    return b"".join(encode(250, 0, 852_000_000 + i // 4, (i % 4) * 250_000,
                           [((i * 251 + w) * 40503) & 0xFFFF for w in range(250)])
                    for i in range(blocks))


STREAM = recording(BLOCKS)


class Capture:
    def __init__(self, link, *args):
        self.proc = subprocess.Popen([BLOCKTOOL, "capture", link.device_name, *args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.started = time.monotonic()

    def finish(self, timeout):
        """(status, seconds from now to the exit, stdout, stderr)."""
        start = time.monotonic()
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            return None, timeout, out, err.decode(errors="replace")
        return self.proc.returncode, time.monotonic() - start, out, err.decode(errors="replace")


class CaptureTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="blocktool-capture-")
        self.file = os.path.join(self.dir, "run.bin")
        self.link = Link()
        self.peer = serial.Serial(self.link.peer_name, 230400, timeout=2)
        self.capture = None
        self.senders = []

    def tearDown(self):
        if self.capture is not None and self.capture.proc.poll() is None:
            self.capture.proc.kill()
            self.capture.proc.communicate()
        for sender in self.senders:
            sender.stop()
        self.peer.close()
        self.link.close()
        shutil.rmtree(self.dir)

    def send_stream(self):
        """The peer sends the recording from a thread, as fast as the cable takes it."""
        self.senders.append(send_in_background(self.peer, STREAM))
        return self.senders[-1]

    def wait_for_size(self, size, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.file) and os.path.getsize(self.file) >= size:
                return True
            time.sleep(0.01)
        return False

    def file_bytes(self):
        with open(self.file, "rb") as f:
            return f.read()

    def assert_whole_stream(self, err, stopped):
        self.assertEqual(self.file_bytes(), STREAM, "the file differs from what the peer sent")
        self.assertIn(f"captured {len(STREAM)} bytes to {self.file}: {BLOCKS} complete blocks, "
                      f"0 trailing bytes; stopped: {stopped}\n", err)

    def test_time_limit(self):
        self.capture = Capture(self.link, "-o", self.file, "--seconds", "3")
        self.wait_until_port_open(self.capture.proc)
        opened = time.monotonic()
        self.send_stream().join(timeout=20)
        status, _, _, err = self.capture.finish(timeout=SETTLE + 3 + 10)
        ran = time.monotonic() - opened
        self.assertEqual(status, 0, err)
        self.assertGreaterEqual(ran, SETTLE + 3 - 0.1)
        # Ended by its limit, not by the test's time-out: a second limit's worth of slack.
        self.assertLess(ran, SETTLE + 3 + 3)
        self.assert_whole_stream(err, "time limit reached")
        # What was captured reads as the recording it is.
        info = subprocess.run([BLOCKTOOL, "info", self.file, "--check"], capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(info.returncode, 0, info.stdout + info.stderr)
        self.assertIn(f"{BLOCKS} blocks", info.stdout)

    def test_signals(self):
        for sig, stopped in ((signal.SIGINT, "interrupted"), (signal.SIGTERM, "terminated")):
            with self.subTest(signal=stopped):
                if os.path.exists(self.file):
                    os.unlink(self.file)
                self.capture = Capture(self.link, "-o", self.file)
                sender = self.send_stream()
                self.assertTrue(self.wait_for_size(len(STREAM), SETTLE + 20),
                                "the bytes did not arrive")
                sender.join(timeout=5)
                self.capture.proc.send_signal(sig)
                status, took, _, err = self.capture.finish(timeout=10)
                self.assertEqual(status, 0, err)
                self.assertLess(took, 5.0)  # a capture without limits: ended by the signal
                self.assert_whole_stream(err, stopped)

    def test_progress_line_on_a_terminal(self):
        with Pty() as terminal:
            proc = subprocess.Popen([BLOCKTOOL, "capture", self.link.device_name, "-o",
                                     self.file, "--seconds", "2"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=terminal.slave)
            terminal.close_slave()
            self.send_stream()
            self.assertEqual(proc.wait(timeout=SETTLE + 10), 0)
            shown = terminal.read_until_closed()
        text = shown.decode()
        # The progress line is redrawn in place, and ends before the summary.
        self.assertRegex(text, r"\rcapturing: \d+\.\d s, \d+ bytes, \d+ blocks, \d+ bytes/s")
        # The last line's time is 2 s and up: the limit, and more on a busy machine.
        self.assertRegex(text, rf"\rcapturing: [2-9]\.\d s, {len(STREAM)} bytes, {BLOCKS} blocks")
        last = text.rsplit("\r", 1)[1]
        self.assertRegex(last, r"^capturing: [^\n]*\ncaptured \d+ bytes to ")

    def test_far_end_vanished(self):
        self.capture = Capture(self.link, "-o", self.file)
        self.send_stream().join(timeout=20)
        self.assertTrue(self.wait_for_size(len(STREAM), SETTLE + 20), "the bytes did not arrive")
        self.peer.close()
        self.link.unplug()
        status, took, _, err = self.capture.finish(timeout=10)
        self.assertEqual(status, 1, err)
        self.assertLess(took, 5.0)  # a capture without limits: ended by the loss
        self.assert_whole_stream(err, "port lost")

    def test_burst_just_before_a_hang_up_arrives_whole(self):
        """The device sends and is gone 5 ms later: the tty drops what is unread at the hang-up,
        so only a capture that takes bytes as they come keeps them all."""
        burst = STREAM[:1000]
        whole = 0
        runs = 8
        for run in range(runs):
            with self.subTest(run=run):
                with Pty() as port:
                    proc = subprocess.Popen([BLOCKTOOL, "capture", port.device_name, "-o", "-"],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    self.wait_until_port_open(proc, port.device_name)
                    time.sleep(SETTLE + 0.3)
                    os.write(port.master, burst)
                    time.sleep(0.005)
                    port.hang_up()
                    out, err = proc.communicate(timeout=5)
                self.assertEqual(proc.returncode, 1, err)
                if out != burst:
                    continue
                whole += 1
                self.assertIn(b"captured 1000 bytes to standard output: 1 complete blocks, "
                              b"488 trailing bytes; stopped: port lost\n", err)
        # A capture that sleeps 10 ms between looks keeps about half of the bursts; one that
        # waits on the port keeps them all, unless the machine is too busy to wake it in 5 ms.
        self.assertGreaterEqual(whole, runs - 1, f"{whole} of {runs} bursts arrived whole")

    def test_byte_limit_and_force(self):
        with open(self.file, "wb") as f:
            f.write(b"an earlier recording")
        self.capture = Capture(self.link, "-o", self.file, "--bytes", "1000", "--force")
        self.send_stream()
        status, _, _, err = self.capture.finish(timeout=SETTLE + 10)
        self.assertEqual(status, 0, err)
        self.assertEqual(self.file_bytes(), STREAM[:1000])
        self.assertIn("captured 1000 bytes to " + self.file +
                      ": 1 complete blocks, 488 trailing bytes; stopped: byte limit reached\n",
                      err)

    def test_to_standard_output(self):
        self.capture = Capture(self.link, "-o", "-", "--bytes", str(len(STREAM)))
        self.send_stream()
        status, _, out, err = self.capture.finish(timeout=SETTLE + 20)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, STREAM)

    def test_existing_file_refused_untouched(self):
        before = b"an earlier recording"
        with open(self.file, "wb") as f:
            f.write(before)
        os.utime(self.file, (1_000_000_000, 1_000_000_000))
        self.capture = Capture(self.link, "-o", self.file, "--seconds", "1")
        status, took, _, err = self.capture.finish(timeout=10)
        self.assertEqual(status, 1, err)
        self.assertLess(took, SETTLE, "the port was opened before the file was refused")
        self.assertEqual(err, f"blocktool: {self.file} already exists; --force replaces it\n")
        self.assertEqual(self.file_bytes(), before)
        self.assertEqual(os.stat(self.file).st_mtime, 1_000_000_000)

    def test_port_that_does_not_attach(self):
        """The link's message on a line of its own on standard error, then the system's reason;
        a file made for the run goes again, an existing one stays as it was."""
        missing = os.path.join(self.dir, "no-such-port")
        folder = os.path.join(self.dir, "a-folder")
        os.mkdir(folder)
        plain = os.path.join(self.dir, "plain-file")
        with open(plain, "wb") as f:
            f.write(b"not a tty")
        holder = os.open(self.link.device_name, os.O_RDWR | os.O_NOCTTY)
        fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        try:
            cases = [
                (missing, f"ERROR: Handle was not attached. Reason: {missing} not available.\n"
                          f"blocktool: cannot open port {missing}: No such file or directory\n"),
                (self.link.device_name, "ERROR!!!\nblocktool: cannot open port "
                                        f"{self.link.device_name}: Device or resource busy\n"),
                (folder, f"ERROR!!!\nblocktool: cannot open port {folder}: Is a directory\n"),
                (plain, "failed to get current serial parameters!\n"
                        f"blocktool: cannot open port {plain}: not a serial port\n"),
            ]
            for port, text in cases:
                for existing in (False, True):
                    with self.subTest(port=os.path.basename(port), existing=existing):
                        args = [BLOCKTOOL, "capture", port, "-o", self.file]
                        if existing:
                            with open(self.file, "wb") as f:
                                f.write(b"kept")
                            args.append("--force")
                        proc = subprocess.run(args, capture_output=True, text=True, timeout=10)
                        self.assertEqual(proc.returncode, 1)
                        self.assertEqual(proc.stderr, text)
                        self.assertEqual(proc.stdout, "")
                        if existing:
                            self.assertEqual(self.file_bytes(), b"kept")
                            os.unlink(self.file)
                        else:
                            self.assertFalse(os.path.exists(self.file),
                                             "a file was made for a port that failed")
        finally:
            os.close(holder)

    def test_the_port_lock_binds_pyserial_only_with_exclusive(self):
        """docs/serial.md: pyserial honours the lock capture holds with exclusive=True; a plain
        open takes no lock and gets the held port."""
        self.capture = Capture(self.link, "-o", self.file, "--seconds", "30")
        self.wait_until_port_open(self.capture.proc)
        # The lock follows the open: until /proc/locks shows capture's.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            with open("/proc/locks") as f:
                if any(line.split()[1:2] == ["FLOCK"] and
                       line.split()[4:5] == [str(self.capture.proc.pid)] for line in f):
                    break
            time.sleep(0.005)
        for exclusive, refused in ((True, True), (None, False), (False, False)):
            with self.subTest(exclusive=exclusive):
                try:
                    serial.Serial(self.link.device_name, 230400, exclusive=exclusive).close()
                    opened = True
                except serial.SerialException as e:
                    opened = False
                    self.assertIn("Could not exclusively lock port", str(e))
                self.assertEqual(opened, not refused)
        self.capture.proc.send_signal(signal.SIGINT)
        status, _, _, err = self.capture.finish(timeout=10)
        self.assertEqual(status, 0, err)

    def test_output_that_cannot_be_written_fails_before_the_port(self):
        cases = [
            (["-o", os.path.join(self.dir, "no-such-folder", "x.bin")],
             "blocktool: cannot create " + os.path.join(self.dir, "no-such-folder", "x.bin") +
             ": No such file or directory\n", {}),
            (["-o", "-"], "blocktool: cannot write standard output: Bad file descriptor\n",
             {"stdout": None, "close_stdout": True}),
        ]
        for args, text, how in cases:
            with self.subTest(args=args):
                start = time.monotonic()
                if how.get("close_stdout"):
                    proc = subprocess.run(["/bin/sh", "-c", 'exec "$@" >&-', "sh", BLOCKTOOL,
                                           "capture", self.link.device_name, *args],
                                          stderr=subprocess.PIPE, text=True, timeout=10)
                else:
                    proc = subprocess.run([BLOCKTOOL, "capture", self.link.device_name, *args],
                                          capture_output=True, text=True, timeout=10)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr, text)
                self.assertLess(time.monotonic() - start, SETTLE / 2, "the port was opened first")
        # The device saw nothing of the program's output.
        self.peer.timeout = 0.2
        self.assertEqual(self.peer.read(100), b"")

    def wait_until_port_open(self, proc, device=None):
        self.assertTrue(wait_until_open(proc.pid, device or self.link.device_name),
                        "the capture did not open the port")

    def test_stop_request_in_every_phase(self):
        """SIGINT ends the settle wait, a DTR pulse and the capture instead of waiting them out.

        Each signal comes when at least `left` seconds of its phase remain after the port was
        opened; the run must end in less than half of that, a bound that load cannot reach and a
        wait carried on to the phase's end cannot meet."""
        for phase, args, after, left in (
                ("settle", [], 0.3, SETTLE - 0.3),
                ("pulse", ["--pulse-dtr", "8000"], SETTLE + 1.0, 7.0),
                ("capture", ["--seconds", "30"], SETTLE + 1.0, 29.0)):
            with self.subTest(phase=phase):
                if os.path.exists(self.file):
                    os.unlink(self.file)
                self.capture = Capture(self.link, "-o", self.file, *args)
                self.wait_until_port_open(self.capture.proc)
                time.sleep(after)
                self.capture.proc.send_signal(signal.SIGINT)
                status, took, _, err = self.capture.finish(timeout=left + 10)
                self.assertEqual(status, 0, err)
                self.assertLess(took, left / 2, phase)
                self.assertIn("stopped: interrupted\n", err)

    def test_summary_counts_what_a_full_file_took(self):
        """With the file size limit below the stream, the summary counts the bytes in the file,
        the part of a write that went in included."""
        limit = 1_000_003

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        proc = subprocess.Popen([BLOCKTOOL, "capture", self.link.device_name, "-o", self.file],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, preexec_fn=limited)
        self.send_stream()
        _, err = proc.communicate(timeout=SETTLE + 20)
        err = err.decode()
        self.assertEqual(proc.returncode, 1, err)
        self.assertEqual(os.path.getsize(self.file), limit)
        self.assertIn(f"blocktool: cannot write {self.file}: File too large\n", err)
        self.assertIn(f"captured {limit} bytes to {self.file}: ", err)

    def test_usage_errors(self):
        for args in ([], ["--seconds", "0", "x"], ["--bytes", "-1", "x"], ["x", "y"],
                     ["--seconds", "1x", "x"], ["--pulse-dtr", "-5", "x"], ["--bytes", "x"]):
            with self.subTest(args=args):
                proc = subprocess.run([BLOCKTOOL, "capture", *args], capture_output=True,
                                      text=True, timeout=10)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn("usage: blocktool capture PORT", proc.stderr)

    def test_idle_cpu_under_two_percent(self):
        self.capture = Capture(self.link, "-o", self.file, "--seconds", "6")
        pid = self.capture.proc.pid

        def cpu_seconds():
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

        # Only the capture's idle loop is measured: start-up and the settle wait lie before.
        time.sleep(SETTLE + 0.5)
        cpu0, wall0 = cpu_seconds(), time.monotonic()
        time.sleep(4)
        cpu1, wall1 = cpu_seconds(), time.monotonic()
        status, _, _, err = self.capture.finish(timeout=10)
        share = (cpu1 - cpu0) / (wall1 - wall0)
        print(f"\nidle capture: {cpu1 - cpu0:.3f} s of CPU in {wall1 - wall0:.2f} s "
              f"({share * 100:.2f} % of a core)", file=sys.stderr)
        self.assertEqual(status, 0, err)
        self.assertLess(share, 0.02)


def start(args):
    global BLOCKTOOL
    BLOCKTOOL = args.blocktool


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, start=start, verbosity=2))
