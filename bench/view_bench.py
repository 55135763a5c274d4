#!/usr/bin/env python3
"""blocktool view's speed and memory on a large recording (default 10,000,000 blocks, 5.1 GB,
249 words a block, made with blockgen in --dir and deleted afterwards):

- the first pass (start to the first answer) against `cat FILE > /dev/null`, warm cache, and
  the first /api/info after it;
- /api/data at width 2000, 3 columns, over 200 random ranges from one block to the whole file
  (server time from the Server-Timing header, and the client's wall time);
- the peak of the server's anonymous memory (RssAnon, sampled) against 16 MiB + 1 % of the file;
- in headless Chromium without a GPU, a key press to the painted frame, 3 and 250 columns.

    view_bench.py --blocktool build/release/src/blocktool/blocktool \\
                  --blockgen build/release/src/blockgen/blockgen [--blocks N] [--dir /tmp] [--no-browser]

`view_bench.py pass --blocktool B --blockgen G [--before A] [--blocks N] [--file F] [--runs N]`:
the first pass at 3 and 250 columns against `cat`, and against another build's with --before,
in interleaved rounds.

`view_bench.py keys` (default 1,000,000 blocks): in headless Chromium without a GPU, the time
from a key press to the painted frame that shows its answer, 3 and 250 columns:

    view_bench.py keys --blocktool build/release/src/blocktool/blocktool \\
                       --blockgen build/release/src/blockgen/blockgen [--blocks N] [--rounds N]

`view_bench.py load` (default 100,000 blocks of 250 words): a good client beside 5,000 slow
connections without the token, and the server's memory while 10, 30 and 60 clients ask at once
for a 24 MB /api/data, or 3 and 60 ask and stall:

    view_bench.py load --blocktool build/release/src/blocktool/blocktool \\
                       --blockgen build/release/src/blockgen/blockgen [--blocks N] [--crowd N]

With --server, the server's figures alone: client latency over one connection (Nagle), a good
client beside 200 idle and 200 slow connections and 50 busy clients, the memory at 3 and 250
columns over the pass and 400 answers, three clients stalled on a CSV, HEAD of the CSV, and
capture --view's end after its port hangs up with clients connected.
"""
import argparse
import http.client
import math
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "view"))


def best_cat(path, runs=3):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best


