#!/usr/bin/env python3
"""blocktool view's model over HTTP: a file that shrinks, is replaced by rename, is removed or
made again (with and without --follow) is answered for as it is now on every endpoint; ranges
of /api/data past the end are clipped, those of the exports answered as their subcommands
answer them; every answer keeps first <= last < blocks, also while the file changes under a
follower; every bin holds a sample and starts at its first one.

    http_model_test.py --blocktool path/to/blocktool
"""
import concurrent.futures
import http.client
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recordings import encode_stamp, faulty  # noqa: E402
from viewserver import ViewServer  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None


def recording(blocks, seed):
    """Blocks 250 ms apart with a gap before block 700, runs of blocks without words (300..339,
    1000..1089), overruns on blocks with and without words; (bytes, [(count, overrun, stamp,
    words)])."""
    return faulty(blocks, seed, seed * 1000, first_us=852_076_800_250_000, gaps=(700,),
                  empty={*range(300, 340), *range(1000, 1090)},
                  overruns={*range(123, blocks, 150), 320})


def steady_recording(blocks, high):
    """Blocks 250 ms apart, 249 words each from a few patterns of values 1000..8999 (quick to
    make at 10^5 blocks); block `high` holds 60000 at every word."""
    rnd = random.Random(blocks)
    patterns = [[rnd.randrange(1000, 9000) for _ in range(250)] for _ in range(61)]
    top = [60000] * 250
    return b"".join(encode_stamp(852_076_800_000_000 + 250_000 * i, 249, 0,
                                 top if i == high else patterns[i % 61]) for i in range(blocks))


def write_beside(path, data):
    """As blockgen and editors write: a file beside, renamed over `path`."""
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)


def bytes_read(pid):
    """What the process has read through read calls, sockets included: the model maps the file,
    a pass of info's own reads it."""
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise AssertionError("no rchar")


class Server(ViewServer):
    def __init__(self, *args):
        super().__init__(BLOCKTOOL, *args)


def samples(blocks, columns, first, last):
    """(block, word, series, value) of every sample of blocks [first, last], in file order."""
    for b in range(first, last + 1):
        count, _, _, words = blocks[b]
        for w in range(min(count, 250)):
            yield b, w - w % columns, w % columns, words[w]


class ModelTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="blocktool-view-model-")
        self.file = os.path.join(self.dir, "rec.bin")
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.dir)

    def serve(self, data, *args):
        with open(self.file, "wb") as f:
            f.write(data)
        server = Server(self.file, *args)
        self.servers.append(server)
        return server

    def wait_for(self, server, blocks):
        """/api/info until it reports `blocks` (a follower takes a change in within 250 ms)."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            info = server.json("/api/info")
            if info["blocks"] == blocks:
                return info
            time.sleep(0.05)
        self.fail(f"never {blocks} blocks: {info}")

    def check_data(self, server, blocks, first, last, columns=3, width=2000):
        """/api/data against the decoded blocks: clipped range, first <= last < blocks, every
        bin a run of samples from its first one, min/max, overruns of blocks with words."""
        d = server.json(f"/api/data?first={first}&last={last}&columns={columns}&width={width}")
        n = len(blocks)
        first, last = min(first, n - 1), min(last, n - 1)
        self.assertEqual((d["first"], d["last"], d["blocks"]), (first, last, n))
        starts = list(zip(d["block"], d["word"]))
        bounds = starts + [(last + 1, 0)]
        lo = [[None] * len(starts) for _ in range(columns)]
        hi = [[None] * len(starts) for _ in range(columns)]
        i = 0
        held = [set() for _ in starts]
        for b, w, s, v in samples(blocks, columns, first, last):
            if i == 0 and (b, w) < bounds[0]:
                self.fail(f"sample {b}:{w} before the first bin {bounds[0]}")
            while (b, w) >= bounds[i + 1]:
                i += 1
            lo[s][i] = v if lo[s][i] is None else min(lo[s][i], v)
            hi[s][i] = v if hi[s][i] is None else max(hi[s][i], v)
            held[i].add(b)
        self.assertEqual(d["min"], lo)
        self.assertEqual(d["max"], hi)
        for i, (b, w) in enumerate(starts):
            # Every bin holds a sample and starts at its first one.
            self.assertTrue(held[i], f"bin {i} at {b}:{w} holds no sample")
            self.assertEqual(min(held[i]), b)
            if w == 0:
                self.assertEqual(d["time_us"][i], blocks[b][2] + 946_684_800_000_000)
            self.assertEqual(d["overrun"][i], any(blocks[k][1] > 0 for k in held[i]), i)
        return d

    def test_shrunk_without_follow_answers_for_what_is_there(self):
        data, blocks = recording(2000, 1)
        server = self.serve(data)
        self.assertEqual(server.json("/api/marks")["blocks"], 2000)
        with open(self.file, "r+b") as f:
            f.truncate(1200 * 512 + 33)
        blocks = blocks[:1200]
        marks = server.json("/api/marks")
        self.assertEqual((marks["blocks"], marks["shortened_to"], marks["removed"]),
                         (1200, 1200, False))
        self.assertEqual(marks["overruns"], [k for k in range(1200) if blocks[k][1]])
        info = server.json("/api/info")
        self.assertEqual((info["blocks"], info["shortened_to"], info["removed"]),
                         (1200, 1200, False))
        for first, last, width in ((1500, 1999, 2000), (0, 1999, 2000), (0, 1999, 300),
                                   (1100, 5000, 100), (1199, 1199, 7)):
            with self.subTest(first=first, last=last, width=width):
                self.check_data(server, blocks, first, last, width=width)
        # The exports as their subcommands now: past the end, the header alone and the plot's
        # "no blocks in the chosen range"; across it, up to the last block.
        for first in (1500, 1100):
            for sub, path, out in (("csv", "/api/csv", []), ("plot", "/api/plot.svg", ["-o", "-"])):
                with self.subTest(sub=sub, first=first):
                    status, body = server.get(f"{path}?first={first}&last=1999&columns=3")
                    ref = subprocess.run([BLOCKTOOL, sub, self.file, "--first", str(first),
                                          "--last", "1999", *out],
                                         capture_output=True, check=True).stdout
                    self.assertEqual((status, body), (200, ref))

    def test_replaced_by_rename_is_answered_for_everywhere(self):
        for follow in ((), ("--follow",)):
            with self.subTest(follow=follow):
                data, _ = recording(2000, 2)
                server = self.serve(data, *follow)
                self.assertEqual(server.json("/api/info")["blocks"], 2000)
                for blocks_now, seed in ((1500, 3), (1500, 4), (2600, 5)):
                    data, blocks = recording(blocks_now, seed)
                    write_beside(self.file, data)
                    if follow:
                        time.sleep(0.6)  # the follower, not the request, takes it in
                    info = self.wait_for(server, blocks_now)
                    self.assertEqual((info["shortened_to"], info["removed"]), (blocks_now, False))
                    marks = server.json("/api/marks")
                    self.assertEqual((marks["blocks"], marks["shortened_to"]),
                                     (blocks_now, blocks_now))
                    self.assertEqual(marks["overruns"],
                                     [k for k in range(blocks_now) if blocks[k][1]])
                    # The same size as before (seed 4): told by the identity, not the size.
                    self.check_data(server, blocks, 0, blocks_now - 1)
                    self.check_data(server, blocks, 290, 350, columns=7, width=5000)
                    status, body = server.get("/api/csv?first=0&last=40&columns=3")
                    ref = subprocess.run([BLOCKTOOL, "csv", self.file, "--last", "40"],
                                         capture_output=True, check=True).stdout
                    self.assertEqual((status, body), (200, ref))
                server.stop()
                self.servers.remove(server)

    def test_removed_is_reported_and_the_last_state_kept(self):
        data, blocks = recording(1500, 6)
        server = self.serve(data, "--follow")
        before = server.json("/api/info")
        os.unlink(self.file)
        info = server.json("/api/info")
        self.assertTrue(info["removed"])
        self.assertEqual(info["blocks"], before["blocks"])
        self.assertTrue(server.json("/api/marks")["removed"])
        self.check_data(server, blocks, 0, 1499)
        # Made again: answered for, no longer removed.
        data, blocks = recording(900, 7)
        with open(self.file, "wb") as f:
            f.write(data)
        info = self.wait_for(server, 900)
        self.assertFalse(info["removed"])
        self.assertFalse(server.json("/api/marks")["removed"])
        self.check_data(server, blocks, 0, 899)

    def test_info_answers_from_the_pass(self):
        """/api/info first after the start, after the file is cut short and after it is
        replaced: the report of `blocktool info --json` from what the model's pass learnt,
        without a pass of its own (the server reads the file at most once: the model's new pass
        of a file cut short or replaced); after blocks are appended, from a pass, then kept."""
        data, _ = recording(2000, 10)
        data += b"\x05" * 33
        server = self.serve(data)
        server.json("/api/marks")
        pid = server.proc.pid
        more, _ = recording(2100, 12)

        def append(blocks):
            with open(self.file, "ab") as f:
                f.write(blocks)

        steps = [
            ("first", lambda: None, False),
            ("cut short", lambda: os.truncate(self.file, 1200 * 512 + 33), False),
            ("replaced", lambda: write_beside(self.file, recording(1500, 11)[0]), False),
            ("appended", lambda: append(more[1500 * 512:1600 * 512]), True),
            ("asked again", lambda: None, False),
        ]
        for what, change, pass_of_its_own in steps:
            with self.subTest(what=what):
                change()
                before = bytes_read(pid)
                status, body = server.get("/api/info")
                read = bytes_read(pid) - before
                self.assertEqual(status, 200, body)
                report, _, own = body.rpartition(b',\n  "shortened_to": ')
                self.assertTrue(own.endswith(b'\n}\n'), own)
                ref = subprocess.run([BLOCKTOOL, "info", "--json", self.file],
                                     capture_output=True, check=True).stdout
                self.assertEqual(report + b"\n}\n", ref)
                size = os.path.getsize(self.file)
                if pass_of_its_own:
                    self.assertGreater(read, size)
                else:
                    self.assertLess(read, size * 1.1)

    def test_cut_short_under_every_endpoint(self):
        """The file cut short while each endpoint answers, inside its range and before it, at
        moments spread over the answer's time: every answer is one the endpoint gives for the
        whole file or for the part left (a 400 where its range is gone), never a 500 nor an
        answer cut short; a CSV being written ends at a row."""
        n = 100_000
        data = steady_recording(n, high=n - 40)
        first = n // 4
        endpoints = [
            ("info", "/api/info"),
            ("marks", "/api/marks"),
            ("data", f"/api/data?first={first}&last={n - 1}&width=2000"),
            ("csv", f"/api/csv?first={n // 2 - 1500}&last={n // 2 + 1500}&columns=250"),
            ("plot", f"/api/plot.svg?first={first}"),
            ("stats", f"/api/stats?first={first}&columns=250"),
            ("spectrum", f"/api/spectrum?first={first}&columns=250&column=0&size=1024"),
            ("find", f"/api/find?columns=250&column=0&above=50000&from_block={first}"),
        ]
        server = self.serve(data)
        trials = 8

        def restore():
            write_beside(self.file, data)
            server.get("/api/marks")  # taken in before the trial

        def cut(blocks):
            with open(self.file, "r+b") as f:
                f.truncate(blocks * 512)

        def ask(path):
            try:
                return server.get(path)
            except (http.client.HTTPException, ConnectionError) as e:
                return "cut short", repr(e)

        for name, path in endpoints:
            for left in (n // 2, n // 8):
                with self.subTest(endpoint=name, left=left):
                    restore()
                    start = time.monotonic()
                    whole = ask(path)
                    took = time.monotonic() - start
                    cut(left)
                    part = ask(path)
                    self.assertEqual(whole[0], 200, whole[1][:200])
                    self.assertIn(part[0], (200, 400), part[1][:200])
                    bad = []
                    for k in range(trials):
                        restore()
                        timer = threading.Timer(took * k / trials, cut, (left,))
                        timer.start()
                        answer = ask(path)
                        timer.join()
                        if name == "csv":
                            status, body = answer
                            fits = (status == 200 and whole[1].startswith(body) and
                                    body.endswith(b"\r\n") and len(body) >= len(part[1]))
                        else:
                            fits = answer in (whole, part)
                        if not fits:
                            bad.append((k, answer[0], answer[1][:120]))
                    self.assertEqual(bad, [], f"{took * 1000:.1f} ms an answer")

    def test_first_last_blocks_under_a_changing_file(self):
        """first <= last < blocks in every answer: past the end, and near the end of a file
        that grows, is cut short and replaced while it is asked for."""
        data, blocks = recording(1000, 8)
        server = self.serve(data, "--follow")
        for first, last in ((1237, 1237), (999, 5000), (5000, 9000), (0, 10**12)):
            d = server.json(f"/api/data?first={first}&last={last}&width=50")
            self.assertLessEqual(d["first"], d["last"])
            self.assertLess(d["last"], d["blocks"])
            self.assertEqual(d["last"], 999)
        full, _ = recording(3000, 9)
        stop = threading.Event()

        def change():
            rnd = random.Random(3)
            while not stop.is_set():
                pick = rnd.randrange(3)
                n = rnd.randrange(800, 3000)
                if pick == 0:
                    write_beside(self.file, full[:n * 512])
                elif pick == 1:
                    with open(self.file, "r+b") as f:
                        f.truncate(n * 512)
                else:
                    with open(self.file, "ab") as f:
                        size = f.tell()
                        f.write(full[size:size + 512 * rnd.randrange(1, 50)])
                time.sleep(0.01)

        writer = threading.Thread(target=change)
        writer.start()
        bad = []
        try:
            def ask(i):
                rnd = random.Random(i)
                first = rnd.randrange(700, 3100)
                last = first + rnd.randrange(0, 300)
                status, body = server.get(f"/api/data?first={first}&last={last}"
                                          f"&width={rnd.choice((5, 300, 2000))}")
                if status != 200:
                    return f"{status} {body[:100]!r}"
                d = json.loads(body)
                if not d["first"] <= d["last"] < d["blocks"]:
                    return f"first {d['first']} last {d['last']} blocks {d['blocks']}"
                return None

            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                bad = [r for r in pool.map(ask, range(1500)) if r]
        finally:
            stop.set()
            writer.join()
        self.assertEqual(bad, [])


def start(args):
    global BLOCKTOOL
    BLOCKTOOL = args.blocktool


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, start=start))
