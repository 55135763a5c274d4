#!/usr/bin/env python3
"""Measures `blocktool view DIR` over a folder of 1,000 recordings (made with blockgen, 2,000
full blocks each, one of 40,000): the time from the start to the URL line, to a
/api/recordings that holds every file's name, size, blocks and times, and to one with every
file's counts; then the memory after opening recordings one after another, the largest among
them: the resident set (VmRSS, and RssAnon, what is not file pages) against 16 MiB + 1 % of the
largest recording + 1 KiB a recording, and the peak (VmHWM), which a first pass over the largest
sets as it does in a one-file view of it (printed beside it). The files are in the page cache
(read once before timing).

usage: bench/view_folder_bench.py [BUILD_DIR]   (default build/release; build it first)
"""
import http.client
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
TOOL = os.path.join(BUILD, "src", "blocktool", "blocktool")
GEN = os.path.join(BUILD, "src", "blockgen", "blockgen")
FILES = 1000
BLOCKS = 2000
LARGE_BLOCKS = 40000
RUNS = 5
LIST_TARGET = 0.5  # seconds to a whole list
OPENED = 12  # recordings opened one after another for the memory figure


def kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class View:
    def __init__(self, folder):
        self.started = time.perf_counter()
        self.proc = subprocess.Popen([TOOL, "view", folder, "--no-open"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        line = self.proc.stdout.readline().decode()
        self.url_at = time.perf_counter() - self.started
        base, self.token = line[len("view: "):].strip().split("/?token=")
        self.port = int(base.rsplit(":", 1)[1])
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def json(self, path):
        sep = "&" if "?" in path else "?"
        self.conn.request("GET", f"{path}{sep}token={self.token}",
                          headers={"Host": f"127.0.0.1:{self.port}"})
        r = self.conn.getresponse()
        body = r.read()
        return json.loads(body) if r.status == 200 else None

    def stop(self):
        self.conn.close()
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def whole(listed):
    return listed is not None and len(listed) == FILES and all(
        e["size"] > 0 and e["blocks"] > 0 and e["first_time"] and e["last_time"] for e in listed)


def counted(listed):
    return all(e["gaps"] is not None for e in listed)


def main():
    for program in (TOOL, GEN):
        if not os.path.exists(program):
            sys.exit("missing %s: build the release preset first" % program)
    with tempfile.TemporaryDirectory(prefix="view-folder-bench-") as folder:
        for i in range(FILES):
            blocks = LARGE_BLOCKS if i == FILES // 2 else BLOCKS
            subprocess.run([GEN, os.path.join(folder, "rec%04d.bin" % i), "--blocks", str(blocks),
                            "--start", str(852076800 + 3600 * i)], check=True,
                           stdout=subprocess.DEVNULL)
        sizes = [os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder)]
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                while f.read(1 << 20):
                    pass
        print("blocktool view over a folder of %d recordings (%.1f MB, the largest %.1f MB), "
              "processors: %d" % (FILES, sum(sizes) / 1e6, max(sizes) / 1e6, os.cpu_count()))
        url, listed, counts = [], [], []
        for _ in range(RUNS):
            v = View(folder)
            while not whole(got := v.json("/api/recordings")):
                pass
            listed.append(time.perf_counter() - v.started)
            while not counted(got):
                time.sleep(0.01)
                got = v.json("/api/recordings")
            counts.append(time.perf_counter() - v.started)
            url.append(v.url_at)
            v.stop()
        print("  URL line after %.3f s (best of %d), the whole list after %.3f s (target %.1f s),"
              " every count after %.3f s" % (min(url), RUNS, min(listed), LIST_TARGET,
                                               min(counts)))
        v = View(folder)
        order = v.json("/api/recordings")
        while not counted(order):
            time.sleep(0.05)
            order = v.json("/api/recordings")
        large = next(e for e in order if e["blocks"] == LARGE_BLOCKS)
        chosen = [large] + [e for e in order if e is not large][:OPENED - 1]
        for e in chosen:
            assert v.json("/api/info?rec=%d" % e["id"]) is not None
            assert v.json("/api/data?rec=%d&width=1500" % e["id"]) is not None
        rss = kib(v.proc.pid, "VmRSS") * 1024
        anon = kib(v.proc.pid, "RssAnon") * 1024
        peak = kib(v.proc.pid, "VmHWM") * 1024
        budget = 16 * 2**20 + max(sizes) // 100 + FILES * 1024
        v.stop()
        alone = View(os.path.join(folder, large["file"]))
        alone.json("/api/data?width=1500")
        alone_peak = kib(alone.proc.pid, "VmHWM") * 1024
        alone.stop()
        print("  after opening %d recordings, the largest first: resident %.1f MiB (of it not "
              "file pages %.1f MiB; budget %.1f MiB), peak %.1f MiB (a one-file view of the "
              "largest: peak %.1f MiB)" % (OPENED, rss / 2**20, anon / 2**20, budget / 2**20,
                                           peak / 2**20, alone_peak / 2**20))
    ok = min(listed) <= LIST_TARGET and rss <= budget
    print("all targets met" if ok else "TARGET MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