class MemorySampler:
    """The largest RssAnon of a process, read from /proc every 20 ms."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_kib = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def sample(self):
        try:
            with open(f"/proc/{self.pid}/status") as f:
                m = re.search(r"RssAnon:\s+(\d+) kB", f.read())
            if m:
                self.peak_kib = max(self.peak_kib, int(m.group(1)))
        except OSError:
            pass

    def run(self):
        while not self.stop.is_set():
            self.sample()
            time.sleep(0.02)

    def finish(self):
        self.stop.set()
        self.thread.join()
        return self.peak_kib


class View:
    def __init__(self, blocktool, path, *args):
        self.start = time.perf_counter()
        self.proc = subprocess.Popen([blocktool, "view", path, "--no-open", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL, text=True)
        self.memory = MemorySampler(self.proc.pid)
        line = self.proc.stdout.readline()
        self.url_after = time.perf_counter() - self.start
        self.url = line.split(" ", 1)[1].strip()
        base, self.token = self.url.split("/?token=")
        self.port = int(base.rsplit(":", 1)[1])
        self.conn = None

    def get(self, path):
        """(seconds, server milliseconds, body) of one GET over a kept connection."""
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        sep = "&" if "?" in path else "?"
        start = time.perf_counter()
        self.conn.request("GET", f"{path}{sep}token={self.token}",
                          headers={"Host": f"127.0.0.1:{self.port}"})
        r = self.conn.getresponse()
        body = r.read()
        took = time.perf_counter() - start
        if r.status != 200:
            raise RuntimeError(f"{path}: {r.status} {body[:200]}")
        timing = r.getheader("Server-Timing") or ""
        m = re.search(r"dur=([\d.]+)", timing)
        return took, float(m.group(1)) if m else None, body

    def ready_after(self):
        """Seconds from the start until the first answer: the first pass and the listen."""
        self.get("/api/marks")
        return time.perf_counter() - self.start

    def close(self):
        if self.conn:
            self.conn.close()
        self.proc.terminate()
        self.proc.wait(timeout=10)
        return self.memory.finish()


def random_ranges(blocks, n, seed=2026):
    """Lengths log-uniform from one block to the whole file, at random places; the whole file
    and a single block among them."""
    rnd = random.Random(seed)
    out = [(0, blocks - 1), (blocks // 2, blocks // 2)]
    while len(out) < n:
        length = int(math.exp(rnd.uniform(0, math.log(blocks))))
        first = rnd.randrange(0, blocks - length + 1)
        out.append((first, first + length - 1))
    return out


# One page that draws the same bins with uPlot (as the viewer does: one path per colour) or with
# dygraphs (its min/max bars), and times a redraw with new data: request to drawn is fetch (the
# same for both) plus this.
COMPARE_PAGE = """<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="file://UPLOT_CSS"><link rel="stylesheet" href="file://DYGRAPH_CSS">
</head><body><div id="c" style="width:1200px;height:500px"></div>
<script src="file://UPLOT_JS"></script><script src="file://DYGRAPH_JS"></script>
<script>
window.runChart = async (kind, sets) => {
  const el = document.getElementById('c');
  el.textContent = '';
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const times = [];
  if (kind === 'dygraphs') {
    const rows = (d) => d.time_us.map((t, i) => [new Date(t / 1000),
      ...d.min.map((s, k) => [s[i], (s[i] + d.max[k][i]) / 2, d.max[k][i]])]);
    const labels = ['t', ...sets[0].min.map((_, k) => 'v' + k)];
    const g = new Dygraph(el, rows(sets[0]), { customBars: true, labels, width: 1200,
      height: 500, legend: 'never', animatedZooms: false });
    await frame();
    for (const d of sets) {
      const t0 = performance.now();
      g.updateOptions({ file: rows(d) });
      await frame();
      times.push(performance.now() - t0);
    }
    g.destroy();
  } else {
    const PAL = ['#0072B2', '#E69F00', '#009E73', '#D55E00', '#CC79A7', '#56B4E9', '#F0E442', '#000'];
    let cur = sets[0];
    const draw = (u) => {
      const xs = cur.time_us.map((t) => u.valToPos(t / 1e6, 'x', true));
      const paths = PAL.map(() => new Path2D());
      cur.min.forEach((lo, s) => {
        const p = paths[s % 8], hi = cur.max[s];
        for (let i = 0; i < xs.length; i++) {
          const yh = u.valToPos(hi[i], 'y', true), yl = u.valToPos(lo[i], 'y', true);
          if (i) p.lineTo(xs[i], yh); else p.moveTo(xs[i], yh);
          p.lineTo(xs[i], yl);
        }
      });
      paths.forEach((p, c) => { u.ctx.strokeStyle = PAL[c]; u.ctx.stroke(p); });
    };
    const series = [{}, ...cur.min.map(() => ({ paths: () => ({ stroke: new Path2D() }), points: { show: false } }))];
    const data = (d) => [d.time_us.map((t) => t / 1e6), ...d.max];
    const u = new uPlot({ width: 1200, height: 500, legend: { show: false }, series,
      scales: { y: { range: () => [0, 65535] } }, hooks: { draw: [draw] } }, data(cur), el);
    await frame();
    for (const d of sets) {
      const t0 = performance.now();
      cur = d;
      u.setData(data(d));
      await frame();
      times.push(performance.now() - t0);
    }
    u.destroy();
  }
  return times;
};
</script></body></html>"""


def compare_charts(blocktool, path, blocks):
    """uPlot against dygraphs on the same 1200-bin answers, 3 and 250 series: drawing times."""
    import json
    import browser as b
    root = os.path.join(HERE, "..")
    files = {"UPLOT_JS": os.path.join(root, "node_modules/uplot/dist/uPlot.iife.min.js"),
             "UPLOT_CSS": os.path.join(root, "node_modules/uplot/dist/uPlot.min.css"),
             "DYGRAPH_JS": "/usr/share/javascript/dygraphs/dygraph.min.js",
             "DYGRAPH_CSS": "/usr/share/javascript/dygraphs/dygraph.min.css"}
    page = COMPARE_PAGE
    for key, file in files.items():
        if not os.path.exists(file):
            print(f"chart comparison skipped: {file} missing")
            return
        page = page.replace(key, os.path.abspath(file))
    folder = tempfile.mkdtemp(prefix="view-bench-charts-")
    html = os.path.join(folder, "compare.html")
    with open(html, "w") as f:
        f.write(page)
    rnd = random.Random(3)
    try:
        br = b.Browser(width=1400, height=800)
        try:
            br.driver.get("file://" + html)
            br.driver.set_script_timeout(600)
            for columns in (3, 250):
                view = View(blocktool, path, "--columns", str(columns))
                sets = []
                for _ in range(5):
                    length = int(math.exp(rnd.uniform(math.log(3000), math.log(blocks))))
                    first = rnd.randrange(0, blocks - length + 1)
                    sets.append(json.loads(view.get(
                        f"/api/data?first={first}&last={first + length - 1}"
                        f"&columns={columns}&width=1200")[2]))
                view.close()
                for kind in ("uplot", "dygraphs"):
                    times = br.driver.execute_async_script(
                        "const done = arguments[arguments.length - 1];"
                        "window.runChart(arguments[0], arguments[1]).then(done);", kind, sets)
                    print(f"draw 1200 bins, {columns} series, {kind}: median "
                          f"{statistics.median(times):.0f} ms, max {max(times):.0f} ms")
        finally:
            br.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# In the page: the time from each key press (the keydown event's time stamp) to the painted
# frame that shows its answer: after the chart's next draw, the next animation frame reads a
# pixel of the chart's canvas, which forces its raster. Long tasks are counted too.
KEY_PROBE = """
const probe = { t0: null, out: [], long: [] };
window.keyProbe = probe;
addEventListener('keydown', (e) => { probe.t0 = e.timeStamp; }, true);
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) probe.long.push(e.duration);
}).observe({ entryTypes: ['longtask'] });
window.blocktoolView.onDraw(() => {
  if (probe.t0 == null) return;
  const t0 = probe.t0;
  probe.t0 = null;
  requestAnimationFrame(() => {
    const u = window.blocktoolView.chart();
    u.ctx.getImageData(Math.round(u.bbox.left + u.bbox.width / 2), Math.round(u.bbox.top + 1), 1, 1);
    probe.out.push(performance.now() - t0);
  });
});
"""

# Zoom in to about 1,000 blocks, pan, zoom out again: every key changes the range.
KEY_SEQUENCE = ["ArrowUp"] * 10 + ["ArrowRight"] * 4 + ["ArrowLeft"] * 4 + ["ArrowDown"] * 10


def key_latency(blocktool, path, columns, rounds=2, width=1600, height=900):
    """Key press to painted frame in headless Chromium (no GPU): (times in ms, long tasks in
    ms, the chart's width in CSS px)."""
    import browser as b
    from selenium.webdriver.common.action_chains import ActionChains
    view = View(blocktool, path, "--columns", str(columns))
    try:
        view.ready_after()
        br = b.Browser(width=width, height=height)
        try:
            br.driver.get(view.url)
            br.wait_drawn(0, timeout=120)
            br.wait("return document.getElementById('info').textContent !== ''", timeout=60)
            br.js(KEY_PROBE)
            # The keys go to the focused page; a click to focus (send_keys_to_element) would
            # land on the chart, where a click places a measurement cursor.
            br.js("document.activeElement && document.activeElement.blur(); window.focus();")
            for _ in range(rounds):
                for key in KEY_SEQUENCE:
                    before = br.js("return window.keyProbe.out.length")
                    ActionChains(br.driver).send_keys(getattr(b.Keys, {
                        "ArrowUp": "ARROW_UP", "ArrowDown": "ARROW_DOWN",
                        "ArrowLeft": "ARROW_LEFT", "ArrowRight": "ARROW_RIGHT"}[key])).perform()
                    br.wait(f"return window.keyProbe.out.length > {before}", timeout=30,
                            what="the painted frame")
                    time.sleep(0.05)
            times = br.js("return window.keyProbe.out")
            long_tasks = br.js("return window.keyProbe.long")
            chart_width = br.js("return Math.round(window.blocktoolView.chart().bbox.width "
                                "/ devicePixelRatio)")
        finally:
            br.close()
    finally:
        view.close()
    return times, long_tasks, chart_width


def keys_main(argv):
    """view_bench.py keys: the page's key press to painted frame, 3 and 250 columns."""
    parser = argparse.ArgumentParser(prog="view_bench.py keys", description=keys_main.__doc__)
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--blockgen", required=True)
    parser.add_argument("--blocks", type=int, default=1_000_000)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--columns", type=int, nargs="+", default=[3, 250])
    args = parser.parse_args(argv)
    path = os.path.join(args.dir, f"view-bench-keys-{os.getpid()}.bin")
    try:
        subprocess.run([args.blockgen, "--blocks", str(args.blocks), path], check=True,
                       stdout=subprocess.DEVNULL)
        print(f"recording: {args.blocks} blocks, {os.path.getsize(path) / 1e9:.2f} GB")
        for columns in args.columns:
            times, long_tasks, width = key_latency(args.blocktool, path, columns, args.rounds)
            print(f"Chromium (headless, no GPU), key press to painted frame, {width} px, "
                  f"{columns} columns, {len(times)} keys: median {statistics.median(times):.0f} ms, "
                  f"max {max(times):.0f} ms; {len(long_tasks)} long tasks, longest "
                  f"{max(long_tasks, default=0):.0f} ms")
    finally:
        if os.path.exists(path):
            os.unlink(path)


# The server under idle, slow, busy and stalled clients (the server's own figures; --server).

def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(math.ceil(q * len(ordered))) - 1)]


