#!/usr/bin/env python3
"""blocktool view's HTTP interface, from a script as docs/view.md describes it.

A recording with gaps, a backward step, overruns, count 0 and 700 and trailing bytes; every
endpoint; info, csv and plot against the subcommands' own bytes; /api/data against min/max
that this script computes from the decoded blocks; tokens (query or header, no cookie), Host
headers, paths, many clients at once, idle, slow and stalled clients (raw sockets), HEAD, a port
already served, what is not a regular file, SIGINT.

    http_test.py --blocktool path/to/blocktool [--runner wine]
"""
import concurrent.futures
import http.client
import json
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Program, as_text  # noqa: E402
from recordings import encode_stamp, faulty  # noqa: E402
from viewserver import ViewServer  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None
RUNNER = []
EOL = "\n"  # how the tool ends a line of text on standard output
ROOT = os.path.dirname(os.path.abspath(__file__))


def recording(blocks, seed=16):
    """Blocks 250 ms apart with gaps before blocks 400 and 1500, a backward step before 900,
    overruns at 123 and 1777 and 77 trailing bytes; (bytes, decoded list)."""
    return faulty(blocks, seed, 3000, gaps=(400, 1500), back=(900,), overruns=(123, 1777),
                  trailing=b"\x01" * 77)


class Server(ViewServer):
    """blocktool view on a file; its URL line read at once."""

    def __init__(self, *args):
        super().__init__(BLOCKTOOL, *args, runner=RUNNER)

    get = ViewServer.request


def cli(*args):
    r = Program(BLOCKTOOL, RUNNER).run(*args)
    assert r.returncode == 0, r.stderr
    return r.stdout


def raw_request(port, head, timeout=10):
    """The answer, as bytes, to a request written as given (its lines joined by CR LF); read
    until the server closes or `timeout`."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("\r\n".join(head) + "\r\n\r\n").encode())
        out = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return out
            out += chunk
            if b"\r\n\r\n" in out and b"Content-Length: " in out:
                top, _, body = out.partition(b"\r\n\r\n")
                length = int(top.split(b"Content-Length: ")[1].split(b"\r\n")[0])
                if len(body) >= length:
                    return out


def anon_kib(pid):
    """The process's anonymous resident memory (RssAnon)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    raise AssertionError("no RssAnon")


