#!/usr/bin/env python3
"""blocktool view under load, from outside: a crowd of slow connections without the token
beside a good client, the open-files limit, a 414 answer's connection, and the server's
anonymous memory while many clients ask at once for large /api/data answers or stall on them.

    http_load_test.py --blocktool path/to/blocktool [--runner wine]
"""
import argparse
import json
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recordings import encode_stamp  # noqa: E402
from viewserver import ViewServer  # noqa: E402

BLOCKTOOL = None
RUNNER = []
NO_MEMORY = False  # a sanitizer's build: its own memory hides the server's


def write_recording(path, blocks, count=250):
    """Blocks 250 ms apart, `count` words each, values that vary."""
    with open(path, "wb") as f:
        for i in range(blocks):
            words = [(i * 7 + w * 13) % 4096 for w in range(250)]
            f.write(encode_stamp(852_076_800_000_000 + i * 250_000, count, 0, words))


def proc_status(pid, field):
    """A field of /proc/PID/status in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field}")


def open_files_limits(pid):
    """(soft, hard) of "Max open files" in /proc/PID/limits."""
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError("no Max open files")


def raise_own_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, wanted), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Sampler:
    """The largest value of a /proc/PID/status field, read every 5 ms until finish()."""

    def __init__(self, pid, field="RssAnon"):
        self.pid, self.field = pid, field
        self.peak = proc_status(pid, field)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, proc_status(self.pid, self.field))
            time.sleep(0.005)

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self.peak


def read_answer(s, timeout):
    """Everything the server sends until it closes, and the seconds that took (None: still
    open after `timeout`)."""
    s.settimeout(0.2)
    start = time.perf_counter()
    out = b""
    while time.perf_counter() - start < timeout:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        except ConnectionResetError:
            return out, time.perf_counter() - start
        if not chunk:
            return out, time.perf_counter() - start
        out += chunk
    return out, None


class Server(ViewServer):
    def __init__(self, *args):
        super().__init__(BLOCKTOOL, *args, runner=RUNNER)


class CrowdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="blocktool-view-load-")
        cls.file = os.path.join(cls.dir, "rec.bin")
        write_recording(cls.file, 4000)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def test_slow_connections_without_the_token_leave_its_holder_served(self):
        """2,000 connections that send a request's head a byte a second, none with the token
        (more than the threads the server would give them): a good client is answered at once."""
        crowd = 2000
        if raise_own_limit(crowd + 200) < crowd + 200:
            self.skipTest("too few descriptors for the crowd")
        server = Server(self.file)
        slow = []
        stop = threading.Event()
        try:
            server.get("/api/info")
            for _ in range(crowd):
                s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                s.sendall(b"GET /api/info HTTP/1.1\r\n")
                slow.append(s)

            def trickle():
                while not stop.wait(1.0):
                    for s in slow:
                        try:
                            s.sendall(b"X")
                        except OSError:
                            pass
            sender = threading.Thread(target=trickle)
            sender.start()
            try:
                time.sleep(1.5)
                worst = {}
                for path in ("/api/info", "/api/data?first=0&last=3999&columns=3&width=2000"):
                    times = []
                    for _ in range(10):
                        start = time.perf_counter()
                        status, _, _ = server.request(path, timeout=15)
                        times.append(time.perf_counter() - start)
                        self.assertEqual(status, 200, path)
                    worst[path] = max(times)
            finally:
                stop.set()
                sender.join()
            # Before, 900 threads held by the crowd kept the good client waiting seconds.
            for path, seconds in worst.items():
                self.assertLess(seconds, 0.5, (path, worst))
        finally:
            for s in slow:
                s.close()
            server.stop()

    def test_heads_that_never_end_hold_little(self):
        """400 connections each sending 60 KB of a header line that never ends (under the 64 KiB
        a head may take): what they hold together is bounded, the largest are dropped, and a
        good client is answered."""
        if RUNNER or NO_MEMORY or not os.path.exists("/proc/self/status"):
            self.skipTest("the server's memory from Linux's /proc, without a sanitizer")
        raise_own_limit(600)
        server = Server(self.file)
        socks = []
        try:
            server.get("/api/info")
            time.sleep(0.3)
            before = proc_status(server.proc.pid, "RssAnon")
            sampler = Sampler(server.proc.pid)
            filler = b"GET /api/info HTTP/1.1\r\nX-Filler: " + b"a" * 60000
            for _ in range(400):
                s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                try:
                    s.sendall(filler)
                except OSError:
                    pass  # dropped already
                socks.append(s)
            time.sleep(1)
            self.assertEqual(server.request("/api/info", timeout=10)[0], 200)
            peak = sampler.finish()
        finally:
            for s in socks:
                s.close()
            server.stop()
        self.assertLess(peak - before, 20 * 1024, (before, peak))

    def test_open_files_soft_limit_raised_to_the_hard_one(self):
        if RUNNER or not os.path.exists("/proc/self/limits"):
            self.skipTest("the limits of Linux's /proc")
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        low = min(256, hard)
        if low == hard:
            self.skipTest("the hard limit leaves nothing to raise")
        resource.setrlimit(resource.RLIMIT_NOFILE, (low, hard))
        try:
            server = Server(self.file)
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        try:
            server.get("/api/info")
            self.assertEqual(open_files_limits(server.proc.pid), (hard, hard))
        finally:
            server.stop()

    def test_a_414_answer_closes_its_connection(self):
        """A request line past the library's limit gets 414, and the connection ends with it
        (what follows it on the connection is no request), with or without Connection: close."""
        server = Server(self.file)
        try:
            host = f"Host: 127.0.0.1:{server.port}\r\n"
            long_path = "/api/info?token=" + server.token + "&x=" + "a" * 9000
            for version, extra in (("HTTP/1.1", "Connection: close\r\n"), ("HTTP/1.1", ""),
                                   ("HTTP/1.0", "")):
                with self.subTest(version=version, extra=extra):
                    s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                    try:
                        s.sendall(f"GET {long_path} {version}\r\n{host}{extra}\r\n".encode())
                        answer, took = read_answer(s, timeout=4)
                    finally:
                        s.close()
                    self.assertTrue(answer.startswith(b"HTTP/1.1 414 "), answer[:80])
                    self.assertIn(b"Connection: close\r\n", answer)
                    self.assertIsNotNone(took, "still open after 4 s")
                    self.assertLess(took, 1.0)
            # A request line within the limit keeps its connection, as before.
            s = socket.create_connection(("127.0.0.1", server.port), timeout=10)
            try:
                s.sendall(f"GET /api/info?token={server.token} HTTP/1.1\r\n{host}\r\n".encode())
                answer, took = read_answer(s, timeout=1)
            finally:
                s.close()
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:80])
            self.assertIsNone(took)
        finally:
            server.stop()


class LargeDataTest(unittest.TestCase):
    """10,000 blocks of 250 words: at 250 columns and width 10000 an /api/data answer of 24 MB,
    2.5 million values."""

    PATH = "/api/data?first=0&last=9999&columns=250&width=10000"

    @classmethod
    def setUpClass(cls):
        if RUNNER or not os.path.exists("/proc/self/status"):
            raise unittest.SkipTest("the server's memory from Linux's /proc")
        if NO_MEMORY:
            raise unittest.SkipTest("a sanitizer's memory hides the server's")
        cls.dir = tempfile.mkdtemp(prefix="blocktool-view-load-")
        path = os.path.join(cls.dir, "wide.bin")
        write_recording(path, 10000)
        cls.server = Server(path, "--columns", "250")
        status, _, body = cls.server.request(cls.PATH)
        assert status == 200 and len(body) > 20_000_000, (status, len(body))
        cls.size = len(body)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir)

    def test_many_clients_at_once_add_little(self):
        """24 clients ask at once and read their answers: the answers are made a few series at
        a time and wait for each other, instead of each being made whole."""
        pid = self.server.proc.pid
        time.sleep(0.3)
        before = proc_status(pid, "RssAnon")
        sampler = Sampler(pid)
        sizes = []

        def one():
            status, _, body = self.server.request(self.PATH, timeout=120)
            sizes.append((status, len(body)))
        clients = [threading.Thread(target=one) for _ in range(24)]
        for c in clients:
            c.start()
        for c in clients:
            c.join()
        peak = sampler.finish()
        self.assertEqual(sizes, [(200, self.size)] * 24)
        self.assertLess(peak - before, 64 * 1024, (before, peak))

    def test_stalled_clients_hold_little(self):
        """Three clients that ask and read nothing (4 KiB receive buffers): the server makes the
        rest of their answers into files, and answers others meanwhile."""
        pid = self.server.proc.pid
        time.sleep(0.3)
        before = proc_status(pid, "RssAnon")
        sampler = Sampler(pid)
        path = f"{self.PATH}&token={self.server.token}"
        stalled = []
        try:
            for _ in range(3):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", self.server.port))
                s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.server.port}\r\n\r\n"
                          .encode())
                stalled.append(s)
            time.sleep(2)
            self.assertEqual(self.server.request("/api/info", timeout=10)[0], 200)
            time.sleep(1)
        finally:
            peak = sampler.finish()
            for s in stalled:
                s.close()
        self.assertLess(peak - before, 8 * 1024, (before, peak))


# Run inside a network namespace of its own: a view bound as asked, its URL line, one GET
# through that URL (with its Host) and what the view wrote on standard error.
IN_NAMESPACE = r"""
import http.client, json, signal, subprocess, sys, urllib.parse
blocktool, path, bind = sys.argv[1:4]
proc = subprocess.Popen([blocktool, "view", path, "--no-open", "--bind", bind],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
line = proc.stdout.readline().decode()
status = None
if line.startswith("view: "):
    url = urllib.parse.urlsplit(line[6:].strip())
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    conn.request("GET", "/api/info?" + url.query, headers={"Host": url.netloc})
    status = conn.getresponse().status
    conn.close()
proc.send_signal(signal.SIGINT)
proc.wait(timeout=10)
print(json.dumps({"line": line, "status": status, "err": proc.stderr.read().decode()}))
"""


class BindTest(unittest.TestCase):
    """--bind with an address other machines may reach: a warning, and a URL line that names an
    address they can use. Each server runs in a network namespace of its own (unshare -rn),
    whose loopback device alone carries the addresses, so that nothing outside can reach it."""

    def run_bound(self, bind, address):
        if RUNNER or not shutil.which("unshare") or not shutil.which("ip"):
            self.skipTest("unshare and ip (util-linux, iproute2) on Linux")
        d = tempfile.mkdtemp(prefix="blocktool-view-bind-")
        try:
            path = os.path.join(d, "r.bin")
            write_recording(path, 10)
            script = os.path.join(d, "in_namespace.py")
            with open(script, "w") as f:
                f.write(IN_NAMESPACE)
            setup = "ip link set lo up" + (f" && ip addr add {address} dev lo" if address else "")
            r = subprocess.run(["unshare", "-rn", "sh", "-c", f'{setup} && exec "$@"', "sh",
                                sys.executable, script, BLOCKTOOL, path, bind],
                               capture_output=True, text=True, timeout=60)
        finally:
            shutil.rmtree(d)
        if r.returncode != 0 and "unshare" in r.stderr:
            self.skipTest(f"no network namespace here: {r.stderr.strip()}")
        self.assertEqual(r.returncode, 0, r.stderr)
        return json.loads(r.stdout)

    def test_warning_and_url_line(self):
        warning = ("blocktool: warning: listening on {}: other machines can reach the view, over "
                   "plain HTTP (not encrypted): whoever sees the URL or its traffic can read the "
                   "recording\n")
        for bind, address, host, warned in (
                ("0.0.0.0", "192.0.2.7/24", "192.0.2.7", True),
                ("192.0.2.7", "192.0.2.7/24", "192.0.2.7", True),
                ("0.0.0.0", None, "127.0.0.1", True),  # no route out: this machine alone
                ("::", None, "[::1]", True),
                ("127.0.0.1", "192.0.2.7/24", "127.0.0.1", False),
                ("localhost", None, "localhost", False)):
            with self.subTest(bind=bind, address=address):
                got = self.run_bound(bind, address)
                self.assertRegex(got["line"], rf"^view: http://{re.escape(host)}:\d+/\?token=[0-9a-f]{{32}}\n$")
                self.assertEqual(got["status"], 200)
                shown = f"[{bind}]" if ":" in bind else bind
                self.assertEqual(got["err"], warning.format(shown) if warned else "")


def main():
    global BLOCKTOOL, RUNNER, NO_MEMORY
    parser = argparse.ArgumentParser()
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--no-memory", action="store_true",
                        help="leave out the memory tests (a sanitizer's build)")
    args, rest = parser.parse_known_args()
    NO_MEMORY = args.no_memory
    BLOCKTOOL = args.blocktool
    RUNNER = [args.runner] if args.runner else []
    unittest.main(argv=[sys.argv[0], *rest], verbosity=1)


if __name__ == "__main__":
    main()