def fresh_get(port, path, token, timeout=10):
    """Seconds of one GET on a new connection, and its status (None: no answer in time)."""
    start = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        sep = "&" if "?" in path else "?"
        conn.request("GET", f"{path}{sep}token={token}", headers={"Host": f"127.0.0.1:{port}"})
        r = conn.getresponse()
        r.read()
        return time.perf_counter() - start, r.status
    except TimeoutError:
        return time.perf_counter() - start, None
    finally:
        conn.close()


def nagle_figure(blocktool, path, blocks):
    """/api/data over one kept connection, the client's time against the server's."""
    view = View(blocktool, path)
    try:
        view.ready_after()
        wall, server, small = [], [], 0
        for first, last in random_ranges(blocks, 200, seed=14):
            took, ms, body = view.get(f"/api/data?first={first}&last={last}&columns=3&width=2000")
            wall.append(took * 1000)
            server.append(ms)
            small += len(body) < 65536
    finally:
        view.close()
    print(f"/api/data, 200 random ranges on one connection ({small} answers under 64 KB): client "
          f"p95 {percentile(wall, 0.95):.2f} ms, max {max(wall):.2f} ms, "
          f"{sum(t > 30 for t in wall)} over 30 ms; server p95 {percentile(server, 0.95):.2f} ms")


def good_client(port, token, blocks, n=20):
    """The slowest of n /api/info and n /api/data answers, each on a new connection (ms)."""
    rnd = random.Random(15)
    worst = {}
    for name in ("info", "data"):
        times = []
        for _ in range(n):
            first = rnd.randrange(blocks)
            q = "/api/info" if name == "info" else \
                f"/api/data?first={first}&last={min(blocks - 1, first + 5000)}&width=2000"
            took, status = fresh_get(port, q, token)
            if status is None:
                times.append(math.inf)
                break
            if status != 200:
                raise RuntimeError(f"{q}: {status}")
            times.append(took * 1000)
        worst[name] = max(times)
    return worst


def busy_client(args):
    port, token, blocks, seed, n = args
    rnd = random.Random(seed)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    times = []
    for _ in range(n):
        first = rnd.randrange(blocks)
        start = time.perf_counter()
        conn.request("GET", f"/api/data?first={first}&last={min(blocks - 1, first + 2000)}"
                     f"&width=1000&token={token}", headers={"Host": f"127.0.0.1:{port}"})
        r = conn.getresponse()
        r.read()
        times.append((time.perf_counter() - start) * 1000)
    conn.close()
    return times