def stalled_client(port, path, host):
    """A client that asks for `path` with a 4 KiB receive buffer and reads nothing."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\n\r\n".encode())
    return s


def body_of(answer):
    """The body of a raw answer, chunked or with a length."""
    top, _, body = answer.partition(b"\r\n\r\n")
    if b"Transfer-Encoding: chunked" not in top:
        return body
    out = b""
    while True:
        size, _, body = body.partition(b"\r\n")
        n = int(size, 16)
        if n == 0:
            return out
        out += body[:n]
        body = body[n + 2:]


class HttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="blocktool-view-")
        cls.file = os.path.join(cls.dir, "rec.bin")
        cls.bytes, cls.blocks = recording(2000)
        with open(cls.file, "wb") as f:
            f.write(cls.bytes)
        cls.server = Server(cls.file)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir)

    def test_url_line(self):
        self.assertRegex(self.server.line,
                         r"^view: http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32}" + EOL + "$")

    def test_page_token_header_and_assets(self):
        status, headers, body = self.server.get("/")
        self.assertEqual(status, 200)
        self.assertIn(b"<title>blocktool view</title>", body)
        # No cookie: a browser would send one of 127.0.0.1 to every port there.
        self.assertNotIn("Set-Cookie", headers)
        self.assertNotIn(b"http://", body.replace(b"http://www.w3.org", b""))
        self.assertNotIn(b"https://", body)
        token = {"X-Blocktool-Token": self.server.token}
        cookie = {"Cookie": f"blocktool_view_{self.server.port}={self.server.token}"}
        cases = [
            # (path, headers, status without the query's token)
            ("/api/info", token, 200),
            ("/api/marks", token, 200),
            ("/api/csv?last=3", token, 200),
            ("/api/info", cookie, 403),
            ("/api/info", {"X-Blocktool-Token": "0" * 32}, 403),
            ("/api/info", {"X-Blocktool-Token": ""}, 403),
            ("/api/info", {"X-Other-Token": self.server.token}, 403),
            ("/", cookie, 403),
            # The page's files hold no data and are the same for every run.
            ("/view.js", {}, 200),
            ("/view.css", {}, 200),
            ("/uPlot.min.js", {}, 200),
            ("/uPlot.min.css", {}, 200),
            ("/index.html", {}, 403),
            ("/nothing.js", {}, 403),
        ]
        for path, extra, want in cases:
            with self.subTest(path=path, headers=extra):
                status, _, _ = self.server.get(path, token=False, headers=extra)
                self.assertEqual(status, want)
        # The Host check still holds for the files without a token.
        status, _, _ = self.server.get("/view.js", token=False, host="evil.example:80")
        self.assertEqual(status, 403)

    def test_info_equals_the_subcommand(self):
        status, headers, body = self.server.get("/api/info")
        self.assertEqual(status, 200)
        # The page gets the subcommand's bytes with its line ends as on Linux, and the view's
        # own state as the last two fields.
        own = b',\n  "shortened_to": null,\n  "removed": false\n}\n'
        self.assertTrue(body.endswith(own), body[-80:])
        body = body[:-len(own)] + b"\n}\n"
        self.assertEqual(body.replace(b"\n", EOL.encode()), cli("info", "--json", self.file))
        self.assertEqual(headers["Content-Type"], "application/json")

    def test_csv_and_plot_equal_the_subcommand(self):
        for first, last, columns in ((0, 1999, 3), (395, 410, 7), (1999, 1999, 250)):
            q = f"first={first}&last={last}&columns={columns}"
            status, _, body = self.server.get(f"/api/csv?{q}")
            self.assertEqual(status, 200)
            self.assertEqual(body, cli("csv", self.file, "--first", str(first), "--last",
                                       str(last), "--columns", str(columns)))
            status, headers, body = self.server.get(f"/api/plot.svg?{q}&width=800&height=300")
            self.assertEqual(status, 200)
            self.assertEqual(headers["Content-Type"], "image/svg+xml")
            self.assertEqual(body, cli("plot", self.file, "--first", str(first), "--last",
                                       str(last), "--columns", str(columns), "--width", "800",
                                       "--height", "300", "-o", "-"))

    def test_csv_and_plot_of_any_range_equal_the_subcommand(self):
        """Ranges at and past the end, without `last`, up to the largest number: the bytes the
        subcommands give for them (the header alone, "no blocks in the chosen range"), on this
        recording and on an empty one."""
        top = str(2**64 - 1)
        ranges = [("1999", "5000"), ("2000", "2000"), ("2000", None), ("2001", "9999"),
                  ("5000", None), (top, None), (top, top), ("1998", top), ("0", "1"),
                  ("36028797018963968", None)]
        empty = os.path.join(self.dir, "empty.bin")
        open(empty, "wb").close()
        viewer = Server(empty)
        try:
            for server, file, cases in ((self.server, self.file, ranges),
                                        (viewer, empty, [("0", None), ("0", "0"), ("3", "9"),
                                                         (top, None)])):
                for first, last in cases:
                    with self.subTest(file=file, first=first, last=last):
                        q = f"first={first}" + (f"&last={last}" if last else "")
                        args = ["--first", first] + (["--last", last] if last else [])
                        status, _, body = server.get(f"/api/csv?{q}&columns=5")
                        self.assertEqual((status, body),
                                         (200, cli("csv", file, *args, "--columns", "5")))
                        status, _, body = server.get(f"/api/plot.svg?{q}&width=640&height=320")
                        self.assertEqual((status, body),
                                         (200, cli("plot", file, *args, "--width", "640",
                                                   "--height", "320", "-o", "-")))
        finally:
            viewer.stop()
            os.unlink(empty)

    def samples(self, columns):
        """Every sample as (block, word, series, value), in file order."""
        out = []
        for b, (count, _, _, words) in enumerate(self.blocks):
            for w in range(min(count, 250)):
                out.append((b, w, w % columns, words[w]))
        return out

    def test_data_against_own_min_max(self):
        stamps = [s for _, _, s, _ in self.blocks]
        intervals = sorted(b - a for a, b in zip(stamps, stamps[1:]))
        median = intervals[(len(intervals) - 1) // 2]
        breaks = {i for i in range(1, len(stamps)) if stamps[i] < stamps[i - 1] or
                  2 * (stamps[i] - stamps[i - 1]) > 3 * median}
        rnd = random.Random(5)
        ranges = [(0, 1999, 3, 2000), (0, 1999, 3, 300), (398, 402, 3, 2000), (6, 6, 1, 50),
                  (880, 920, 4, 100), (0, 5000, 250, 120)]
        for _ in range(10):
            a = rnd.randrange(2000)
            ranges.append((a, rnd.randrange(a, 2000), rnd.randrange(1, 9), rnd.randrange(1, 3000)))
        for first, last, columns, width in ranges:
            with self.subTest(first=first, last=last, columns=columns, width=width):
                d = self.server.json(f"/api/data?first={first}&last={last}&columns={columns}"
                                     f"&width={width}")
                last = min(last, 1999)
                self.assertEqual((d["first"], d["last"], d["columns"]), (first, last, columns))
                n = len(d["time_us"])
                self.assertLessEqual(n, width)
                if n == 0:
                    self.assertTrue(all(self.blocks[k][0] == 0 for k in range(first, last + 1)))
                    continue
                for key in ("block", "word", "gap", "overrun"):
                    self.assertEqual(len(d[key]), n)
                self.assertEqual((len(d["min"]), len(d["max"])), (columns, columns))
                # Bins are runs of samples in file order: each from its (block, word) to the next.
                starts = list(zip(d["block"], d["word"]))
                self.assertEqual(starts, sorted(starts))
                # The first bin starts at the range's first sample.
                self.assertEqual(d["block"][0],
                                 next(k for k in range(first, last + 1) if self.blocks[k][0]))
                bounds = starts + [(last + 1, 0)]
                lo = [[None] * n for _ in range(columns)]
                hi = [[None] * n for _ in range(columns)]
                i = 0
                for b, w, s, v in self.samples(columns):
                    if b < first or b > last:
                        continue
                    while (b, w) >= bounds[i + 1]:
                        i += 1
                    lo[s][i] = v if lo[s][i] is None else min(lo[s][i], v)
                    hi[s][i] = v if hi[s][i] is None else max(hi[s][i], v)
                self.assertEqual(d["min"], lo)
                self.assertEqual(d["max"], hi)
                # Each gap or backward step marks one bin: in a narrow range the first bin at
                # or after it, in a wide one the bin of blocks that holds it.
                narrow = last - first + 1 <= width
                want_gap = [False] * n
                for k in sorted(breaks):
                    if not first < k <= last:
                        continue
                    if narrow:
                        j = next((j for j, st in enumerate(starts) if st >= (k, 0)), None)
                    else:
                        j = max(j for j, st in enumerate(starts) if st[0] <= k)
                    if j is not None:
                        want_gap[j] = True
                self.assertEqual(d["gap"], want_gap)
                for i, (b, w) in enumerate(starts):
                    if w == 0:
                        self.assertEqual(d["time_us"][i], stamps[b] + 946_684_800_000_000)
                    span = [b] if narrow else range(b, bounds[i + 1][0])
                    # Every bin that holds a sample of a block with overruns.
                    self.assertEqual(d["overrun"][i],
                                     any(self.blocks[k][1] > 0 and self.blocks[k][0] > 0
                                         for k in span), i)
                if not narrow and n < width - 1:
                    # Room was left: no bin of blocks spans a gap.
                    for i, (b, _) in enumerate(starts):
                        self.assertFalse(any(k in breaks for k in range(b + 1, bounds[i + 1][0])))

    def test_ranges_of_an_answer(self):
        """A Range header: a part of an answer with a length, the whole of one made as it is
        sent."""
        whole = self.server.get("/api/data?first=0&last=1999&columns=250&width=10000")[2]
        status, headers, body = self.server.get(
            "/api/data?first=0&last=1999&columns=250&width=10000",
            headers={"Range": "bytes=100-199"})
        self.assertEqual((status, body), (206, whole[100:200]))
        self.assertEqual(headers["Content-Range"], f"bytes 100-199/{len(whole)}")
        for path in ("/api/csv?last=30", "/api/plot.svg?last=30"):
            with self.subTest(path=path):
                whole = self.server.get(path)[2]
                status, _, body = self.server.get(path, headers={"Range": "bytes=10-19"})
                self.assertEqual((status, body), (200, whole))

    def test_one_sample_a_bin(self):
        """At most one sample a bin: min = max = the sample, at plot's spread of the block."""
        d = self.server.json("/api/data?first=10&last=11&columns=3&width=2000")
        count, _, stamp, words = self.blocks[10]
        rows = (min(count, 250) + 2) // 3
        self.assertEqual(d["word"][:rows], [3 * r for r in range(rows)])
        self.assertEqual(d["min"][0][:rows], words[0:249:3])
        self.assertEqual(d["max"][1][:rows], words[1:249:3])
        spread = self.blocks[11][2] - stamp
        self.assertEqual(d["time_us"][:rows],
                         [stamp + r * spread // rows + 946_684_800_000_000 for r in range(rows)])
        # A block with count 0 holds no sample and gives no bin.
        d = self.server.json("/api/data?first=5&last=5&columns=3&width=100")
        self.assertEqual(d["time_us"], [])

    def test_bad_parameters(self):
        for q in ("first=x", "first=-1", "columns=0", "columns=251", "width=0",
                  "width=10001", "first=9&last=3", "first=1e3", "first=%201"):
            with self.subTest(q=q):
                status, _, body = self.server.get("/api/data?" + q)
                self.assertEqual(status, 400)
                self.assertEqual(body.count(b"\n"), 1)
        status, _, _ = self.server.get("/api/plot.svg?width=100")
        self.assertEqual(status, 400)

    def test_numbers_read_as_the_command_line_reads_them(self):
        # Each number the command line takes for --first/--last, leading zeros past 19 digits
        # too, selects the same blocks here; each it refuses is refused with one line.
        for first, last in (("7", "9"), ("0007", "0009"), ("0" * 19 + "7", "0" * 20 + "9"),
                            ("0" * 40 + "7", "9")):
            with self.subTest(first=first, last=last):
                status, _, body = self.server.get(f"/api/csv?first={first}&last={last}")
                self.assertEqual(status, 200, body)
                self.assertEqual(body, cli("csv", self.file, "--first", first, "--last", last))
                self.assertEqual(body, cli("csv", self.file, "--first", "7", "--last", "9"))
        for q, reason in (("first=x", "first expects a whole number, not 'x'"),
                          ("first=%2B1", "first expects a whole number, not '+1'"),
                          ("last=" + "9" * 20, "last expects a whole number, not '" + "9" * 20 + "'"),
                          ("last=" + "1" * 45, "last expects a whole number, not '" + "1" * 40 + "'"),
                          ("columns=" + "0" * 20, "columns must be in 1..250"),
                          ("columns=" + "0" * 20 + "251", "columns must be in 1..250")):
            with self.subTest(q=q):
                status, _, body = self.server.get("/api/csv?" + q)
                self.assertEqual((status, body), (400, (reason + "\n").encode()))

    def test_limits_are_the_checks(self):
        # /api/limits gives the bounds the server and the command line check, and the default
        # column count of the subcommands.
        status, headers, body = self.server.get("/api/limits")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        limits = json.loads(body)
        self.assertEqual(sorted(limits), ["columns", "plot_size"])
        columns, size = limits["columns"], limits["plot_size"]
        self.assertEqual(cli("csv", self.file, "--last", "3"),
                         cli("csv", self.file, "--last", "3", "--columns", str(columns["default"])))
        cases = [("csv", "--columns", "columns", columns, "/api/csv?last=3&columns="),
                 ("plot", "--width", "width", size, "/api/plot.svg?last=3&width="),
                 ("plot", "--height", "height", size, "/api/plot.svg?last=3&height=")]
        for sub, option, name, bounds, path in cases:
            for value in (bounds["min"] - 1, bounds["min"], bounds["max"], bounds["max"] + 1):
                with self.subTest(option=option, value=value):
                    inside = bounds["min"] <= value <= bounds["max"]
                    out = ["-o", "-"] if sub == "plot" else []
                    r = subprocess.run([*RUNNER, BLOCKTOOL, sub, self.file, "--last", "3", option,
                                        str(value), *out], capture_output=True, timeout=120)
                    self.assertEqual(r.returncode, 0 if inside else 2, r.stderr)
                    status, _, body = self.server.get(path + str(value))
                    if inside:
                        self.assertEqual((status, body), (200, r.stdout))
                    else:
                        self.assertEqual((status, body), (400, f"{name} must be in {bounds['min']}"
                                                               f"..{bounds['max']}\n".encode()))

    def test_tokens_and_hosts(self):
        for path in ("/", "/api/info", "/api/data", "/api/csv", "/api/marks", "/api/plot.svg"):
            with self.subTest(path=path):
                status, _, body = self.server.get(path, token=False)
                self.assertEqual(status, 403)
                self.assertNotIn(b"3000", body)
                status, _, _ = self.server.get(path + "?token=" + "0" * 32, token=False)
                self.assertEqual(status, 403)
                status, _, _ = self.server.get(path, token=False,
                                               headers={"Cookie": "blocktool_view_1=" + "0" * 32})
                self.assertEqual(status, 403)
        port = self.server.port
        for host in ("evil.example:%d" % port, "127.0.0.1", "127.0.0.1:1", "localhost.evil:%d" % port):
            with self.subTest(host=host):
                status, _, _ = self.server.get("/api/info", host=host)
                self.assertEqual(status, 403)
        for host in ("localhost:%d" % port, "[::1]:%d" % port):
            status, _, _ = self.server.get("/api/info", host=host)
            self.assertEqual(status, 200)

    def test_one_host_header(self):
        """Two Host headers are refused, whichever of them is good."""
        good, bad = f"127.0.0.1:{self.server.port}", "evil.example:80"
        path = "/api/info?token=" + self.server.token
        for hosts, status in (([good], b"200"), ([good, bad], b"400"), ([bad, good], b"400"),
                              ([good, good], b"400"), ([bad], b"403")):
            with self.subTest(hosts=hosts):
                answer = raw_request(self.server.port, [f"GET {path} HTTP/1.1",
                                                        *("Host: " + h for h in hosts),
                                                        "Connection: close"])
                self.assertEqual(answer.split(b" ")[1], status, answer[:200])

    def test_routes_match_a_literal_dot(self):
        for path, status in (("/api/plot.svg?last=3", 200), ("/api/plotXsvg?last=3", 404),
                             ("/view.js", 200), ("/viewXjs", 404), ("/uPlot.min.css", 200),
                             ("/uPlotXminXcss", 404)):
            with self.subTest(path=path):
                self.assertEqual(self.server.get(path)[0], status)

    def test_listen_backlog(self):
        if RUNNER or not shutil.which("ss"):
            self.skipTest("ss (iproute2) shows a listening socket's backlog, on Linux")
        out = subprocess.run(["ss", "-ltnH", f"sport = :{self.server.port}"],
                             capture_output=True, text=True, check=True).stdout.split()
        # State, Recv-Q, Send-Q (for a listening socket: its backlog), ...
        self.assertEqual(out[0], "LISTEN")
        self.assertGreaterEqual(int(out[2]), 128)

    def test_idle_and_slow_connections_leave_room(self):
        """Connections that say nothing, or a byte now and then for as long as the good client
        waits, do not keep it waiting."""
        import threading
        host = f"Host: 127.0.0.1:{self.server.port}\r\n"
        idle = [socket.create_connection(("127.0.0.1", self.server.port)) for _ in range(60)]
        slow = [socket.create_connection(("127.0.0.1", self.server.port)) for _ in range(60)]
        done = threading.Event()

        def trickle():
            text = (host * 100).encode()
            for step in range(len(text)):
                for s in slow:
                    s.sendall(text[step:step + 1])
                if done.wait(0.3):
                    return
        try:
            for s in slow:
                s.sendall(b"GET /api/info HTTP/1.1\r\n")
            sender = threading.Thread(target=trickle)
            sender.start()
            time.sleep(1)
            try:
                for path in ("/api/info", "/api/data?first=0&last=1999&width=500"):
                    with self.subTest(path=path):
                        status, _, _ = self.server.get(path, timeout=20)
                        self.assertEqual(status, 200)
            finally:
                done.set()
                sender.join()
        finally:
            for s in idle + slow:
                s.close()

    def test_a_request_without_end_is_cut_off(self):
        """A request line or headers that go on and on: the server stops reading and closes,
        instead of keeping what comes for as long as it comes."""
        for start, filler in ((b"GET /", b"a" * 65536),
                              (b"GET /api/info HTTP/1.1\r\n", b"X-Filler: abcdefgh\r\n" * 3000)):
            with self.subTest(start=start):
                s = socket.create_connection(("127.0.0.1", self.server.port), timeout=20)
                sent = 0
                try:
                    s.sendall(start)
                    while sent < 16 << 20:
                        s.sendall(filler)
                        sent += len(filler)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                finally:
                    s.close()
                self.assertLess(sent, 16 << 20)
        self.assertEqual(self.server.get("/api/info")[0], 200)

    def test_slow_readers_get_the_same_bytes(self):
        """A large answer to a client that reads slowly (sent on from a file meanwhile) is the
        answer a quick client gets."""
        for path in ("/api/data?first=0&last=1999&columns=250&width=10000",
                     "/api/csv?first=0&last=700&columns=1"):
            with self.subTest(path=path):
                quick = self.server.get(path)[2]
                self.assertGreater(len(quick), 1 << 20)
                path += "&token=" + self.server.token
                s = stalled_client(self.server.port, path, f"127.0.0.1:{self.server.port}")
                try:
                    time.sleep(0.5)
                    s.settimeout(30)
                    answer = b""
                    while len(answer) < len(quick) or not answer.endswith(b"0\r\n\r\n"):
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        answer += chunk
                        if b"Content-Length" in answer and len(body_of(answer)) >= len(quick):
                            break
                finally:
                    s.close()
                self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:100])
                self.assertEqual(body_of(answer), quick)

    def test_paths(self):
        for path in ("/../etc/passwd", "/api/../../x", "/%2e%2e/%2e%2e/etc/passwd",
                     "/api/info/../../rec.bin", "/rec.bin", "/api/data/x", "/index.html%00"):
            with self.subTest(path=path):
                status, _, body = self.server.get(path)
                self.assertIn(status, (400, 404))
                self.assertNotIn(b"root:", body)
                self.assertLess(len(body), 100)

    def test_fifty_clients(self):
        def one(i):
            return self.server.get(f"/api/data?first={i}&last={i + 500}&width=700")[0]
        with concurrent.futures.ThreadPoolExecutor(max_workers=50) as pool:
            statuses = list(pool.map(one, range(50)))
        self.assertEqual(statuses, [200] * 50)

    def test_read_only(self):
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), self.bytes)


