#!/usr/bin/env python3
"""blocktool view over several files or a folder: /api/recordings (order, fields as info --json
gives them, the counts once each pass is done), rec= on every endpoint answering as a one-file
view of that recording, 404 for an unknown one, a folder that grows, gets a new file and loses
one under --follow, and a link that leads out of the folder.

    http_folder_test.py --blocktool path/to/blocktool
"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recordings import encode_stamp  # noqa: E402
from viewserver import ViewServer  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None
BASE = 852_076_800_000_000  # 2027-01-01 in microseconds since 2000


def recording(start, blocks, gap_at=None, overrun_at=(), back_at=None):
    """Blocks 250 ms apart from `start` (seconds after BASE), a gap, overruns, a backward step."""
    out = bytearray()
    stamp = BASE + start * 1_000_000
    for i in range(blocks):
        if i:
            stamp += 9_000_000 if i == gap_at else -500_000 if i == back_at else 250_000
        words = [(i * 7 + w) % 4096 for w in range(250)]
        out += encode_stamp(stamp, 240, 3 if i in overrun_at else 0, words)
    return bytes(out)


def put(path, data, append=False):
    with open(path, "ab" if append else "wb") as f:
        f.write(data)


class Server(ViewServer):
    def __init__(self, *args):
        super().__init__(BLOCKTOOL, *args)


def info_json(path):
    return json.loads(subprocess.run([BLOCKTOOL, "info", "--json", path], check=True,
                                     capture_output=True).stdout)


# Endpoints answered for one recording, each compared with a one-file view of it.
ENDPOINTS = [
    "/api/info",
    "/api/marks",
    "/api/data?first=0&last=50&width=40",
    "/api/data?width=7&columns=5",
    "/api/csv?first=2&last=4",
    "/api/plot.svg?first=0&last=9&width=300&height=200",
    "/api/stats?first=1&last=30",
    "/api/spectrum?column=0",
    "/api/find?column=1&above=100",
]


class FolderTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="blocktool-view-folder-")
        self.folder = os.path.join(self.dir, "logger")
        os.mkdir(self.folder)
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.dir)

    def serve(self, *args):
        server = Server(*args)
        self.servers.append(server)
        return server

    def path(self, name):
        return os.path.join(self.folder, name)

    def wait_until(self, server, what, test):
        """The list once `test` holds for it; the suite's timeout ends a wait that never does."""
        while True:
            got = server.json("/api/recordings")
            if test(got):
                return got
            time.sleep(0.1)

    def fill(self):
        put(self.path("b-late.bin"), recording(7200, 80, overrun_at=(3, 9)))
        put(self.path("a-early.bin"), recording(0, 120, gap_at=40))
        put(self.path("c-middle.bin"), recording(3600, 60, back_at=20))
        put(self.path("d-empty.bin"), b"")
        put(self.path("e-same.bin"), recording(3600, 10))
        put(self.path("notes.txt"), recording(100, 5))
        os.mkdir(self.path("old.bin.d"))
        put(os.path.join(self.path("old.bin.d"), "deep.bin"), recording(50, 5))

    def test_the_list_in_time_order_with_the_counts_of_info(self):
        self.fill()
        server = self.serve(self.folder)
        got = self.wait_until(server, "counts", lambda r: all(e["gaps"] is not None for e in r
                                                              if e["blocks"]))
        self.assertEqual([e["file"] for e in got],
                         ["a-early.bin", "c-middle.bin", "e-same.bin", "b-late.bin",
                          "d-empty.bin"])
        # Ids in name order, as the folder was first listed.
        self.assertEqual({e["file"]: e["id"] for e in got},
                         {"a-early.bin": 0, "b-late.bin": 1, "c-middle.bin": 2,
                          "d-empty.bin": 3, "e-same.bin": 4})
        for e in got:
            info = info_json(self.path(e["file"]))
            self.assertEqual(set(e), {"id", "file", "size", "blocks", "first_time", "last_time",
                                      "gaps", "overruns", "backwards"})
            self.assertEqual((e["size"], e["blocks"], e["first_time"], e["last_time"]),
                             (info["bytes"], info["blocks"], info["first_time"],
                              info["last_time"]), e["file"])
            if e["blocks"]:
                self.assertEqual((e["gaps"], e["overruns"], e["backwards"]),
                                 (info["gaps"]["blocks"], info["overrun"]["blocks"],
                                  info["backwards"]["blocks"]), e["file"])
        self.assertEqual({e["file"]: (e["gaps"], e["overruns"], e["backwards"]) for e in got
                          if e["blocks"]}["c-middle.bin"], (0, 0, 1))

    def test_every_endpoint_answers_as_a_one_file_view(self):
        self.fill()
        server = self.serve(self.folder)
        listed = server.json("/api/recordings")
        for e in listed:
            if not e["blocks"]:
                continue
            # The recording's file by the name the collection reads it by.
            path = os.path.realpath(self.path(e["file"]))
            alone = self.serve(path)
            for endpoint in ENDPOINTS:
                sep = "&" if "?" in endpoint else "?"
                with self.subTest(file=e["file"], endpoint=endpoint):
                    want = alone.get(endpoint)
                    got = server.get(f"{endpoint}{sep}rec={e['id']}")
                    self.assertEqual(got[0], want[0])
                    self.assertEqual(got[1], want[1])
            alone.stop()
        # Without rec=: the first in the list's order.
        first = os.path.realpath(self.path(listed[0]["file"]))
        self.assertEqual(server.json("/api/info")["file"], first)

    def test_an_unknown_recording_is_not_found(self):
        self.fill()
        server = self.serve(self.folder)
        for endpoint in ENDPOINTS:
            sep = "&" if "?" in endpoint else "?"
            for rec, status in (("5", 404), ("18446744073709551615", 404), ("x", 400),
                                ("-1", 400)):
                with self.subTest(endpoint=endpoint, rec=rec):
                    self.assertEqual(server.get(f"{endpoint}{sep}rec={rec}")[0], status)

    def test_several_files_named(self):
        put(self.path("one.bin"), recording(600, 30))
        put(self.path("two.bin"), recording(0, 20, gap_at=5))
        other = os.path.join(self.dir, "elsewhere.bin")
        put(other, recording(60, 12))
        server = self.serve(self.path("one.bin"), self.path("two.bin"), other)
        got = server.json("/api/recordings")
        self.assertEqual([(e["id"], e["file"]) for e in got],
                         [(1, self.path("two.bin")), (2, other), (0, self.path("one.bin"))])
        self.assertEqual(server.json("/api/marks?rec=2")["blocks"], 12)
        self.assertIs(server.json("/api/limits")["recordings"], True)
        # One file named is the one-file view, without a list.
        alone = self.serve(other)
        self.assertEqual(alone.get("/api/recordings")[0], 404)
        self.assertNotIn("recordings", alone.json("/api/limits"))

    def test_a_file_named_that_cannot_be_read(self):
        put(self.path("one.bin"), recording(0, 3))
        proc = subprocess.run([BLOCKTOOL, "view", self.path("one.bin"), self.path("no.bin"),
                               "--no-open"], capture_output=True, timeout=30)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"no.bin", proc.stderr)

    def test_a_link_that_leads_out_is_not_followed(self):
        put(self.path("in.bin"), recording(0, 10))
        os.mkdir(self.path("sub"))
        put(self.path("sub/deeper.bin"), recording(30, 4))
        outside = os.path.join(self.dir, "secret.bin")
        put(outside, recording(10, 6))
        os.symlink(outside, self.path("out.bin"))
        os.symlink(os.path.join("sub", "deeper.bin"), self.path("linked.bin"))
        server = self.serve(self.folder)
        got = server.json("/api/recordings")
        self.assertEqual(sorted(e["file"] for e in got), ["in.bin", "linked.bin"])
        for e in got:
            self.assertNotEqual(server.json(f"/api/info?rec={e['id']}")["file"],
                                os.path.realpath(outside))
        # A file swapped for a link to outside: not read there.
        rec = next(e["id"] for e in got if e["file"] == "in.bin")
        self.assertEqual(server.json(f"/api/marks?rec={rec}")["blocks"], 10)
        os.remove(self.path("in.bin"))
        os.symlink(outside, self.path("in.bin"))
        status, body = server.get(f"/api/marks?rec={rec}")
        self.assertNotEqual(status, 500)
        if status == 200:
            self.assertNotEqual(json.loads(body)["blocks"], 6)

    def test_a_folder_that_grows_gains_and_loses_files(self):
        put(self.path("a.bin"), recording(0, 20))
        put(self.path("b.bin"), recording(600, 10))
        server = self.serve(self.folder, "--follow")
        self.assertEqual(server.json("/api/marks?rec=0")["blocks"], 20)
        # Growing: the list and the recording's own endpoints follow it.
        put(self.path("a.bin"), recording(5, 15)[0:0] + recording(0, 35)[20 * 512:], append=True)
        got = self.wait_until(server, "growth",
                              lambda r: next(e for e in r if e["id"] == 0)["blocks"] == 35)
        while server.json("/api/marks?rec=0")["blocks"] != 35:
            time.sleep(0.1)
        self.wait_until(server, "counts of the whole",
                        lambda r: next(e for e in r if e["id"] == 0)["gaps"] == 0)
        # A new file: the next id.
        put(self.path("c.bin"), recording(300, 7))
        got = self.wait_until(server, "new", lambda r: any(e["file"] == "c.bin" for e in r))
        self.assertEqual(next(e["id"] for e in got if e["file"] == "c.bin"), 2)
        self.assertEqual([e["file"] for e in got], ["a.bin", "c.bin", "b.bin"])
        self.assertEqual(server.json("/api/marks?rec=2")["blocks"], 7)
        # Removed: kept in the list as removed; never a 500.
        os.remove(self.path("b.bin"))
        got = self.wait_until(server, "removed",
                              lambda r: next(e for e in r if e["id"] == 1).get("removed"))
        self.assertEqual(len(got), 3)
        for endpoint in ENDPOINTS:
            sep = "&" if "?" in endpoint else "?"
            with self.subTest(endpoint=endpoint):
                self.assertIn(server.get(f"{endpoint}{sep}rec=1")[0], (200, 404))
        # Removed after it was opened: answered from what was read, marked as removed.
        self.assertTrue(server.json("/api/marks?rec=2")["blocks"] == 7)
        os.remove(self.path("c.bin"))
        while not server.json("/api/marks?rec=2")["removed"]:
            time.sleep(0.1)
        self.assertEqual(server.json("/api/marks?rec=2")["blocks"], 7)

    def test_many_clients_over_more_recordings_than_are_kept(self):
        # Eight recordings, more than the models kept: each answer still for its own.
        for i in range(8):
            put(self.path(f"r{i}.bin"), recording(600 * i, 20 + 7 * i))
        server = self.serve(self.folder)
        want = {i: 20 + 7 * i for i in range(8)}

        def ask(n):
            rec = (n * 5) % 8
            marks = server.json(f"/api/marks?rec={rec}")
            data = server.json(f"/api/data?rec={rec}&width=50")
            return rec, marks["blocks"], data["blocks"]

        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            for rec, marks, data in pool.map(ask, range(160)):
                self.assertEqual((marks, data), (want[rec], want[rec]), rec)

    def test_an_empty_folder_that_gets_a_recording(self):
        server = self.serve(self.folder, "--follow")
        self.assertEqual(server.json("/api/recordings"), [])
        for endpoint in ENDPOINTS:
            with self.subTest(endpoint=endpoint):
                self.assertEqual(server.get(endpoint)[0], 404)
        put(self.path("first.bin"), recording(0, 9))
        self.wait_until(server, "the new file", lambda r: len(r) == 1)
        self.assertEqual(server.json("/api/marks")["blocks"], 9)

    def test_a_replaced_file_is_read_again(self):
        put(self.path("a.bin"), recording(0, 30, gap_at=4))
        server = self.serve(self.folder, "--follow")
        self.assertEqual(server.json("/api/marks?rec=0")["blocks"], 30)
        self.wait_until(server, "counts", lambda r: r[0]["gaps"] == 1)
        # Another file by that name (written beside, renamed over): its blocks and counts.
        put(self.path("a.bin.new"), recording(100, 12))
        os.replace(self.path("a.bin.new"), self.path("a.bin"))
        self.wait_until(server, "the new counts",
                        lambda r: r[0]["blocks"] == 12 and r[0]["gaps"] == 0)
        while server.json("/api/marks?rec=0")["blocks"] != 12:
            time.sleep(0.1)


def start(args):
    global BLOCKTOOL
    BLOCKTOOL = os.path.abspath(args.blocktool)


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, start=start))