def crowd_figure(blocktool, path, blocks):
    """a good client beside 200 idle connections, beside 200 that send a byte a second,
    and 50 busy clients at once."""
    import multiprocessing
    import socket
    view = View(blocktool, path)
    try:
        view.ready_after()
        took, _, _ = view.get("/api/info")  # the first answer, from the first pass
        print(f"first /api/info: {took * 1000:.2f} ms")
        alone = good_client(view.port, view.token, blocks)
        idle = [socket.create_connection(("127.0.0.1", view.port)) for _ in range(200)]
        time.sleep(0.5)
        with_idle = good_client(view.port, view.token, blocks)
        for s in idle:
            s.close()
        slow = [socket.create_connection(("127.0.0.1", view.port)) for _ in range(200)]
        for s in slow:
            s.sendall(b"GET /api/info HTTP/1.1\r\n")
        stop = threading.Event()

        def trickle():
            while not stop.wait(1.0):
                for s in slow:
                    try:
                        s.sendall(b"X")
                    except OSError:
                        pass
        sender = threading.Thread(target=trickle, daemon=True)
        sender.start()
        time.sleep(1.5)
        with_slow = good_client(view.port, view.token, blocks)
        stop.set()
        sender.join()
        for s in slow:
            s.close()
        with multiprocessing.get_context("fork").Pool(50) as pool:
            runs = pool.map(busy_client, [(view.port, view.token, blocks, i, 40)
                                          for i in range(50)])
        busy = [t for run in runs for t in run]
    finally:
        view.close()
    for what, worst in (("alone", alone), ("beside 200 idle connections", with_idle),
                        ("beside 200 connections sending a byte a second", with_slow)):
        shown = {k: "no answer in 10 s" if v == math.inf else f"{v:.1f} ms"
                 for k, v in worst.items()}
        print(f"good client {what}: slowest /api/info {shown['info']}, slowest /api/data "
              f"{shown['data']} (20 each, new connections)")
    print(f"50 busy clients, {len(busy)} /api/data answers: p95 {percentile(busy, 0.95):.1f} ms, "
          f"median {statistics.median(busy):.1f} ms")


def memory_figure(blocktool, path, blocks, size):
    """the peak of the server's anonymous memory over the pass and 400 answers, at 3 and
    at 250 columns."""
    budget = 16 * 1024 + size / 100 / 1024
    for columns in (3, 250):
        view = View(blocktool, path, "--columns", str(columns))
        view.ready_after()
        after_pass = view.memory.peak_kib
        for first, last in random_ranges(blocks, 400, seed=16):
            view.get(f"/api/data?first={first}&last={last}&columns={columns}&width=2000")
        peak = view.close()
        print(f"peak anonymous memory, --columns {columns}, the pass and 400 answers at width "
              f"2000: {peak / 1024:.1f} MiB (after the pass {after_pass / 1024:.1f} MiB); budget "
              f"16 MiB + 1 % = {budget / 1024:.1f} MiB")


def anon_now_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"RssAnon:\s+(\d+) kB", f.read()).group(1))


def stalled_clients(port, request, n=3):
    import socket
    clients = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.sendall(f"GET {request} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        clients.append(s)
    return clients


def stalled_figure(blocktool, path, blocks):
    """three clients that ask for a 100,000-block CSV, or a whole-file /api/data at 250
    columns and width 10000, and read nothing; HEAD of the whole CSV."""
    last = min(blocks, 100_000) - 1
    for columns, request, what in (
            (3, f"/api/csv?last={last}", f"a {last + 1}-block CSV"),
            (250, "/api/data?first=0&last=9999&columns=250&width=10000",
             "a 24 MB /api/data (10,000 blocks, 250 columns, width 10000)")):
        view = View(blocktool, path, "--columns", str(columns))
        try:
            view.ready_after()
            time.sleep(0.3)
            before = anon_now_kib(view.proc.pid)
            view.memory.peak_kib = before
            clients = stalled_clients(view.port, f"{request}&token={view.token}")
            time.sleep(4)
            held = anon_now_kib(view.proc.pid)
            peak = view.memory.peak_kib
            for s in clients:
                s.close()
            if columns == 3:
                start = time.perf_counter()
                conn = http.client.HTTPConnection("127.0.0.1", view.port, timeout=600)
                conn.request("HEAD", f"/api/csv?token={view.token}",
                             headers={"Host": f"127.0.0.1:{view.port}"})
                conn.getresponse().read()
                head = time.perf_counter() - start
                conn.close()
        finally:
            view.close()
        print(f"3 clients stalled on {what} for 4 s: anonymous memory held after 4 s "
              f"+{(held - before) / 1024:.1f} MiB, peak +{(peak - before) / 1024:.1f} MiB "
              f"(from {before / 1024:.1f} MiB)")
    print(f"HEAD /api/csv of {blocks} blocks: {head * 1000:.1f} ms")


def capture_hangup_figure(blocktool, runs=5):
    """capture --view from its port's hang-up to its end, with 3 clients stalled on a CSV,
    50 idle ones and 50 that send a byte now and then."""
    import socket
    import urllib.parse
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "serial", "support"))
    import browser as b
    from ptylink import Link
    folder = tempfile.mkdtemp(prefix="view-bench-capture-")
    stream = b"".join(b.block_bytes(i, 852_076_800_000_000 + i * 250_000, b.wave_words(i))
                      for i in range(4000))
    times = []
    try:
        for run in range(runs):
            link = Link()
            out = os.path.join(folder, f"run{run}.bin")
            proc = subprocess.Popen([blocktool, "capture", link.device_name, "-o", out, "--view"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, env={**os.environ, "DISPLAY": ""})
            url = None
            for raw in proc.stdout:
                line = raw.decode(errors="replace")
                if "view: http://" in line:
                    url = line[line.index("view: ") + 6:].strip()
                    break
            parts = urllib.parse.urlsplit(url)
            port, token = parts.port, urllib.parse.parse_qs(parts.query)["token"][0]
            os.write(link.s2, stream)
            time.sleep(2.5)  # the port's settle wait, then the blocks arrive
            socks = []
            for kind in ["stalled"] * 3 + ["idle"] * 50 + ["slow"] * 50:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", port))
                if kind == "stalled":
                    s.sendall(f"GET /api/csv?columns=1&token={token} HTTP/1.1\r\n"
                              f"Host: 127.0.0.1:{port}\r\n\r\n".encode())
                elif kind == "slow":
                    s.sendall(b"GET /api/info HTTP/1.1\r\nHo")
                socks.append(s)
            time.sleep(0.5)
            start = time.perf_counter()
            link.unplug()
            proc.wait(timeout=30)
            times.append(time.perf_counter() - start)
            for s in socks:
                s.close()
            proc.stdout.close()
            link.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"capture --view, port hung up with 103 clients connected: ends after median "
          f"{statistics.median(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms "
          f"({runs} runs)")


