#!/usr/bin/env python3
"""serial_monitor against a pyserial peer over a pty cable.

    monitor_test.py --monitor path/to/serial_monitor
"""
import fcntl
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import serial

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from ptylink import Link, Pty, wait_until_open  # noqa: E402
import suite  # noqa: E402

MONITOR = None
SETTLE = 2.0  # the port's settle wait after set-up
SUMMARY = re.compile(r"time limit reached; sent (\d+) bytes, received 0 bytes, (\d+) bytes not "
                     r"sent, (at least )?(\d+) bytes of input left unread\n")


def queued(fd):
    """The bytes a tty holds for its reader."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def asleep(pid):
    """Whether every thread of the process sleeps, waiting for something (state S)."""
    states = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                states.append(f.read().rsplit(")", 1)[1].split()[0])
        except FileNotFoundError:
            pass
    return bool(states) and all(state == "S" for state in states)


def asleep_with_bytes_queued(pid, tty_fd):
    """The process sleeps while its tty holds bytes, seen twice 1 ms apart with nothing taken:
    a reader woken by the bytes would be runnable, however busy the machine."""
    first = queued(tty_fd)
    if first == 0 or not asleep(pid):
        return False
    time.sleep(0.001)
    return asleep(pid) and queued(tty_fd) == first


class Run:
    """One monitor process on the link, its output collected as it comes."""

    def __init__(self, link, *args):
        self.proc = subprocess.Popen([MONITOR, *args, link.device_name], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = bytearray()
        self.err = bytearray()
        self.lock = threading.Lock()
        self.readers = [threading.Thread(target=self._collect, args=(s, b), daemon=True)
                        for s, b in ((self.proc.stdout, self.out), (self.proc.stderr, self.err))]
        for r in self.readers:
            r.start()

    def _collect(self, stream, into):
        while True:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                return
            with self.lock:
                into += chunk

    def wait_for(self, what, stream, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if what in stream:
                    return True
            if self.proc.poll() is not None and all(not r.is_alive() for r in self.readers):
                break
            time.sleep(0.005)
        with self.lock:
            return what in stream

    def finish(self, timeout):
        """The exit status and the seconds it took to come, or None if it did not."""
        start = time.monotonic()
        try:
            status = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None, timeout
        took = time.monotonic() - start
        for r in self.readers:
            r.join(timeout=5)
        return status, took

    def stderr_text(self):
        with self.lock:
            return self.err.decode(errors="replace")


class MonitorTest(unittest.TestCase):
    def setUp(self):
        self.link = Link()
        self.peer = serial.Serial(self.link.peer_name, 230400, timeout=2)
        self.run_ = None

    def tearDown(self):
        if self.run_ is not None:
            if self.run_.proc.poll() is None:
                self.run_.proc.kill()
                self.run_.proc.wait()
            for stream in (self.run_.proc.stdin, self.run_.proc.stdout, self.run_.proc.stderr):
                try:
                    stream.close()
                except OSError:
                    pass
        self.peer.close()
        self.link.close()

    def start(self, *args):
        self.run_ = Run(self.link, *args)
        self.assertTrue(self.run_.wait_for(b"attached", self.run_.err, SETTLE + 3),
                        self.run_.stderr_text())
        return self.run_

    def test_typed_line_goes_out_at_once_and_ctrl_c_ends_cleanly(self):
        run = self.start("--seconds", "30")
        # A line, with standard input left open: it must not wait for more.
        run.proc.stdin.write(b"hello\n")
        run.proc.stdin.flush()
        self.assertEqual(self.peer.read(6), b"hello\n")
        self.peer.write(b"from the device\n")
        self.assertTrue(run.wait_for(b"from the device\n", run.out, 2))

        run.proc.send_signal(signal.SIGINT)
        status, took = run.finish(timeout=10)
        self.assertEqual(status, 0, run.stderr_text())
        self.assertLess(took, 5.0)  # ended by the signal, not by its 30 s
        self.assertIn("interrupted; sent 6 bytes, received 16 bytes\n", run.stderr_text())
        self.assertNotIn("not sent", run.stderr_text())
        self.assertFalse(self.link.exclusive(), "the port was not released")

    def test_time_limit_kept_when_the_far_end_stops_reading(self):
        run = self.start("--seconds", "2")
        started = time.monotonic()
        stream = bytes((i * 7 + i // 251) & 0xFF for i in range(4 << 20))

        def feed():
            try:
                run.proc.stdin.write(stream)
                run.proc.stdin.close()
            except (BrokenPipeError, OSError):
                pass

        threading.Thread(target=feed, daemon=True).start()
        # The peer reads nothing while the monitor runs.
        status, _ = run.finish(timeout=10)
        ran = time.monotonic() - started
        err = run.stderr_text()
        # Not all of the input went out: a failed run.
        self.assertEqual(status, 1, err)
        # Ended by its limit, not held by the write: a second limit's worth of slack.
        self.assertLess(ran, 2 + 2, err)
        self.assertIn("time limit reached", err)
        fields = err.rsplit("time limit reached; ", 1)[1].split(" bytes")
        sent = int(fields[0].split()[-1])
        unsent = int(fields[2].split()[-1])
        self.assertIn(" bytes not sent", err)
        self.assertGreater(unsent, 0)

        # What reached the peer is the start of the input, the piece in flight perhaps in part.
        self.peer.timeout = 0.5
        got = b""
        while True:
            chunk = self.peer.read(65536)
            if not chunk:
                break
            got += chunk
        self.assertEqual(got, stream[:len(got)])
        self.assertGreaterEqual(len(got), sent)
        self.assertLessEqual(len(got), sent + 64)

    def test_unplug_ends_the_run(self):
        run = self.start("--seconds", "30")
        self.peer.write(b"last words")
        self.assertTrue(run.wait_for(b"last words", run.out, 2))
        self.peer.close()
        self.link.unplug()
        status, took = run.finish(timeout=10)
        self.assertEqual(status, 1, run.stderr_text())
        self.assertLess(took, 5.0)  # ended by the loss, not by its 30 s
        self.assertIn("port lost; sent 0 bytes, received 10 bytes", run.stderr_text())
        self.assertEqual(bytes(run.out), b"last words")


    def test_a_hang_up_loses_no_byte_that_arrived(self):
        """A tty drops what is unread when it is hung up, so the monitor must take the port's
        bytes as they come and never sleep on anything else while they wait. The device sends
        bursts and hangs up the moment it finds the monitor asleep with bytes queued, else once
        the last burst was printed: every byte sent must be printed."""
        device = Pty()
        try:
            run = self.run_ = Run(device, "--seconds", "60")
            self.assertTrue(run.wait_for(b"attached", run.err, SETTLE + 3), run.stderr_text())
            burst = bytes((i * 7 + 3) & 0xFF for i in range(1000))
            sent = bytearray()
            slept_on_bytes = 0
            for _ in range(20):
                os.write(device.master, burst)
                sent += burst
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    with run.lock:
                        if len(run.out) >= len(sent):
                            break
                    if asleep_with_bytes_queued(run.proc.pid, device.slave):
                        slept_on_bytes = queued(device.slave)
                        break
                    time.sleep(0.0002)
                if slept_on_bytes:
                    break
            device.hang_up()
            status, _ = run.finish(timeout=5)
            err = run.stderr_text()
            self.assertEqual(len(run.out), len(sent),
                             f"lost at the hang-up; the monitor slept with {slept_on_bytes} bytes "
                             f"queued\n{err}")
            self.assertEqual(bytes(run.out), bytes(sent))
            self.assertEqual(status, 1, err)
            self.assertIn(f"port lost; sent 0 bytes, received {len(sent)} bytes\n", err)
        finally:
            device.close()

    def test_hex_output_ends_its_line_before_the_summary(self):
        run = self.start("--seconds", "1", "--hex")
        self.peer.write(b"\x00\xffA")
        status, _ = run.finish(timeout=SETTLE + 4)
        self.assertEqual(status, 0, run.stderr_text())
        self.assertEqual(bytes(run.out), b"00 ff 41 \n")

    def test_input_never_read_fails_the_run_and_is_not_counted(self):
        """The far end reads nothing: the backlog fills, the rest of the input stays unread."""
        proc = subprocess.Popen([MONITOR, "--seconds", "1", self.link.device_name],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        stream = b"x" * (8 << 20)

        def feed():
            try:
                proc.stdin.write(stream)
                proc.stdin.close()
            except (BrokenPipeError, OSError):
                pass

        threading.Thread(target=feed, daemon=True).start()
        out, err = proc.communicate(timeout=SETTLE + 6)
        err = err.decode()
        self.assertEqual(proc.returncode, 1, err)
        summary = SUMMARY.search(err)
        self.assertIsNotNone(summary, err)
        sent, unsent, unread = (int(summary.group(i)) for i in (1, 2, 4))
        # What the monitor took from its input is bounded by its backlog, far below the input.
        self.assertLess(sent + unsent, len(stream) // 4)
        # The feeder may not have written the rest by then: the unread count is at most that.
        self.assertLessEqual(sent + unsent + unread, len(stream))

    def test_input_left_unread_is_counted(self):
        """The far end reads nothing, so the monitor leaves most of a 1 MiB input unread: sent,
        not sent and unread add up to the input. A file and a pipe at its end say exactly how
        much is left; a pipe still open may bring more, so its count is a least one."""
        stream = bytes((i * 13 + i // 509) & 0xFF for i in range(1 << 20))
        for kind in ("file", "pipe at its end", "pipe left open"):
            with self.subTest(kind=kind):
                link = Link()
                peer = serial.Serial(link.peer_name, 230400, timeout=2)
                writer = -1
                try:
                    if kind == "file":
                        source = tempfile.TemporaryFile()
                        source.write(stream)
                        source.seek(0)
                        stdin = source.fileno()
                    else:
                        stdin, writer = os.pipe()
                        # The whole input is in the pipe before the run, so what is left at
                        # the end is there to count whatever the writer does.
                        fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, len(stream))
                        os.set_blocking(writer, False)
                        self.assertEqual(os.write(writer, stream), len(stream))
                        if kind == "pipe at its end":
                            os.close(writer)
                            writer = -1
                    proc = subprocess.Popen([MONITOR, "--seconds", "1", link.device_name],
                                            stdin=stdin, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    if kind == "file":
                        source.close()
                    else:
                        os.close(stdin)
                    out, err = proc.communicate(timeout=SETTLE + 8)
                    err = err.decode()
                    self.assertEqual(proc.returncode, 1, err)
                    self.assertEqual(out, b"")
                    summary = SUMMARY.search(err)
                    self.assertIsNotNone(summary, err)
                    sent, unsent, unread = (int(summary.group(i)) for i in (1, 2, 4))
                    self.assertEqual(summary.group(3) is not None, kind == "pipe left open",
                                     err)
                    self.assertGreater(unread, 0, err)
                    self.assertEqual(sent + unsent + unread, len(stream), err)
                finally:
                    if writer >= 0:
                        os.close(writer)
                    peer.close()
                    link.close()

    def test_port_that_does_not_attach_says_why(self):
        busy = os.open(self.link.device_name, os.O_RDWR | os.O_NOCTTY)
        fcntl.flock(busy, fcntl.LOCK_EX | fcntl.LOCK_NB)
        missing = "/dev/blockdump-no-such-port"
        try:
            for port, text in (
                    (missing, f"ERROR: Handle was not attached. Reason: {missing} not available."
                              f"\nserial_monitor: cannot open port {missing}: "
                              "No such file or directory\n"),
                    (self.link.device_name, "ERROR!!!\nserial_monitor: cannot open port "
                                            f"{self.link.device_name}: Device or resource busy\n")):
                with self.subTest(port=port):
                    proc = subprocess.run([MONITOR, port], stdin=subprocess.DEVNULL,
                                          capture_output=True, text=True, timeout=10)
                    self.assertEqual(proc.returncode, 1)
                    self.assertEqual(proc.stderr, text)
                    self.assertEqual(proc.stdout, "")
        finally:
            os.close(busy)

    def test_closed_output_fails_and_nothing_reaches_the_device(self):
        proc = subprocess.run(["/bin/sh", "-c", 'exec "$@" >&-', "sh", MONITOR, "--seconds", "1",
                               self.link.device_name], stdin=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True, timeout=10)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr,
                         "serial_monitor: cannot write standard output: Bad file descriptor\n")
        self.peer.timeout = 0.3
        self.assertEqual(self.peer.read(100), b"")

    def test_ctrl_c_in_every_phase_ends_it(self):
        """Ctrl-C ends the settle wait, a DTR pulse and the run instead of waiting them out.

        Each signal comes when at least `left` seconds of its phase remain after the port was
        opened; the run must end in less than half of that, which load alone cannot spend."""
        for phase, args, after, left in (("settle", [], 0.3, SETTLE - 0.3),
                                         ("pulse", ["--pulse-dtr", "8000"], SETTLE + 1.0, 7.0),
                                         ("running", [], SETTLE + 1.0, 27.0)):
            with self.subTest(phase=phase):
                proc = subprocess.Popen([MONITOR, "--seconds", "30", *args,
                                         self.link.device_name], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.assertTrue(wait_until_open(proc.pid, self.link.device_name),
                                    "the monitor did not open the port")
                    time.sleep(after)
                    proc.send_signal(signal.SIGINT)
                    start = time.monotonic()
                    proc.wait(timeout=left + 10)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                took = time.monotonic() - start
                _, err = proc.communicate()
                self.assertEqual(proc.returncode, 0, err)
                self.assertLess(took, left / 2, phase)
                self.assertIn(b"interrupted; sent 0 bytes", err)

    def test_version(self):
        proc = subprocess.run([MONITOR, "--version"], capture_output=True, text=True, timeout=10)
        self.assertEqual(proc.returncode, 0)
        self.assertRegex(proc.stdout, r"^serial_monitor \d+\.\d+\.\d+\n$")


def start(args):
    global MONITOR
    MONITOR = args.monitor


if __name__ == "__main__":
    sys.exit(suite.main(suite.option("--monitor", required=True), start=start, verbosity=2))
