#!/usr/bin/env python3
"""blocktool capture --view over a pty cable at full speed: the file holds exactly what the
peer sent, whether a browser follows it, none ever comes, one stops reading mid-answer, or the
browser is closed while the capture runs.

    capture_view_test.py --blocktool path/to/blocktool
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

import serial

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "serial", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from ptylink import Link, send_in_background  # noqa: E402
import browser as b  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None
SETTLE = 2.0  # the port's settle wait after set-up
BLOCKS = 20_000  # 10 MB


def stream():
    out = bytearray()
    for i in range(BLOCKS):
        out += b.block_bytes(i, 852_076_800_000_000 + i * 250_000, b.wave_words(i))
    return bytes(out)


STREAM = stream()


class CaptureView:
    def __init__(self, link, file):
        self.proc = subprocess.Popen([BLOCKTOOL, "capture", link.device_name, "-o", file,
                                      "--view"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env={**os.environ, "DISPLAY": ""})
        self.url = None
        # The port's set-up messages come first on standard output; the viewer's line after.
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace")
            if "view: http://" in line:
                self.url = line[line.index("view: ") + 6:].strip()
                break
        if not self.url:
            raise AssertionError("no URL line: " + self.proc.stderr.read().decode())
        parts = urllib.parse.urlsplit(self.url)
        self.port = parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        out, err = self.proc.communicate(timeout=10)
        return self.proc.returncode, err.decode(errors="replace")


class CaptureViewTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="blocktool-capture-view-")
        self.file = os.path.join(self.dir, "run.bin")
        self.link = Link()
        self.peer = serial.Serial(self.link.peer_name, 230400, timeout=2)
        self.senders = []

    def tearDown(self):
        for sender in self.senders:
            sender.stop()
        self.peer.close()
        self.link.close()
        shutil.rmtree(self.dir)

    def send(self):
        """The peer sends the stream from a thread, as fast as the cable takes it."""
        self.senders.append(send_in_background(self.peer, STREAM))
        return self.senders[-1]

    def finish(self, capture, sender):
        deadline = time.monotonic() + SETTLE + 60
        while time.monotonic() < deadline and os.path.getsize(self.file) < len(STREAM):
            time.sleep(0.02)
        sender.join(timeout=10)
        status, err = capture.stop()
        self.assertEqual(status, 0, err)
        with open(self.file, "rb") as f:
            got = f.read()
        self.assertEqual(len(got), len(STREAM), err)
        self.assertTrue(got == STREAM, "the file differs from what the peer sent")
        self.assertIn(f"captured {len(STREAM)} bytes to {self.file}: {BLOCKS} complete blocks", err)

    def test_no_browser(self):
        capture = CaptureView(self.link, self.file)
        self.finish(capture, self.send())

    def test_a_client_that_stops_reading(self):
        capture = CaptureView(self.link, self.file)
        sender = self.send()
        time.sleep(SETTLE + 0.5)
        # Asks for the whole file as CSV, reads nothing and keeps the connection open.
        stuck = []
        for _ in range(4):
            s = socket.create_connection(("127.0.0.1", capture.port))
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(f"GET /api/csv?token={capture.token} HTTP/1.1\r\n"
                      f"Host: 127.0.0.1:{capture.port}\r\n\r\n".encode())
            stuck.append(s)
        self.finish(capture, sender)
        for s in stuck:
            s.close()

    def test_browser_following_then_closed(self):
        capture = CaptureView(self.link, self.file)
        browser = b.Browser()
        try:
            sender = self.send()
            browser.driver.get(capture.url)
            browser.wait_drawn(0, timeout=20)
            # The page follows the growing file.
            browser.wait("return window.blocktoolView.state().blocks > 0", timeout=SETTLE + 20,
                         what="blocks on the page")
        finally:
            browser.close()  # closed while the capture goes on
        self.finish(capture, sender)


def start(args):
    global BLOCKTOOL
    BLOCKTOOL = args.blocktool


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, start=start))