def server_figures(args):
    path = os.path.join(args.dir, f"view-bench-server-{os.getpid()}.bin")
    try:
        subprocess.run([args.blockgen, "--blocks", str(args.blocks), path], check=True,
                       stdout=subprocess.DEVNULL)
        size = os.path.getsize(path)
        print(f"recording: {args.blocks} blocks, {size / 1e9:.2f} GB")
        best_cat(path, runs=1)
        nagle_figure(args.blocktool, path, args.blocks)
        crowd_figure(args.blocktool, path, args.blocks)
        memory_figure(args.blocktool, path, args.blocks, size)
        stalled_figure(args.blocktool, path, args.blocks)
        capture_hangup_figure(args.blocktool)
    finally:
        if os.path.exists(path):
            os.unlink(path)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "keys":
        keys_main(sys.argv[2:])
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--blockgen", required=True)
    parser.add_argument("--blocks", type=int, default=10_000_000)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--ranges", type=int, default=200)
    parser.add_argument("--no-browser", action="store_true")
    parser.add_argument("--compare-charts", action="store_true",
                        help="also time uPlot against dygraphs (Debian libjs-dygraphs)")
    parser.add_argument("--server", action="store_true",
                        help="only the server's figures: Nagle, idle/slow/busy clients, memory "
                             "at 3 and 250 columns, stalled clients, capture --view's end")
    args = parser.parse_args()
    if args.server:
        server_figures(args)
        return

    path = os.path.join(args.dir, f"view-bench-{os.getpid()}.bin")
    try:
        subprocess.run([args.blockgen, "--blocks", str(args.blocks), path], check=True)
        size = os.path.getsize(path)
        print(f"recording: {args.blocks} blocks, {size / 1e9:.2f} GB")
        best_cat(path, runs=1)  # warm the cache
        cat = best_cat(path)
        print(f"cat FILE > /dev/null: {cat:.2f} s ({size / cat / 1e9:.2f} GB/s)")

        passes = []
        first_info = []
        peak = 0
        for run in range(3):
            view = View(args.blocktool, path)
            ready = view.ready_after()
            passes.append((ready, view.url_after))
            # The server's first /api/info, as the page asks for it when it loads: timed, not
            # warmed up.
            first_info.append(view.get("/api/info")[0] * 1000)
            if run < 2:
                peak = max(peak, view.close())
        best = min(p[0] for p in passes)
        print(f"URL line after: {min(p[1] for p in passes) * 1000:.1f} ms")
        print(f"first pass (start to first answer): best {best:.2f} s of 3 "
              f"({size / best / 1e9:.2f} GB/s) = {cat / best:.2f}x the speed of cat")
        print(f"first /api/info of a server, client wall time: "
              f"{', '.join(f'{t:.2f}' for t in first_info)} ms (3 servers)")

        server_ms = []
        wall_ms = []
        for first, last in random_ranges(args.blocks, args.ranges):
            took, server, _ = view.get(f"/api/data?first={first}&last={last}&columns=3"
                                       f"&width=2000")
            server_ms.append(server)
            wall_ms.append(took * 1000)
        after_first = view.memory.peak_kib
        for first, last in random_ranges(args.blocks, args.ranges, seed=9):
            view.get(f"/api/data?first={first}&last={last}&columns=3&width=2000")
        peak = max(peak, view.close())
        print(f"/api/data, width 2000, 3 columns, {len(server_ms)} random ranges: "
              f"server median {statistics.median(server_ms):.2f} ms, max {max(server_ms):.2f} ms; "
              f"client median {statistics.median(wall_ms):.2f} ms, max {max(wall_ms):.2f} ms")
        budget = 16 * 1024 + size / 100 / 1024
        print(f"peak anonymous memory: {peak / 1024:.1f} MiB (after the first {len(server_ms)} "
              f"answers {after_first / 1024:.1f} MiB); budget 16 MiB + 1 % = "
              f"{budget / 1024:.1f} MiB")

        if not args.no_browser:
            for columns in (3, 250):
                times, long_tasks, width = key_latency(args.blocktool, path, columns)
                print(f"Chromium (headless, no GPU), key press to painted frame, {width} px, "
                      f"{columns} columns, {len(times)} keys: median "
                      f"{statistics.median(times):.0f} ms, max {max(times):.0f} ms")
        if args.compare_charts:
            compare_charts(args.blocktool, path, args.blocks)
    finally:
        if os.path.exists(path):
            os.unlink(path)