class LargeAnswerTest(unittest.TestCase):
    """A recording whose CSV at one column is 214 MB."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="blocktool-view-")
        path = os.path.join(cls.dir, "big.bin")
        words = [3000 + (i * 37) % 200 for i in range(250)]
        with open(path, "wb") as f:
            for i in range(20000):
                f.write(encode_stamp(852_076_800_000_000 + i * 250_000, 249, 0, words))
        cls.server = Server(path)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.dir)

    def test_stalled_clients_hold_little(self):
        """Three clients that ask for the whole CSV and read none of it: the server makes the
        answer only as fast as they take it."""
        if RUNNER or not os.path.exists("/proc/self/status"):
            self.skipTest("the server's memory from Linux's /proc")
        host = f"127.0.0.1:{self.server.port}"
        path = f"/api/csv?columns=1&token={self.server.token}"
        self.server.get("/api/info")
        before = anon_kib(self.server.proc.pid)
        clients = [stalled_client(self.server.port, path, host) for _ in range(3)]
        try:
            peak = before
            for _ in range(40):
                time.sleep(0.05)
                peak = max(peak, anon_kib(self.server.proc.pid))
            # Meanwhile others are answered.
            self.assertEqual(self.server.get("/api/info")[0], 200)
        finally:
            for c in clients:
                c.close()
        self.assertLess(peak - before, 32 * 1024, (before, peak))

    def test_head_answers_from_the_headers(self):
        for path, kind in (("/api/csv?columns=1", "text/csv; charset=utf-8"),
                           ("/api/plot.svg?columns=1", "image/svg+xml"),
                           ("/api/data?columns=250&width=10000", "application/json")):
            with self.subTest(path=path):
                conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
                try:
                    conn.request("HEAD", f"{path}&token={self.server.token}",
                                 headers={"Host": f"127.0.0.1:{self.server.port}"})
                    r = conn.getresponse()
                    self.assertEqual((r.status, r.getheader("Content-Type")), (200, kind))
                    # No length: the body was not made to count it.
                    self.assertIsNone(r.getheader("Content-Length"))
                    self.assertEqual(r.read(), b"")
                finally:
                    conn.close()
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=60)
        try:
            conn.request("HEAD", f"/api/csv?first=x&token={self.server.token}",
                         headers={"Host": f"127.0.0.1:{self.server.port}"})
            self.assertEqual(conn.getresponse().status, 400)
        finally:
            conn.close()


class CommandTest(unittest.TestCase):
    def test_port_in_use_and_usage(self):
        d = tempfile.mkdtemp(prefix="blocktool-view-")
        try:
            path = os.path.join(d, "r.bin")
            with open(path, "wb") as f:
                f.write(recording(10)[0])
            first = Server(path)
            try:
                r = Program(BLOCKTOOL, RUNNER).run("view", path, "--no-open", "--port",
                                                   first.port, timeout=30)
                err = as_text(r.stderr)
                self.assertEqual(r.returncode, 1, as_text(r.stdout) + err)
                self.assertRegex(err, rf"^blocktool: cannot listen on 127\.0\.0\.1:"
                                      rf"{first.port}: .+\n$")
                self.assertEqual(r.stdout, b"")
            finally:
                first.stop()
            for args, status, text in ((["-"], 2, "not -"), (["--columns", "0", path], 2, ""),
                                       (["--port", "70000", path], 2, ""),
                                       ([os.path.join(d, "none.bin")], 1,
                                        "blocktool: cannot open " + os.path.join(d, "none.bin")),
                                       (["--bind", "", path], 2, "--bind needs an address")):
                r = Program(BLOCKTOOL, RUNNER).run("view", *args, "--no-open", timeout=30)
                err = as_text(r.stderr)
                self.assertEqual(r.returncode, status, (args, err))
                self.assertIn(text, err)
        finally:
            shutil.rmtree(d)

    def test_what_is_not_a_regular_file_is_refused(self):
        if RUNNER or not hasattr(os, "mkfifo"):
            self.skipTest("a POSIX FIFO")
        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "fifo")
            os.mkfifo(fifo)
            r = Program(BLOCKTOOL, RUNNER).run("view", fifo, "--no-open", timeout=30)
            err = as_text(r.stderr)
            self.assertEqual(r.returncode, 1, err)
            self.assertIn(f"blocktool: cannot view {fifo}: not a regular file", err)
            self.assertEqual(r.stdout, b"")

    def test_the_svg_export_breaks_every_line_at_a_gap(self):
        """/api/plot.svg, the page's SVG export: no series joined across the gap before block 2,
        whatever that block holds."""
        import re
        import xml.etree.ElementTree as ET
        for columns, counts in ((3, [3, 3, 0, 3, 3]), (6, [6, 6, 3, 6, 6])):
            with self.subTest(counts=counts):
                d = tempfile.mkdtemp(prefix="blocktool-view-")
                try:
                    path = os.path.join(d, "r.bin")
                    with open(path, "wb") as f:
                        stamp = 852_076_800_000_000
                        for i, count in enumerate(counts):
                            stamp += 0 if i == 0 else 9_000_000 if i == 2 else 250_000
                            f.write(encode_stamp(stamp, count, 0,
                                                 [100 * i + w for w in range(250)]))
                    server = Server(path)
                    try:
                        status, _, body = server.get(
                            f"/api/plot.svg?first=0&last=4&columns={columns}"
                            "&width=1200&height=600")
                    finally:
                        server.stop()
                finally:
                    shutil.rmtree(d)
                self.assertEqual(status, 200)
                root = ET.fromstring(body)
                for s in range(columns):
                    path = root.find(".//{http://www.w3.org/2000/svg}path[@id='v%d']" % s)
                    # Each side of the gap starts a subpath of its own.
                    self.assertEqual(len(re.findall("M", path.get("d"))), 2, (s, path.get("d")))

    def test_sigint_ends_within_a_second(self):
        d = tempfile.mkdtemp(prefix="blocktool-view-")
        try:
            path = os.path.join(d, "r.bin")
            with open(path, "wb") as f:
                f.write(recording(100)[0])
            server = Server(path)
            # A client that keeps its connection open, as a browser does.
            conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=10)
            conn.request("GET", "/api/data?token=" + server.token,
                         headers={"Host": f"127.0.0.1:{server.port}"})
            conn.getresponse().read()
            idle = socket.create_connection(("127.0.0.1", server.port))
            time.sleep(0.2)
            start = time.monotonic()
            server.proc.send_signal(signal.SIGINT)
            status = server.proc.wait(timeout=5)
            took = time.monotonic() - start
            self.assertEqual(status, 0)
            self.assertLess(took, 1.0)
            conn.close()
            idle.close()
            server.stop()
        finally:
            shutil.rmtree(d)


@unittest.skipIf(os.name != "posix" or sys.platform == "win32", "xdg-open is the POSIX way")
class BrowserStartTest(unittest.TestCase):
    """With a display, view starts xdg-open on its URL, and says on standard error when no
    browser could be started."""

    def start(self, path_dir, folder):
        env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        env.update(DISPLAY=":77", PATH=path_dir)
        proc = subprocess.Popen([BLOCKTOOL, "view", os.path.join(folder, "rec.bin")],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, env=env)
        url = proc.stdout.readline().decode().strip()
        return proc, url

    def test_browser_start(self):
        cases = [
            # (xdg-open on PATH, the phrase on standard error or None for no message)
            (None, "no browser could be started: cannot run xdg-open"),
            ("exit 3", "xdg-open exited with status 3"),
            ('printf %s "$1" >"$0.url"', None),
        ]
        for script, phrase in cases:
            with self.subTest(xdg_open=script), tempfile.TemporaryDirectory() as d:
                bindir = os.path.join(d, "bin")
                os.mkdir(bindir)
                with open(os.path.join(d, "rec.bin"), "wb") as f:
                    f.write(recording(20)[0])
                fake = os.path.join(bindir, "xdg-open")
                if script:
                    with open(fake, "w") as f:
                        f.write("#!/bin/sh\n" + script + "\n")
                    os.chmod(fake, 0o755)
                proc, url = self.start(bindir, d)
                try:
                    self.assertTrue(url.startswith("view: http://127.0.0.1:"), url)
                    err = b""
                    deadline = time.monotonic() + 20
                    while time.monotonic() < deadline:
                        if phrase is None and os.path.exists(fake + ".url") and \
                                open(fake + ".url").read() == url[len("view: "):]:
                            break
                        if phrase is not None and b"\n" in err:
                            break
                        ready, _, _ = select.select([proc.stderr], [], [], 0.05)
                        if ready:
                            chunk = os.read(proc.stderr.fileno(), 4096)
                            if not chunk:
                                break
                            err += chunk
                    self.assertIsNone(proc.poll(), err)
                    proc.send_signal(signal.SIGINT)
                    proc.wait(timeout=10)
                    err += proc.stderr.read()
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdout.close()
                    proc.stderr.close()
                text = err.decode()
                self.assertEqual(proc.returncode, 0, text)
                if phrase is None:
                    self.assertEqual(open(fake + ".url").read(), url[len("view: "):])
                    self.assertNotIn("browser", text)
                else:
                    self.assertIn(phrase, text)
                    self.assertIn("open the URL above", text)


def start(args):
    global BLOCKTOOL, RUNNER, EOL
    EOL = "\r\n" if args.crlf else "\n"
    BLOCKTOOL = args.blocktool
    RUNNER = [args.runner] if args.runner else []
    if os.name != "nt" and hasattr(signal, "SIGINT") and RUNNER:
        del CommandTest.test_sigint_ends_within_a_second  # Wine passes no POSIX signal on
        globals().pop("BrowserStartTest")  # nor starts a POSIX xdg-open


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, suite.RUNNER, suite.CRLF, start=start))
