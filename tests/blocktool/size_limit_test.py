#!/usr/bin/env python3
"""The programs that write files, under a file-size limit (RLIMIT_FSIZE) as `ulimit -f` sets it.

The limit is set in the child the test starts, with SIGXFSZ at its default disposition (which
would end the program with no word), as a shell passes it on. Each writer must instead see the
write fail: status 1, "File too large" naming the file, no temporary file left beside it, and
capture's summary of the bytes it kept.

    size_limit_test.py --blocktool path/to/blocktool --blockgen path/to/blockgen
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import serial

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "serial", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from recordings import encode  # noqa: E402
import suite  # noqa: E402
from ptylink import Link, send_in_background  # noqa: E402

BLOCKTOOL = None
BLOCKGEN = None
SETTLE = 2.0  # the port's settle wait after set-up


def recording(blocks):
    return b"".join(encode(250, 0, 852_000_000 + i // 4, (i % 4) * 250_000,
                           [((i * 7 + w) * 40503) & 0xFFFF for w in range(250)])
                    for i in range(blocks))


def size_limit(limit):
    """A preexec_fn: files may grow to `limit` bytes; SIGXFSZ as a shell leaves it."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class SizeLimitTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="blockdump-size-limit-")
        self.link = Link()
        self.peer = serial.Serial(self.link.peer_name, 230400, timeout=2)

    def tearDown(self):
        self.peer.close()
        self.link.close()
        shutil.rmtree(self.dir)

    def test_a_write_past_the_limit_fails_and_is_reported(self):
        # 102,400 bytes, past every limit below; what capture leaves unread fits the cable's
        # buffers, so the peer's write ends.
        stream = recording(200)
        with open(os.path.join(self.dir, "in.bin"), "wb") as f:
            f.write(stream)
        port = self.link.device_name
        # (writer, command, limit, the file, what the file holds afterwards: None for no file,
        # else its size, and the lines standard error must hold)
        cases = [
            ("blockgen", [BLOCKGEN, "gen.bin", "--blocks", "100"], 4096, "gen.bin", None,
             ["blockgen: cannot write gen.bin: File too large\n"]),
            ("plot", [BLOCKTOOL, "plot", "in.bin", "-o", "out.svg"], 8192, "out.svg", None,
             ["blocktool: cannot write out.svg: File too large\n"]),
            # Standard output into a file, as a shell's redirection leaves it.
            ("csv", ["/bin/sh", "-c", 'exec "$@" > out.csv', "sh", BLOCKTOOL, "csv", "in.bin"],
             8192, "out.csv", 8192,
             ["blocktool: cannot write standard output: File too large\n"]),
            ("capture", [BLOCKTOOL, "capture", port, "-o", "cap.bin"], 100_003, "cap.bin",
             100_003,
             ["blocktool: cannot write cap.bin: File too large\n",
              "captured 100003 bytes to cap.bin: 195 complete blocks, 163 trailing bytes; "]),
        ]
        for writer, command, limit, name, kept, lines in cases:
            with self.subTest(writer=writer):
                proc = subprocess.Popen(command, cwd=self.dir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        preexec_fn=size_limit(limit))
                sender = send_in_background(self.peer, stream) if writer == "capture" else None
                _, err = proc.communicate(timeout=SETTLE + 60)
                err = err.decode(errors="replace")
                if sender is not None:
                    sender.join(timeout=30)
                self.assertEqual(proc.returncode, 1, f"{writer}: {err!r}")
                for line in lines:
                    self.assertIn(line, err)
                path = os.path.join(self.dir, name)
                if kept is None:
                    self.assertFalse(os.path.exists(path), f"{writer} left {name}")
                else:
                    self.assertEqual(os.path.getsize(path), kept)
                left = [f for f in os.listdir(self.dir) if f.startswith(".")]
                self.assertEqual(left, [], f"{writer} left a temporary file")


def start(args):
    global BLOCKTOOL, BLOCKGEN
    # The writers run in a scratch folder.
    BLOCKTOOL, BLOCKGEN = os.path.abspath(args.blocktool), os.path.abspath(args.blockgen)


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, suite.option("--blockgen", required=True), start=start,
                        verbosity=2))