# The server under load (`view_bench.py load ...`): a crowd of slow connections without the token
# beside a good client, and many clients at once on large /api/data answers.

class FastSampler(MemorySampler):
    """MemorySampler every 5 ms: an answer made and freed within 20 ms would be missed."""

    def run(self):
        while not self.stop.is_set():
            self.sample()
            time.sleep(0.005)


def slow_crowd_figure(blocktool, path, blocks, crowd):
    """a good client's slowest /api/info and /api/data (20 each, new connections) beside
    `crowd` connections that send a request's head a byte a second, none with the token."""
    import resource
    import socket
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, crowd + 500)), hard))
    view = View(blocktool, path)
    slow = []
    stop = threading.Event()
    try:
        view.ready_after()
        view.get("/api/info")
        for _ in range(crowd):
            s = socket.create_connection(("127.0.0.1", view.port), timeout=30)
            s.sendall(b"GET /api/info HTTP/1.1\r\n")
            slow.append(s)

        def trickle():
            while not stop.wait(1.0):
                for s in slow:
                    try:
                        s.sendall(b"X")
                    except OSError:
                        pass
        sender = threading.Thread(target=trickle, daemon=True)
        sender.start()
        time.sleep(2)
        worst = good_client(view.port, view.token, blocks)
        stop.set()
        sender.join()
    finally:
        for s in slow:
            s.close()
        view.close()
    shown = {k: "no answer in 10 s" if v == math.inf else f"{v:.1f} ms" for k, v in worst.items()}
    print(f"good client beside {crowd} connections sending a byte a second without the token: "
          f"slowest /api/info {shown['info']}, slowest /api/data {shown['data']} "
          f"(20 each, new connections)")


def large_data_figure(blocktool, path, clients, stalled=False):
    """the server's anonymous memory added at the peak (sampled every 5 ms) while `clients`
    clients ask at once for a 24 MB /api/data (10,000 blocks, 250 columns, width 10000) and read
    it, or ask and read nothing (4 KiB receive buffers, for 4 s); and 2 s after they closed."""
    import socket
    request = "/api/data?first=0&last=9999&columns=250&width=10000"
    view = View(blocktool, path, "--columns", "250")
    try:
        view.ready_after()
        view.get(request)
        view.memory.finish()
        time.sleep(0.5)
        before = anon_now_kib(view.proc.pid)
        view.memory = FastSampler(view.proc.pid)
        start = time.perf_counter()
        if stalled:
            socks = stalled_clients(view.port, f"{request}&token={view.token}", n=clients)
            time.sleep(4)
            for s in socks:
                s.close()
        else:
            def one():
                conn = http.client.HTTPConnection("127.0.0.1", view.port, timeout=600)
                conn.request("GET", f"{request}&token={view.token}",
                             headers={"Host": f"127.0.0.1:{view.port}"})
                r = conn.getresponse()
                n = len(r.read())
                conn.close()
                return n
            import concurrent.futures
            with concurrent.futures.ThreadPoolExecutor(clients) as pool:
                sizes = list(pool.map(lambda _: one(), range(clients)))
            assert len(set(sizes)) == 1 and sizes[0] > 20_000_000, sizes[:3]
        took = time.perf_counter() - start
        time.sleep(2)
        after = anon_now_kib(view.proc.pid)
    finally:
        peak = view.close()
    what = "stalled (4 s)" if stalled else f"reading, all answered in {took:.2f} s"
    print(f"{clients} clients at once on a 24 MB /api/data, {what}: anonymous memory "
          f"+{(peak - before) / 1024:.1f} MiB at the peak, +{(after - before) / 1024:.1f} MiB "
          f"2 s after (from {before / 1024:.1f} MiB)")


def load_main(argv):
    parser = argparse.ArgumentParser(prog="view_bench.py load",
                                     description="the server under load")
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--blockgen", required=True)
    parser.add_argument("--blocks", type=int, default=100_000)
    parser.add_argument("--crowd", type=int, default=5000)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    args = parser.parse_args(argv)
    path = os.path.join(args.dir, f"view-bench-load-{os.getpid()}.bin")
    try:
        subprocess.run([args.blockgen, "--blocks", str(args.blocks), "--count", "250", path],
                       check=True, stdout=subprocess.DEVNULL)
        print(f"recording: {args.blocks} blocks of 250 words")
        slow_crowd_figure(args.blocktool, path, args.blocks, args.crowd)
        for clients in (10, 30, 60):
            large_data_figure(args.blocktool, path, clients)
        for clients in (3, 60):
            large_data_figure(args.blocktool, path, clients, stalled=True)
    finally:
        if os.path.exists(path):
            os.unlink(path)


# The model's part: the first answer at any column count, the word totals' time, the model's
# memory, and a before/after comparison of /api/data answers (`view_bench.py model ...`,
# `view_bench.py model-compare ...`).

def model_recording(path, blocks, seed):
    """Blocks with gaps, backward steps, runs of blocks without words, partial and oversized
    counts, overruns on blocks with and without words; (counts, overruns, stamps)."""
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
    from recordings import encode_stamp
    rnd = random.Random(seed)
    counts, overruns, stamps = [], [], []
    stamp = 852_076_800_000_000
    empty_run = 0
    with open(path + ".part", "wb") as f:
        for i in range(blocks):
            pick = rnd.randrange(100)
            stamp += 5_000_000 if pick < 2 else -700_000 if pick < 3 else 250_000
            if empty_run == 0 and rnd.randrange(400) == 0:
                empty_run = rnd.choice((3, 40, 300, 5000))
            if empty_run:
                empty_run -= 1
                count = 0
            else:
                c = rnd.randrange(20)
                count = 0 if c == 0 else 250 if c == 1 else 700 if c == 2 else \
                    rnd.randrange(1, 250) if c == 3 else 249
            overrun = 3 if rnd.randrange(40) == 0 else 0
            words = [rnd.randrange(65536) if rnd.randrange(4) == 0 else 3000 + rnd.randrange(100)
                     for _ in range(250)]
            f.write(encode_stamp(stamp, count, overrun, words))
            counts.append(count)
            overruns.append(overrun)
            stamps.append(stamp)
    os.replace(path + ".part", path)
    return counts, overruns, stamps


def model_queries(blocks, default_columns, n, rnd):
    """Random /api/data queries: ranges of log-uniform length, some past the end, widths from 1
    to 10000, the command line's column count and others."""
    out = []
    for _ in range(n):
        length = int(math.exp(rnd.uniform(0, math.log(blocks))))
        first = rnd.randrange(0, blocks - length + 1)
        last = first + length - 1
        if rnd.randrange(20) == 0:
            first, last = blocks + rnd.randrange(100), blocks + 200
        elif rnd.randrange(10) == 0:
            last = blocks + rnd.randrange(1000)
        width = int(math.exp(rnd.uniform(0, math.log(10000))))
        columns = default_columns if rnd.randrange(2) else rnd.randrange(1, 251)
        out.append((first, last, columns, width))
    return out


def with_new_bin_rules(d, counts, overruns, stamps, width):
    """The answer the bin rules of now make from an answer of before: every bin starts at its
    first sample (groups without one give no bin, a gap in one marks the next) and an overrun
    marks every bin that holds a sample of its block."""
    first, last = d["first"], d["last"]
    narrow = last - first + 1 <= width
    n = len(d["block"])
    if narrow:
        d["overrun"] = [overruns[b] > 0 for b in d["block"]]
        return d
    keep = []
    block, time_us, gap, overrun = [], [], [], []
    pending = False
    for i in range(n):
        a = d["block"][i]
        z = d["block"][i + 1] - 1 if i + 1 < n else last
        start = next((k for k in range(a, z + 1) if counts[k] > 0), None)
        pending = pending or d["gap"][i]
        if start is None:
            continue
        keep.append(i)
        block.append(start)
        time_us.append(stamps[start] + 946_684_800_000_000)
        gap.append(pending)
        pending = False
        overrun.append(any(overruns[k] > 0 and counts[k] > 0 for k in range(a, z + 1)))
    d.update(block=block, word=[0] * len(keep), time_us=time_us, gap=gap, overrun=overrun)
    d["min"] = [[s[i] for i in keep] for s in d["min"]]
    d["max"] = [[s[i] for i in keep] for s in d["max"]]
    return d


def model_compare(args):
    """/api/data of two builds over random queries on random recordings: how many answers
    differ, and whether the bin rules of now (a bin starts at its first sample, an overrun marks
    every bin holding its samples) and the clipped range explain each."""
    import json
    folder = tempfile.mkdtemp(prefix="view-model-compare-", dir=args.dir)
    total = same = rules = overrun_only = clipped = other = 0
    try:
        for seed, blocks in enumerate(args.sizes):
            path = os.path.join(folder, f"rec{seed}.bin")
            counts, overruns, stamps = model_recording(path, blocks, seed)
            for default in (3, 7, 250):
                rnd = random.Random(seed * 1000 + default)
                queries = model_queries(blocks, default, args.queries, rnd)
                before = View(args.before, path, "--columns", str(default))
                after = View(args.after, path, "--columns", str(default))
                try:
                    for first, last, columns, width in queries:
                        q = f"/api/data?first={first}&last={last}&columns={columns}&width={width}"
                        old = before.get(q)[2]
                        new = after.get(q)[2]
                        total += 1
                        if old == new:
                            same += 1
                            continue
                        d = json.loads(old)
                        e = json.loads(new)
                        if {k: v for k, v in d.items() if k != "overrun"} == \
                                {k: v for k, v in e.items() if k != "overrun"}:
                            overrun_only += 1
                        if first >= blocks:
                            clipped += 1  # before: first = last = first, past the end
                        elif with_new_bin_rules(d, counts, overruns, stamps, width) == e:
                            rules += 1
                        else:
                            other += 1
                            print(f"unexplained: {blocks} blocks, --columns {default}, {q}")
                finally:
                    before.close()
                    after.close()
            os.unlink(path)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"/api/data before and after, {total} queries on {len(args.sizes)} recordings at "
          f"--columns 3, 7, 250: {same} byte-identical; {rules} differ as the bin rules "
          f"(first sample, every overrun bin) make them ({overrun_only} in the overruns only); "
          f"{clipped} past the end, now clipped; {other} unexplained")
    return other == 0


def model_bench(args):
    """On a blockgen recording: the first whole-file answer at each column count, the word
    totals' time over random ranges (through the view_model_bench program), the model's bytes."""
    path = args.file or os.path.join(args.dir, f"view-model-bench-{os.getpid()}.bin")
    try:
        if not args.file:
            subprocess.run([args.blockgen, "--blocks", str(args.blocks), path], check=True,
                           stdout=subprocess.DEVNULL)
        args.blocks = os.path.getsize(path) // 512
        size = os.path.getsize(path)
        print(f"recording: {args.blocks} blocks, {size / 1e9:.2f} GB")
        best_cat(path, runs=1)
        for default in (3, 250):
            view = View(args.blocktool, path, "--columns", str(default))
            ready = view.ready_after()
            time.sleep(0.1)
            after_pass = view.memory.peak_kib
            print(f"--columns {default}: first pass {ready:.2f} s, peak anonymous memory over it "
                  f"{after_pass / 1024:.1f} MiB")
            for columns in (1, 2, 3, 7, 64, 250):
                took, server, _ = view.get(f"/api/data?first=0&last={args.blocks - 1}"
                                           f"&columns={columns}&width=2000")
                print(f"--columns {default}: first whole-file answer at columns={columns}: "
                      f"{took * 1000:.1f} ms (server {server:.1f} ms)")
            server_ms = []
            for first, last in random_ranges(args.blocks, args.ranges):
                columns = random.Random(first).randrange(1, 251)
                _, server, _ = view.get(f"/api/data?first={first}&last={last}"
                                        f"&columns={columns}&width=2000")
                server_ms.append(server)
            peak = view.close()
            budget = 16 * 1024 + size / 100 / 1024
            print(f"--columns {default}: /api/data at random column counts, {len(server_ms)} "
                  f"random ranges: server median {statistics.median(server_ms):.2f} ms, "
                  f"max {max(server_ms):.2f} ms; peak anonymous memory over the pass and the "
                  f"answers {peak / 1024:.1f} MiB (budget {budget / 1024:.1f} MiB)")
        if args.model_bench:
            for default in (3, 250):
                subprocess.run([args.model_bench, path, str(args.ranges), str(default)],
                               check=True)
    finally:
        if not args.file and os.path.exists(path):
            os.unlink(path)


def model_main(argv):
    parser = argparse.ArgumentParser(prog="view_bench.py model",
                                     description="the model's figures")
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--blockgen", required=True)
    parser.add_argument("--model-bench", help="build/release/bench/view_model_bench")
    parser.add_argument("--blocks", type=int, default=10_000_000)
    parser.add_argument("--file", help="a recording to use instead of a blockgen one (kept)")
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--ranges", type=int, default=200)
    model_bench(parser.parse_args(argv))


def model_compare_main(argv):
    parser = argparse.ArgumentParser(prog="view_bench.py model-compare",
                                     description="/api/data of two builds compared")
    parser.add_argument("--before", required=True, help="blocktool of before")
    parser.add_argument("--after", required=True, help="blocktool of now")
    parser.add_argument("--sizes", type=int, nargs="+", default=[3000, 20000, 70000, 150000])
    parser.add_argument("--queries", type=int, default=200)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    sys.exit(0 if model_compare(parser.parse_args(argv)) else 1)


def pass_main(argv):
    """The first pass of one or two builds against cat, in interleaved runs."""
    parser = argparse.ArgumentParser(prog="view_bench.py pass",
                                     description="the first pass against cat, interleaved")
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--before", help="another build's blocktool, timed in the same rounds")
    parser.add_argument("--blockgen", required=True)
    parser.add_argument("--blocks", type=int, default=10_000_000)
    parser.add_argument("--file", help="a recording to use instead of a blockgen one (kept)")
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args(argv)
    path = args.file or os.path.join(args.dir, f"view-bench-pass-{os.getpid()}.bin")
    tools = [("after", args.blocktool)] + ([("before", args.before)] if args.before else [])
    try:
        if not args.file:
            subprocess.run([args.blockgen, "--blocks", str(args.blocks), path], check=True,
                           stdout=subprocess.DEVNULL)
        size = os.path.getsize(path)
        print(f"recording: {size // 512} blocks, {size / 1e9:.2f} GB, warm cache, "
              f"{args.runs} interleaved rounds")
        best_cat(path, runs=1)
        for columns in (3, 250):
            cats = []
            passes = {name: [] for name, _ in tools}
            for _ in range(args.runs):
                cats.append(best_cat(path, runs=1))
                for name, tool in tools:
                    view = View(tool, path, "--columns", str(columns))
                    passes[name].append(view.ready_after())
                    view.close()
            print(f"--columns {columns}: cat FILE > /dev/null best {min(cats):.3f} s, median "
                  f"{statistics.median(cats):.3f} s")
            for name, times in passes.items():
                print(f"  {name}: first pass (start to first answer) best {min(times):.3f} s, "
                      f"median {statistics.median(times):.3f} s = "
                      f"{statistics.median(cats) / statistics.median(times):.2f} of cat's speed "
                      f"(medians)")
    finally:
        if not args.file and os.path.exists(path):
            os.unlink(path)


if __name__ == "__main__":
    if sys.argv[1:2] == ["pass"]:
        pass_main(sys.argv[2:])
    elif sys.argv[1:2] == ["model"]:
        model_main(sys.argv[2:])
    elif sys.argv[1:2] == ["model-compare"]:
        model_compare_main(sys.argv[2:])
    elif sys.argv[1:2] == ["load"]:
        load_main(sys.argv[2:])
    else:
        main()
