#!/usr/bin/env python3
"""blocktool view in a real browser: headless Chromium through Selenium.

The chart is drawn (a known peak in the series colour, a gap shaded), a drag zooms and the
readout follows the cursor, --follow shows appended blocks within a second, Pause holds the
view, the CSV export equals blocktool csv, and a zoom step is timed. The measurements: the
statistics of the visible range, two cursors, threshold crossings, the spectrum, stacked panes. Saves the screenshot that
the README shows.

    browser_test.py --blocktool path/to/blocktool [--screenshot docs/view-example.png]
"""
import base64
import datetime
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser as b  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None
SCREENSHOT = None
START_US = 852_076_800_000_000
PERIOD_US = 250_000
BLOCKS = 600
PEAK_BLOCK = 150
GAP_AFTER = 400
GAP_US = 30_000_000


def stamp(i):
    return START_US + i * PERIOD_US + (GAP_US if i > GAP_AFTER else 0)


def recorded_words(i):
    words = b.wave_words(i)
    if i == PEAK_BLOCK:
        words[0::3] = [64000] * len(words[0::3])
    return words


def recording(blocks, start=0):
    out = bytearray()
    for i in range(start, blocks):
        out += b.block_bytes(i, stamp(i), recorded_words(i), overrun=3 if i in (100, 500) else 0)
    return bytes(out)


# The pixel colour of the canvas at device pixels around (x, y): [r, g, b] lists.
PIXELS = """
const u = window.blocktoolView.chart();
const [x, y, r] = arguments;
const data = u.ctx.getImageData(Math.round(x) - r, Math.round(y) - r, 2 * r + 1, 2 * r + 1).data;
const out = [];
for (let i = 0; i < data.length; i += 4) out.push([data[i], data[i + 1], data[i + 2]]);
return out;
"""


class BrowserTest(b.BrowserCase):
    prefix = "blocktool-view-browser-"
    window = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.file = cls.write("waves.bin", recording(BLOCKS))
        cls.procs = []

    def open(self, *args, path=None):
        proc, url = b.start_view(BLOCKTOOL, path or self.file, *args)
        self.addCleanup(b.stop_view, proc)
        self.procs.append(proc)
        self.browser.driver.get(url)
        self.browser.wait_drawn(0)
        return url

    def test_chart_zoom_readout_export(self):
        br = self.browser
        self.open()
        self.assertEqual(self.state()["blocks"], BLOCKS)
        # The peak: series v0's colour at its top.
        peak = br.js("""const u = window.blocktoolView.chart();
                        return [u.valToPos((arguments[0] + 0.5 * arguments[1]) / 1e6, 'x', true),
                                u.valToPos(64000, 'y', true)];""",
                     stamp(PEAK_BLOCK) + b.EPOCH_2000_US, PERIOD_US)
        self.assertTrue(any(abs(r - 0x00) + abs(g - 0x72) + abs(bl - 0xB2) < 12
                            for r, g, bl in br.js(PIXELS, peak[0], peak[1], 3)))
        # Inside the gap: the shading, and no series.
        gap = br.js("""const u = window.blocktoolView.chart();
                       return [u.valToPos(arguments[0] / 1e6, 'x', true),
                               u.bbox.top + u.bbox.height / 2];""",
                    stamp(GAP_AFTER) + b.EPOCH_2000_US + GAP_US // 2)
        for r, g, bl in br.js(PIXELS, gap[0], gap[1], 2):
            self.assertTrue(200 <= r <= 225 and r == g == bl, (r, g, bl))

        if SCREENSHOT:
            br.driver.save_screenshot(SCREENSHOT)

        # Drag over the middle fifth of the plot: the range narrows to about those blocks.
        over = br.driver.find_element(By.CSS_SELECTOR, "#chart .u-over")
        width = over.size["width"]
        before = br.draws()
        ActionChains(br.driver).move_to_element_with_offset(over, -width // 10, 0) \
            .click_and_hold().move_by_offset(width // 5, 0).release().perform()
        br.wait_drawn(before)
        s = self.state()
        self.assertLess(s["last"] - s["first"], BLOCKS // 3)
        self.assertGreater(s["last"] - s["first"], BLOCKS // 10)
        ActionChains(br.driver).move_to_element_with_offset(over, 0, 0).perform()
        readout = br.wait("const t = document.getElementById('readout').textContent;"
                          "return t.includes('block') ? t : ''", what="the readout")
        self.assertRegex(readout, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  block (\d+)  word \d+"
                                  r"  v0 \d+(\.\.\d+)?  v1 \d+(\.\.\d+)?  v2 \d+(\.\.\d+)?$")
        block = int(readout.split("block ")[1].split()[0])
        self.assertTrue(s["first"] <= block <= s["last"], (block, s))
        self.assertIn(f"#first={s['first']}&last={s['last']}&columns=3", br.driver.current_url)

        # Export CSV: exactly blocktool csv of the visible blocks, downloaded.
        br.driver.find_element(By.ID, "export-csv").click()
        data = br.downloaded(f"view-{s['first']}-{s['last']}.csv")
        want = subprocess.run([BLOCKTOOL, "csv", self.file, "--first", str(s["first"]),
                               "--last", str(s["last"])], capture_output=True, timeout=30)
        self.assertEqual(data, want.stdout)

        # Double-click: everything again.
        before = br.draws()
        ActionChains(br.driver).double_click(over).perform()
        br.wait_drawn(before)
        self.assertEqual((self.state()["first"], self.state()["last"]), (0, BLOCKS - 1))

    def test_bounds_from_the_server(self):
        """The columns input and the hash keep to the server's bounds; the SVG export too."""
        br = self.browser
        proc, url = b.start_view(BLOCKTOOL, self.file)
        self.addCleanup(b.stop_view, proc)
        br.driver.get(url + "#first=10&last=60&columns=999")
        br.wait_drawn(0)
        limits = br.js("return fetch('/api/limits', {headers: {'X-Blocktool-Token': "
                       "new URLSearchParams(location.search).get('token')}}).then((r) => r.json())")
        columns = limits["columns"]
        self.assertEqual(self.state()["columns"], columns["max"])
        field = br.driver.find_element(By.ID, "columns")
        self.assertEqual((field.get_attribute("min"), field.get_attribute("max")),
                         (str(columns["min"]), str(columns["max"])))
        for typed in (columns["max"] + 1, columns["min"] - 1):
            br.js("const f = document.getElementById('columns'); f.value = arguments[0];"
                  "f.dispatchEvent(new Event('change'));", typed)
            self.assertEqual(self.state()["columns"], columns["max"], typed)
        br.js("const f = document.getElementById('columns'); f.value = arguments[0];"
              "f.dispatchEvent(new Event('change'));", columns["default"])
        self.assertEqual(self.state()["columns"], columns["default"])

        br.driver.find_element(By.ID, "export-svg").click()
        data = br.downloaded("view-10-60.svg")
        text = data.decode()
        width, height = (int(v) for v in re.search(r'<svg[^>]* width="(\d+)" height="(\d+)"',
                                                   text).groups())
        size = limits["plot_size"]
        self.assertTrue(size["min"] <= width <= size["max"] and
                        size["min"] <= height <= size["max"], (width, height))
        # In the file's folder, as the viewer runs: the title names the file alike.
        want = subprocess.run([BLOCKTOOL, "plot", os.path.basename(self.file), "--first", "10",
                               "--last", "60", "--columns", str(columns["default"]), "--width",
                               str(width), "--height", str(height), "-o", "-"],
                              capture_output=True, timeout=30, cwd=self.dir)
        self.assertEqual(data, want.stdout)

    def test_follow_and_pause(self):
        br = self.browser
        path = os.path.join(self.dir, "growing.bin")
        with open(path, "wb") as f:
            f.write(recording(200))
        self.open("--follow", path=path)
        self.assertEqual(self.state()["last"], 199)
        with open(path, "ab") as f:
            f.write(recording(260, 200))
        start = time.monotonic()
        br.wait("return window.blocktoolView.state().last === 259", timeout=5, what="the new blocks")
        self.assertLess(time.monotonic() - start, 2.0)  # four of the page's half-second polls

        br.driver.find_element(By.ID, "follow").click()  # Pause
        held = self.state()
        self.assertFalse(held["following"])
        with open(path, "ab") as f:
            f.write(recording(300, 260))
        br.wait("return window.blocktoolView.state().blocks === 300", timeout=3, what="the count")
        time.sleep(0.6)
        now = self.state()
        self.assertEqual((now["first"], now["last"]), (held["first"], held["last"]))
        # The range line and the panel agree on the count while paused.
        br.wait("return document.getElementById('range').textContent.includes(' of 300')",
                timeout=3, what="the range line's count")
        br.wait("return document.getElementById('info').textContent.includes('300 (')",
                timeout=5, what="the panel's count")

        br.driver.find_element(By.ID, "follow").click()  # Follow: to the newest
        br.wait("return window.blocktoolView.state().last === 299", timeout=3, what="the newest")
        s = self.state()
        self.assertEqual(s["last"] - s["first"], held["last"] - held["first"])

        # A file that shrinks: said on the page, and the server goes on.
        with open(path, "r+b") as f:
            f.truncate(512 * 120)
        br.wait("return document.getElementById('notice').textContent === "
                "'recording shortened to 120 blocks'", timeout=3, what="the notice")
        br.wait("return window.blocktoolView.state().last === 119", timeout=3, what="the shorter view")
        # Grown again past that: the notice goes.
        with open(path, "ab") as f:
            f.write(recording(200, 120))
        br.wait("return window.blocktoolView.state().blocks === 200", timeout=3, what="the growth")
        br.wait("return document.getElementById('notice').textContent === ''", timeout=3,
                what="the notice to clear")

        # SIGINT with the browser connected: status 0 within a second.
        proc = self.procs[-1]
        start = time.monotonic()
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=5), 0)
        self.assertLess(time.monotonic() - start, 1.0)


BACK_AT = 281
BACK_BY = 40


def stepping_back(blocks):
    """Blocks from BACK_AT on stamped BACK_BY periods earlier: a backward step, no gap."""
    out = bytearray()
    for i in range(blocks):
        t = START_US + (i - (BACK_BY if i >= BACK_AT else 0)) * PERIOD_US
        out += b.block_bytes(i, t, b.wave_words(i))
    return bytes(out)


# Everything the page wrote to its console that is an error, but for failed loads in `allowed`.
def severe(entries, allowed=()):
    return [e for e in entries if e["level"] == "SEVERE" and
            not any(a in e["message"] for a in allowed)]


class PageTest(b.BrowserCase):
    """The page's behaviour beyond the chart: input, layout, notices, a stopped server."""

    prefix = "blocktool-view-page-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.file = cls.write("waves.bin", recording(BLOCKS))

    def open(self, *args, path=None, fragment=""):
        self.proc, url = b.start_view(BLOCKTOOL, path or self.file, *args)
        self.addCleanup(b.stop_view, self.proc)
        self.browser.console()  # what earlier pages logged
        self.browser.driver.get(url + fragment)
        self.browser.wait_drawn(0)
        self.url = url
        return url

    def show(self, first, last):
        """Blocks first..last shown, and drawn (not an earlier answer)."""
        self.browser.js("window.blocktoolView.show(arguments[0], arguments[1])", first, last)
        self.browser.wait("const d = window.blocktoolView.drawn;"
                          f"return d && d.first === {first} && d.last === {last}",
                          what=f"blocks {first}..{last} drawn")
        self.assertEqual((self.state()["first"], self.state()["last"]), (first, last))

    def notice(self):
        return self.browser.js("return document.getElementById('notice').textContent")

    def key(self, keys, target=None):
        """Keys sent to the focused element (or `target`); waits for the chart when it redraws."""
        br = self.browser
        before = br.draws()
        (target or br.driver.switch_to.active_element).send_keys(keys)
        return before

    def wheel(self, up):
        before = self.browser.draws()
        self.browser.js("""const o = window.blocktoolView.chart().over;
            const r = o.getBoundingClientRect();
            o.dispatchEvent(new WheelEvent('wheel', {deltaY: arguments[0] ? -100 : 100,
              clientX: r.left + r.width / 2, clientY: r.top + r.height / 2,
              bubbles: true, cancelable: true}));""", up)
        self.browser.wait_drawn(before)
        s = self.state()
        return s["last"] - s["first"] + 1

    def test_wheel_zoom_reaches_one_block_and_back(self):
        self.open()
        self.show(300, 301)
        self.assertEqual(self.wheel(True), 1)
        self.assertEqual(self.wheel(False), 2)
        self.assertEqual(self.wheel(False), 3)

    def test_keys_after_a_legend_box_and_the_keyboard_cursor(self):
        br = self.browser
        self.open()
        self.show(100, 299)
        box = br.driver.find_element(By.CSS_SELECTOR, "#legend input[data-series='1']")
        box.click()  # off, and focused
        self.assertFalse(box.is_selected())
        before = self.key(b.Keys.ARROW_UP, box)
        br.wait_drawn(before)
        s = self.state()
        self.assertEqual(s["last"] - s["first"] + 1, 100)
        # ',' and '.' move the readout's cursor a bin; '>' ten.
        readouts = []
        for key in (".", ".", ",", ">"):
            self.key(key, box)
            readouts.append(br.wait("const t = document.getElementById('readout').textContent;"
                                    "return t.includes('block') ? t : ''", what="the readout"))
        where = [(int(re.search(r"block (\d+)", t).group(1)),
                  int(re.search(r"word (\d+)", t).group(1))) for t in readouts]
        self.assertLess(where[0], where[1])
        self.assertEqual(where[2], where[0])
        self.assertLess(where[1], where[3])
        self.assertNotIn("v1 ", readouts[0])  # the series turned off

    def y_scale(self):
        return self.browser.js("const s = window.blocktoolView.chart().scales.y;"
                               "return [s.min, s.max]")

    def set_y(self, lo, hi):
        self.browser.js("""const [lo, hi] = arguments;
            document.getElementById('ymin').value = lo;
            document.getElementById('ymax').value = hi;
            for (const id of ['ymin', 'ymax']) {
              document.getElementById(id).dispatchEvent(new Event('change'));
            }""", lo, hi)
        time.sleep(0.1)  # the next animation frame draws

    def test_y_limits(self):
        br = self.browser
        self.open()
        auto = self.y_scale()
        self.set_y("3000", "2000")
        self.assertIn("y range 3000..2000 is inverted", self.notice())
        self.assertEqual(self.y_scale(), auto)
        self.assertNotIn("y=", br.driver.current_url)
        self.set_y("1000", "1000")
        self.assertIn("is empty", self.notice())
        self.set_y("1000", "2000")
        self.assertEqual(self.notice(), "")
        br.wait("const s = window.blocktoolView.chart().scales.y; return s.min === 1000 && s.max === 2000",
                what="the fixed y range")
        self.assertIn("y=1000..2000", br.driver.current_url)
        # An emptied field: automatic at that end, not 0.
        self.set_y("", "40000")
        br.wait("return window.blocktoolView.chart().scales.y.max === 40000", what="the new limit")
        self.assertEqual(self.y_scale(), [auto[0], 40000])
        self.assertIn("y=..40000", br.driver.current_url)
        # The link opens the same limits.
        br.driver.get("about:blank")
        br.driver.get(self.url + "#first=0&last=599&columns=3&y=1000..2000")
        br.wait_drawn(0)
        self.assertEqual(self.y_scale(), [1000, 2000])
        self.assertEqual(br.js("return [document.getElementById('yauto').checked,"
                               "document.getElementById('ymin').value,"
                               "document.getElementById('ymax').value]"), [False, "1000", "2000"])

    def test_backward_step_shades_no_data(self):
        br = self.browser
        path = os.path.join(self.dir, "back.bin")
        with open(path, "wb") as f:
            f.write(stepping_back(BLOCKS))
        self.open(path=path)
        self.show(200, 400)
        # Blocks 241..280 and 281.. share the time from block 241 on: nothing there is empty.
        for block in (250, 260, 275):
            x = br.js("return window.blocktoolView.chart().valToPos(arguments[0] / 1e6, 'x', true)",
                      (START_US + block * PERIOD_US + PERIOD_US // 2 + b.EPOCH_2000_US))
            column = br.js("""const u = window.blocktoolView.chart();
                const d = u.ctx.getImageData(Math.round(arguments[0]), u.bbox.top, 1, u.bbox.height).data;
                const out = [];
                for (let i = 0; i < d.length; i += 4) out.push([d[i], d[i + 1], d[i + 2]]);
                return out;""", x)
            shaded = [p for p in column if 200 <= p[0] <= 225 and p[0] == p[1] == p[2]]
            self.assertLess(len(shaded), len(column) // 10, (block, len(shaded), len(column)))

    def test_icon_and_a_clean_console(self):
        br = self.browser
        self.open()
        time.sleep(0.5)
        self.assertEqual(severe(br.console()), [])
        for path in ("/favicon.ico", "/favicon.svg"):
            status, kind = br.js("""return fetch(arguments[0]).then(
                (r) => [r.status, r.headers.get('Content-Type')])""", path)
            self.assertEqual(status, 200, path)
            self.assertTrue(kind.startswith("image/svg+xml"), kind)

    def test_token_in_memory_header_and_links(self):
        br = self.browser
        self.open()
        token = self.url.split("token=")[1]
        br.driver.get_log("performance")
        br.zoom_step(10, 20)
        br.driver.find_element(By.ID, "export-csv").click()
        br.downloaded("view-10-20.csv")
        requests = []
        for entry in br.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                request = message["params"]["request"]
                if "/api/" in request["url"]:
                    requests.append(request)
        fetched = [r for r in requests if "/api/data" in r["url"]]
        self.assertTrue(fetched)
        for r in fetched:
            self.assertEqual(r["headers"].get("X-Blocktool-Token"), token, r["url"])
        links = [e["href"] for e in br.js("return window.blocktoolView.exports")]
        self.assertEqual(len(links), 1)
        self.assertIn("token=" + token, links[0])

    def no_overlap(self, width):
        br = self.browser
        br.driver.set_window_size(width, 800)
        br.wait(f"return window.innerWidth <= {width}", what="the window")
        time.sleep(0.5)  # the resize's redraw
        boxes = br.js("""const out = {};
            for (const q of ['header', '#legend', '#chart .uplot', '#overview .uplot', '#readout',
                             '#range', 'aside']) {
              const r = document.querySelector(q).getBoundingClientRect();
              out[q] = [r.left, r.top, r.right, r.bottom];
            }
            out.page = [0, 0, document.documentElement.scrollWidth, 0];
            out.inner = [0, 0, document.documentElement.clientWidth, 0];
            return out;""")
        self.assertLessEqual(boxes["page"][2], boxes["inner"][2], width)
        names = [k for k in boxes if k not in ("page", "inner")]
        for i, a in enumerate(names):
            for c in names[i + 1:]:
                A, C = boxes[a], boxes[c]
                overlap = min(A[2], C[2]) - max(A[0], C[0]) > 0.5 and \
                    min(A[3], C[3]) - max(A[1], C[1]) > 0.5
                self.assertFalse(overlap, f"{width} px: {a} {A} overlaps {c} {C}")
        return boxes

    def test_narrow_windows(self):
        # Narrow, the panel under the chart: the page is taller than the window, and the chart,
        # made before the scroll bar came, still fits beside it.
        self.browser.driver.set_window_size(600, 950)
        self.open("--columns", "250")
        time.sleep(0.5)
        self.assertLessEqual(*self.browser.js("return [document.documentElement.scrollWidth,"
                                              "document.documentElement.clientWidth]"))
        for width in (1500, 1000, 760, 600, 360):
            with self.subTest(width=width):
                boxes = self.no_overlap(width)
                if width <= 600:  # the panel under the chart
                    self.assertGreaterEqual(boxes["aside"][1], boxes["#range"][3])

    def test_words_whole_and_labels_apart(self):
        br = self.browser
        self.open()
        for width in (1500, 600):
            br.driver.set_window_size(width, 900)
            time.sleep(0.4)
            broken = br.js("""const out = [];
                for (const dd of document.querySelectorAll('#info dd')) {
                  const t = dd.firstChild;
                  const re = /\S+/g;
                  let m;
                  while ((m = re.exec(t.data))) {
                    const r = document.createRange();
                    r.setStart(t, m.index);
                    r.setEnd(t, m.index + m[0].length);
                    const lines = new Set([...r.getClientRects()].map((c) => Math.round(c.top)));
                    if (lines.size > 1) out.push(m[0]);
                  }
                }
                return out;""")
            self.assertEqual(broken, [], width)
        # Sub-second to whole spans at several widths: tick spacings land near any label's size.
        for width in (1500, 1320, 1150, 990):
            br.driver.set_window_size(width, 950)
            time.sleep(0.4)
            for first, last in [(300, 300 + k) for k in range(12)] + [(300, 340), (0, 599)]:
                with self.subTest(width=width, blocks=(first, last)):
                    self.show(first, last)
                    labels = br.js("return window.blocktoolView.axisLabels()")
                    self.assertGreater(len(labels), 1)
                    for a, c in zip(labels, labels[1:]):
                        self.assertLess(a["right"] + 2, c["left"], (a, c))

    def test_readout_with_many_series(self):
        br = self.browser
        self.open("--columns", "250")
        over = br.driver.find_element(By.CSS_SELECTOR, "#chart .u-over")
        width = over.size["width"]
        sizes = set()
        for step in range(8):
            ActionChains(br.driver).move_to_element_with_offset(
                over, -width // 2 + 20 + step * (width - 40) // 7, -40 + step * 10).perform()
            text = br.wait("const t = document.getElementById('readout').textContent;"
                           "return t.includes('block') ? t : ''", what="the readout")
            self.assertRegex(text, r"block \d+  word \d+  nearest v\d+ \d+")
            self.assertLess(len(text), 200)
            sizes.add(tuple(br.js("""const r = document.getElementById('readout').getBoundingClientRect();
                const v = document.getElementById('values').getBoundingClientRect();
                return [r.top, r.height, v.top, v.height, document.documentElement.scrollHeight];""")))
        self.assertEqual(len(sizes), 1, sizes)
        cells = br.js("""const out = [];
            for (const c of document.querySelectorAll('#values > span')) {
              out.push([c.textContent, c.getClientRects().length, c.offsetHeight]);
            }
            const v = document.getElementById('values');
            return [out, v.scrollHeight > v.clientHeight];""")
        self.assertEqual(len(cells[0]), 250)
        self.assertTrue(cells[1], "the table scrolls")
        heights = {h for _, _, h in cells[0]}
        self.assertEqual(len(heights), 1, heights)
        self.assertTrue(all(re.match(r"v\d+\d+", t.replace(" ", "")) or "v" in t
                            for t, _, _ in cells[0]))

    def test_shrunk_without_follow(self):
        br = self.browser
        path = os.path.join(self.dir, "shrinks.bin")
        with open(path, "wb") as f:
            f.write(recording(BLOCKS))
        self.open(path=path)
        self.assertTrue(br.wait("return [...document.querySelectorAll('#places a')]"
                                ".some((a) => a.textContent === 'overrun at block 500')"))
        with open(path, "r+b") as f:
            f.truncate(512 * 300)
        br.wait("return document.getElementById('notice').textContent.includes("
                "'recording shortened to 300 blocks')", timeout=5, what="the notice")
        br.wait("return window.blocktoolView.state().last === 299", timeout=3, what="the clip")
        places = br.js("return [...document.querySelectorAll('#places a')].map((a) => a.textContent)")
        self.assertIn("overrun at block 100", places)
        self.assertNotIn("overrun at block 500", places)
        self.assertNotIn("gap before block 401 (30250000 us)", places)

    def test_server_stopped(self):
        br = self.browser
        path = os.path.join(self.dir, "followed.bin")
        with open(path, "wb") as f:
            f.write(recording(200))
        self.open("--follow", path=path)
        self.assertTrue(self.state()["following"])
        self.proc.terminate()
        self.proc.wait(timeout=10)
        stopped = time.monotonic()
        br.wait("return document.getElementById('notice').textContent.includes('server stopped')",
                timeout=3.5, what="the notice")
        self.assertLess(time.monotonic() - stopped, 3.5)
        self.assertFalse(self.state()["following"])
        self.assertEqual(br.driver.find_element(By.ID, "follow").text, "Follow")
        br.console()
        time.sleep(11)
        refused = [e for e in br.console() if "ERR_CONNECTION_REFUSED" in e["message"]]
        self.assertLessEqual(len(refused), 3, refused)  # asked every 5 s at most
        # Actions that need the server say it cannot be reached, and nothing is thrown.
        self.key(b.Keys.ARROW_UP, br.driver.find_element(By.TAG_NAME, "body"))
        br.wait("return document.getElementById('notice').textContent.includes("
                "'cannot load the data: the server cannot be reached')", what="the zoom's notice")
        for kind in ("csv", "svg"):
            br.driver.find_element(By.ID, "export-" + kind).click()
            br.wait("return document.getElementById('notice').textContent.includes("
                    f"'cannot export {kind.upper()}: the server cannot be reached')",
                    what="the export's notice")
        br.driver.find_element(By.ID, "follow").click()
        br.wait("return document.getElementById('notice').textContent.includes("
                "'cannot follow: the server cannot be reached')", what="the follow's notice")
        self.assertEqual(severe(br.console(), ("ERR_CONNECTION_REFUSED",)), [])


    def test_changes_while_the_server_is_gone_keep_the_chart(self):
        br = self.browser
        path = os.path.join(self.dir, "gone.bin")
        with open(path, "wb") as f:
            f.write(recording(300))
        self.open("--follow", path=path)
        self.proc.terminate()
        self.proc.wait(timeout=10)
        br.wait("return document.getElementById('notice').textContent.includes('server stopped')",
                timeout=3.5, what="the notice")
        look = """const u = window.blocktoolView.chart();
            return [u.scales.x.min, u.scales.x.max, u.data[0].length,
                    document.getElementById('range').textContent, window.blocktoolView.state().first,
                    window.blocktoolView.state().last, window.blocktoolView.state().columns];"""
        drawn = br.js(look)
        self.assertGreater(drawn[2], 1)
        # Other columns: refused, the field back at the columns drawn.
        br.js("const c = document.getElementById('columns'); c.value = 5;"
              "c.dispatchEvent(new Event('change'));")
        time.sleep(0.3)
        self.assertEqual(br.js(look), drawn)
        self.assertEqual(br.js("return document.getElementById('columns').value"), "3")
        self.assertIn("cannot show 5 columns: the server cannot be reached", self.notice())
        # A zoom: the range line keeps naming what is drawn.
        self.key(b.Keys.ARROW_UP, br.driver.find_element(By.TAG_NAME, "body"))
        time.sleep(0.3)
        self.assertEqual(br.js(look), drawn)
        # Follow: nothing follows, and the button and the state say so; both notices show.
        button = br.driver.find_element(By.ID, "follow")
        self.assertEqual(button.text, "Follow")
        button.click()
        time.sleep(0.3)
        self.assertEqual(button.text, "Follow")
        self.assertEqual(button.get_attribute("aria-pressed"), "false")
        self.assertFalse(self.state()["following"])
        self.assertIn("cannot follow: the server cannot be reached", self.notice())
        self.assertIn("cannot load the data: the server cannot be reached", self.notice())
        self.assertIn("server stopped", self.notice())
        self.assertEqual(br.js(look), drawn)


    def test_a_restarted_server_is_explained(self):
        br = self.browser
        self.open()
        port = re.search(r":(\d+)/", self.url).group(1)
        self.proc.terminate()
        self.proc.wait(timeout=10)
        br.wait("return document.getElementById('notice').textContent.includes('server stopped')",
                timeout=3.5, what="the notice")
        again, url = b.start_view(BLOCKTOOL, self.file, "--port", port)
        self.addCleanup(b.stop_view, again)
        self.assertNotEqual(url, self.url)  # a new token
        text = br.wait("const t = document.getElementById('notice').textContent;"
                       "return t.includes('started again') ? t : ''", timeout=8, what="the notice")
        self.assertIn('Open the address the new one printed (the line "view: http://...")', text)
        self.assertNotIn("no valid token", text)
        self.assertNotIn("server stopped", text)
        # It stays while the page keeps asking.
        self.key(b.Keys.ARROW_UP, br.driver.find_element(By.TAG_NAME, "body"))
        time.sleep(2.5)
        self.assertIn("started again", self.notice())
        self.assertNotIn("no valid token", self.notice())


    def test_an_empty_recording_said_plainly(self):
        br = self.browser
        path = os.path.join(self.dir, "empty.bin")
        with open(path, "wb"):
            pass
        self.proc, self.url = b.start_view(BLOCKTOOL, path)
        self.addCleanup(b.stop_view, self.proc)
        br.driver.get(self.url)
        br.wait("return document.getElementById('range').textContent === "
                "'the recording holds no blocks yet'", what="the range line")
        time.sleep(1)  # the measurements' round
        self.assertEqual(self.notice(), "")
        page = br.js("return document.body.innerText")
        self.assertNotIn("null", page)
        self.assertNotIn("cannot", page)
        info = br.js("const dt = [...document.querySelectorAll('#info dt')];"
                     "return Object.fromEntries(dt.map((d) => [d.textContent, d.nextSibling.textContent]))")
        self.assertEqual(info["count"], "-")
        # Blocks arrive: the page shows them all.
        with open(path, "wb") as f:
            f.write(recording(40))
        br.wait("return window.blocktoolView.state().blocks === 40", timeout=5, what="the blocks")
        br.wait("const d = window.blocktoolView.drawn; return d && d.first === 0 && d.last === 39",
                timeout=5, what="the blocks drawn")
        self.assertIn("blocks 0..39 of 40", br.js("return document.getElementById('range').textContent"))


    def test_header_stays_and_the_key_list(self):
        br = self.browser
        br.driver.set_window_size(900, 600)
        self.open("--columns", "250")
        # Scrolled to the end of a tall page, the header and its controls are still there.
        br.js("window.scrollTo(0, document.documentElement.scrollHeight)")
        time.sleep(0.2)
        self.assertGreater(br.js("return window.scrollY"), 300)
        self.assertEqual(br.js("""const h = document.querySelector('header').getBoundingClientRect();
            const a = document.getElementById('all').getBoundingClientRect();
            const at = document.elementFromPoint(a.left + a.width / 2, a.top + a.height / 2);
            return [Math.round(h.top), at && at.id];"""), [0, "all"])
        br.js("window.scrollTo(0, 0)")
        # The key list, from `?` and from its button; every key it names is taken by the page.
        dialog = br.driver.find_element(By.ID, "keys-help")
        self.key("?", br.driver.find_element(By.TAG_NAME, "body"))
        br.wait("return document.getElementById('keys-help').open", what="the key list")
        rows = br.js("return [...document.querySelectorAll('#keys-help tbody tr')].map("
                     "(r) => [r.dataset.keys, 'several' in r.dataset, r.cells[1].textContent])")
        self.assertGreaterEqual(len(rows), 14)
        s = self.state()
        self.key(b.Keys.ARROW_UP, dialog)  # the open list takes no other key
        time.sleep(0.2)
        self.assertEqual(self.state(), s)
        self.key(b.Keys.ESCAPE, dialog)
        br.wait("return !document.getElementById('keys-help').open", what="the list closed")
        br.driver.find_element(By.ID, "keys").click()
        br.wait("return document.getElementById('keys-help').open", what="the list from its button")
        br.driver.find_element(By.CSS_SELECTOR, "#keys-help form button").click()
        br.wait("return !document.getElementById('keys-help').open", what="the list closed")
        keys = [k for names, several, _ in rows if not several for k in names.split(" ")]
        self.assertIn(",", keys)
        taken = br.js("""const out = {};
            for (const key of arguments[0]) {
              const e = new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true});
              window.dispatchEvent(e);
              out[key] = e.defaultPrevented;
              const help = document.getElementById('keys-help');
              if (help.open) help.close();
            }
            return out;""", keys + ["q", "x"])
        self.assertEqual(taken, {**{k: True for k in keys}, "q": False, "x": False})
        # The legend's pane buttons say what they are.
        button = br.driver.find_element(By.CSS_SELECTOR, "#legend button[data-pane-of='7']")
        self.assertEqual(button.text, "1")
        self.assertEqual(button.get_attribute("aria-label"), "pane of v7: 1; move to another pane")
        self.assertIn("pane 1", button.get_attribute("title"))
        self.assertEqual(br.js("return arguments[0].computedName || arguments[0].ariaLabel", button),
                         "pane of v7: 1; move to another pane")


class FolderPageTest(b.BrowserCase):
    """A viewer over a folder: the list (name, span, counts, the one shown marked), the strip
    that places each recording in time with the time between them, a click and PageUp/PageDown
    that open another, and the fragment that keeps rec."""

    # (name, start in seconds after START_US, blocks, overruns at): the third an hour after the
    # second, which is two minutes after the first.
    FILES = [("b-second.bin", 300, 240, (5, 9)), ("a-first.bin", 0, 480, ()),
             ("c-third.bin", 300 + 60 + 3600, 120, (1,))]

    prefix = "blocktool-view-folder-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.folder = os.path.join(cls.dir, "logger")
        os.mkdir(cls.folder)
        for name, start, blocks, overruns in cls.FILES:
            with open(os.path.join(cls.folder, name), "wb") as f:
                f.write(b"".join(b.block_bytes(i, START_US + start * 1_000_000 + i * PERIOD_US,
                                               b.wave_words(i), overrun=3 if i in overruns else 0)
                                 for i in range(blocks)))

    def setUp(self):
        super().setUp()
        self.proc, self.url = b.start_view(BLOCKTOOL, self.folder)
        self.addCleanup(b.stop_view, self.proc)

    def recordings(self, shown=None):
        """The page's recordings once listed (and showing `shown`, drawn, when given)."""
        check = "" if shown is None else f" && v.recordings().shown === {shown} && v.draws > 0"
        self.browser.wait("const v = window.blocktoolView; return v && v.recordings().list"
                          f" && v.recordings().bars.length{check}", what="the recordings")
        return self.browser.js("return window.blocktoolView.recordings()")

    def items(self):
        return self.browser.js("""return [...document.querySelectorAll('#recordings li')].map(
            (li) => ({id: Number(li.dataset.id), text: li.textContent,
                      shown: li.classList.contains('shown')}));""")

    def test_list_strip_and_opening_another(self):
        br = self.browser
        br.driver.get(self.url)
        r = self.recordings(shown=0)  # ids in name order; a-first.bin is the earliest too
        self.assertEqual([e["file"] for e in r["list"]],
                         ["a-first.bin", "b-second.bin", "c-third.bin"])
        self.assertEqual(br.js("return window.blocktoolView.state().blocks"), 480)
        self.assertIn("rec=0", br.driver.current_url)
        # The counts once each file's pass is done, in the list as the server has them.
        br.wait("return document.querySelectorAll('#recordings .counts').length === 3 && "
                "[...document.querySelectorAll('#recordings .counts')].every("
                "(c) => c.textContent.startsWith('gaps'))", what="the counts")
        items = self.items()
        self.assertEqual([i["shown"] for i in items], [True, False, False])
        self.assertIn("a-first.bin", items[0]["text"])
        self.assertIn("2027-01-01 00:00:00 .. 2027-01-01 00:01:59", items[0]["text"])
        self.assertIn("gaps 0, overruns 2, backwards 0", items[1]["text"])
        # The strip: in time order, each as long as its span, the hour between them showing.
        total = 300 + 60 + 3600 + 30  # the strip's seconds, first start to last end
        # As drawn, and again when a scroll bar comes or goes (no window resize event): the bars
        # follow the strip's width.
        for toggle in (False, True):
            if toggle:
                before = width
                br.js("const d = document.documentElement;"
                      "d.style.overflowY = innerWidth > d.clientWidth ? 'hidden' : 'scroll';")
                br.wait(f"return document.getElementById('timeline').clientWidth !== {before}",
                        what="the narrower strip")
                # Two frames on: the bars as the page shows them then, not at its next poll.
                r = br.driver.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame("
                    "() => done(window.blocktoolView.recordings())));")
            bars = {bar["id"]: bar for bar in r["bars"]}
            first, second, third = bars[0], bars[1], bars[2]
            width = br.js("return document.getElementById('timeline').clientWidth")
            for bar, start, seconds in ((first, 0, 120), (second, 300, 60), (third, 3960, 30)):
                self.assertAlmostEqual(bar["left"], start / total * width, delta=2)
                self.assertAlmostEqual(bar["right"] - bar["left"],
                                       max(3, seconds / total * width), delta=2)
            self.assertGreater(third["left"] - second["right"], width * 0.8)

        # A click on the third's bar opens it; the fragment keeps rec.
        br.driver.find_element(By.CSS_SELECTOR, "#timeline .bar[data-id='2']").click()
        self.recordings(shown=2)
        self.assertEqual(br.js("return window.blocktoolView.state().blocks"), 120)
        self.assertIn("rec=2", br.driver.current_url)
        self.assertEqual([i["shown"] for i in self.items()], [False, False, True])
        # PageUp: the one before in time; PageDown back; past the last nothing changes.
        br.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.PAGE_UP)
        self.recordings(shown=1)
        self.assertEqual(br.js("return window.blocktoolView.state().blocks"), 240)
        br.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.PAGE_DOWN)
        self.recordings(shown=2)
        # The name in the list opens it too.
        br.driver.find_element(By.CSS_SELECTOR, "#recordings li[data-id='0'] button").click()
        self.recordings(shown=0)

    def test_a_link_keeps_the_recording_and_its_range(self):
        br = self.browser
        br.driver.get(self.url + "#first=10&last=20&columns=3&rec=1")
        self.recordings(shown=1)
        s = br.js("return window.blocktoolView.state()")
        self.assertEqual((s["first"], s["last"], s["blocks"]), (10, 20, 240))
        self.assertIn("#first=10&last=20&columns=3&rec=1", br.driver.current_url)
        # A recording the viewer does not have: the first one instead.
        br.driver.get(self.url + "#rec=9")
        self.recordings(shown=0)


    def test_a_new_file_in_a_followed_folder_listed_within_2_s(self):
        br = self.browser
        folder = os.path.join(self.dir, "growing")
        os.mkdir(folder)
        self.addCleanup(shutil.rmtree, folder)
        first = b"".join(b.block_bytes(i, START_US + i * PERIOD_US, b.wave_words(i)) for i in range(50))
        with open(os.path.join(folder, "0.bin"), "wb") as f:
            f.write(first)
        proc, url = b.start_view(BLOCKTOOL, folder, "--follow")
        self.addCleanup(b.stop_view, proc)
        br.driver.get(url)
        self.recordings(shown=0)
        took = []
        for n in range(1, 9):
            time.sleep(0.37 * n % 2)  # at another point of the server's and the page's rounds
            with open(os.path.join(folder, f"{n}.tmp"), "wb") as f:
                f.write(first)
            os.rename(os.path.join(folder, f"{n}.tmp"), os.path.join(folder, f"{n}.bin"))
            written = time.monotonic()
            br.wait(f"return document.querySelectorAll('#recordings li').length === {n + 1}",
                    timeout=5, what=f"recording {n} listed")
            took.append(time.monotonic() - written)
        self.assertLess(max(took), 2.0, took)


def delta_text(us):
    return f"{'-' if us < 0 else ''}{abs(us) / 1e6:.6f} s"


def stat_text(v):
    """A statistic as the page words it: whole numbers whole, the rest to 7 digits."""
    if v is None:
        return "-"
    if float(v).is_integer():
        return str(int(v))
    g = float(f"{v:.7g}")
    if g.is_integer() and abs(g) < 1e21:
        return str(int(g))
    return repr(g).replace("e-0", "e-").replace("e+0", "e+")


class MeasureTest(b.BrowserCase):
    """The measurements under the chart: statistics, cursors, threshold crossings, spectrum,
    stacked panes, and the fragment that keeps them."""

    prefix = "blocktool-view-measure-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.file = cls.write("waves.bin", recording(BLOCKS))

    def open(self, fragment="", *args):
        self.proc, self.url = b.start_view(BLOCKTOOL, self.file, *args)
        self.addCleanup(b.stop_view, self.proc)
        self.browser.driver.get("about:blank")
        self.browser.driver.get(self.url + fragment)
        self.browser.wait_drawn(0)

    def reopen(self):
        """The page again from its own address (the fragment it wrote)."""
        href = self.browser.driver.current_url
        self.browser.driver.get("about:blank")
        self.browser.driver.get(href)
        self.browser.wait_drawn(0)

    def show(self, first, last):
        self.browser.js("window.blocktoolView.show(arguments[0], arguments[1])", first, last)
        self.browser.wait("const d = window.blocktoolView.drawn;"
                          f"return d && d.first === {first} && d.last === {last}",
                          what=f"blocks {first}..{last} drawn")

    def fetch(self, path):
        return self.browser.js("return fetch(arguments[0], {headers: {'X-Blocktool-Token': "
                               "arguments[1]}}).then((r) => r.json())",
                               path, self.url.split("token=")[1])

    def table(self):
        """The statistics table: {series name: [cells]}."""
        return {r[0]: r[1:] for r in self.browser.js(
            "return [...document.querySelectorAll('#stats tbody tr')].map("
            "(r) => [...r.cells].map((c) => c.textContent)).filter((r) => r.length > 1)")}

    def wait_stats(self, first, last):
        return self.browser.wait(f"const s = window.blocktoolView.stats; return s && s.first === "
                                 f"{first} && s.last === {last} && s", what="the statistics")

    def keys_at_once(self, *keys):
        """Key presses in one go, as fast as a person holding a key down."""
        self.browser.js("for (const key of arguments[0]) window.dispatchEvent("
                        "new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}));",
                        list(keys))

    def test_statistics_follow_the_view(self):
        br = self.browser
        self.open()
        self.wait_stats(0, BLOCKS - 1)
        for first, last in ((0, BLOCKS - 1), (120, 170), (401, 401)):
            with self.subTest(blocks=(first, last)):
                self.show(first, last)
                self.wait_stats(first, last)
                want = self.fetch(f"/api/stats?first={first}&last={last}&columns=3")
                got = self.table()
                self.assertEqual(sorted(got), ["v0", "v1", "v2"])
                for series in want["series"]:
                    self.assertEqual(got[series["name"]][:6], [
                        stat_text(series[k]) for k in ("n", "min", "max", "mean", "std", "rms")])
                self.assertEqual(br.js("return document.getElementById('stats-range').textContent"),
                                 f"blocks {first}..{last}")
        # Twenty zoom and pan steps at once: one request, for the last view.
        asked = br.js("return window.blocktoolView.statsAsked")
        self.keys_at_once(*(["ArrowDown"] * 4 + ["ArrowUp"] * 12 + ["ArrowLeft"] * 4))
        s = self.state()
        self.wait_stats(s["first"], s["last"])
        time.sleep(0.5)
        self.assertEqual(br.js("return window.blocktoolView.statsAsked"), asked + 1)
        # A series turned off leaves the table.
        br.driver.find_element(By.CSS_SELECTOR, "#legend input[data-series='1']").click()
        self.assertEqual(sorted(self.table()), ["v0", "v2"])

    def test_statistics_of_many_series(self):
        """250 series: the rows in sight are made as the table scrolls, each the series' own."""
        br = self.browser
        self.open("", "--columns", "250")
        self.show(120, 170)
        self.wait_stats(120, 170)
        want = {x["name"]: x for x in self.fetch("/api/stats?first=120&last=170&columns=250")["series"]}
        for top in (0, 1e6, 1600):
            br.js("document.getElementById('measure').scrollTop = arguments[0];", top)
            time.sleep(0.2)  # the next animation frame
            got = self.table()
            self.assertTrue(got)
            self.assertLess(len(got), 30)
            for name, cells in got.items():
                self.assertEqual(cells[:6], [stat_text(want[name][k])
                                             for k in ("n", "min", "max", "mean", "std", "rms")])
            if top == 1e6:
                self.assertIn("v249", got)
            # The rows in sight are where they are drawn: v(k) at k rows down.
            rows = br.js("""const box = document.getElementById('measure').getBoundingClientRect();
                return [...document.querySelectorAll('#stats tbody tr')].filter((r) => r.cells.length > 1)
                  .map((r) => [r.cells[0].textContent, r.getBoundingClientRect().top - box.top]);""")
            tops = [t for _, t in rows]
            self.assertEqual(tops, sorted(tops))
            self.assertTrue(all(abs((b_ - a_) - 16) < 0.5 for a_, b_ in zip(tops, tops[1:])), tops)

    def test_cursors_by_click_and_keys(self):
        br = self.browser
        self.open()
        self.show(100, 101)  # 166 bins, one sample of each series a bin
        over = br.driver.find_element(By.CSS_SELECTOR, "#chart .u-over")
        width = over.size["width"]
        ActionChains(br.driver).move_to_element_with_offset(over, -width // 4, 0).click().perform()
        ActionChains(br.driver).move_to_element_with_offset(over, width // 5, 10) \
            .key_down(b.Keys.ALT).click().key_up(b.Keys.ALT).perform()
        c = br.wait("const c = window.blocktoolView.cursors(); return c.a && c.b && c",
                    what="both cursors")
        self.assertLess((c["a"]["block"], c["a"]["word"]), (c["b"]["block"], c["b"]["word"]))
        # The values at A and B are the samples there, and B - A their difference.
        rows = self.table()
        for s in range(3):
            va = recorded_words(c["a"]["block"])[c["a"]["word"] + s]
            vb = recorded_words(c["b"]["block"])[c["b"]["word"] + s]
            self.assertEqual(rows[f"v{s}"][6:], [str(va), str(vb), str(vb - va)], s)
        dt = c["b"]["time_us"] - c["a"]["time_us"]
        line = br.js("return document.getElementById('cursors').textContent")
        self.assertIn(f"\u0394t {delta_text(dt)}", line)
        self.assertIn(f"1/\u0394t {stat_text(1e6 / dt)} Hz", line)
        when = datetime.datetime.fromtimestamp(c["a"]["time_us"] // 10**6, datetime.timezone.utc)
        self.assertIn(f"A {when:%Y-%m-%dT%H:%M:%S}.{c['a']['time_us'] % 10**6:06d}Z", line)
        self.assertIn(f"block {c['a']['block']} word {c['a']['word']}", line)
        # Keys: '.' moves the readout's cursor, 'a' puts A there.
        body = br.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(".")
        readout = br.wait("const t = document.getElementById('readout').textContent;"
                          "return t.includes('block') ? t : ''", what="the readout")
        body.send_keys("a")
        a = br.wait("const c = window.blocktoolView.cursors(); return c.a.block !== "
                    f"{c['a']['block']} || c.a.word !== {c['a']['word']} ? c.a : null",
                    what="cursor A moved")
        self.assertEqual(f"block {a['block']}  word {a['word']}",
                         re.search(r"block \d+  word \d+", readout).group(0))
        # The link keeps both; Escape clears them.
        self.assertIn(f"a={a['block']},{a['word']},{a['time_us']}", br.driver.current_url)
        self.reopen()
        self.assertEqual(br.js("return window.blocktoolView.cursors()"), {"a": a, "b": c["b"]})
        self.assertEqual(len(self.table()["v0"]), 9)
        br.driver.find_element(By.TAG_NAME, "body").send_keys(b.Keys.ESCAPE)
        self.assertEqual(br.js("return window.blocktoolView.cursors()"), {"a": None, "b": None})
        self.assertNotIn("a=", br.driver.current_url.split("#")[1])
        self.assertEqual(len(self.table()["v0"]), 6)

    def set_threshold(self, series, level, rising):
        self.browser.js("""const [s, level, dir] = arguments;
            document.getElementById('thr-series').value = s;
            document.getElementById('thr-dir').value = dir;
            document.getElementById('thr-level').value = level;
            document.getElementById('thr-level').dispatchEvent(new Event('change'));""",
                        str(series), str(level), "up" if rising else "down")

    def test_keyboard_cursor_moves_from_the_middle(self):
        br = self.browser
        self.open("#first=100&last=299&columns=3")
        body = br.driver.find_element(By.TAG_NAME, "body")
        ActionChains(br.driver).move_to_element_with_offset(body, 5, 5).perform()  # off the chart
        for keys, bins in ((("a", ">", "b"), 10), (("a", ".", "b"), 1), (("a", "<", "b"), -10),
                           (("a", ",", "b"), -1)):
            with self.subTest(keys=keys):
                br.js("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
                      "window.blocktoolView.chart().setCursor({left: -10, top: -10});")
                self.keys_at_once(*keys)
                got = br.wait("const c = window.blocktoolView.cursors(); return c.a && c.b && c", what="A and B")
                times = br.js("return window.blocktoolView.chart().data[0]")
                middle = len(times) >> 1
                self.assertAlmostEqual(got["a"]["time_us"] / 1e6, times[middle], delta=1e-6)
                self.assertAlmostEqual(got["b"]["time_us"] / 1e6, times[middle + bins], delta=1e-6)
                self.assertIn("\u0394t " + delta_text(got["b"]["time_us"] - got["a"]["time_us"]),
                              br.js("return document.getElementById('cursors').textContent"))


    def test_png_export_with_title_and_legend(self):
        br = self.browser
        self.open("#first=100&last=299&columns=3&panes=0,1,0&off=2")
        br.wait("return window.blocktoolView.panes().length === 2", what="two panes")
        time.sleep(0.5)  # a resize of the window settled
        br.driver.find_element(By.ID, "export-png").click()
        data = br.downloaded("view-100-299.png")
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        export = br.js("return window.blocktoolView.exports.find((e) => e.kind === 'png')")
        first, last = b.EPOCH_2000_US + stamp(100), b.EPOCH_2000_US + stamp(299)
        iso = lambda us: datetime.datetime.fromtimestamp(us / 1e6, datetime.timezone.utc) \
            .strftime("%Y-%m-%dT%H:%M:%S.%fZ")
        # From the first bin's time (block 100's) to the last bin's, in block 299.
        m = re.fullmatch(r"waves\.bin \u2014 (\S+) \.\. (\S+), blocks 100\.\.299", export["title"])
        self.assertTrue(m, export["title"])
        self.assertEqual(m.group(1), iso(first))
        self.assertLessEqual(iso(last), m.group(2))
        self.assertLess(m.group(2), iso(last + PERIOD_US))
        # The picture: the panes under a band with the title and the legend of the series shown.
        got = br.js("""const bytes = Uint8Array.from(atob(arguments[0]), (ch) => ch.charCodeAt(0));
          return createImageBitmap(new Blob([bytes], {type: 'image/png'})).then((img) => {
            const c = document.createElement('canvas');
            c.width = img.width; c.height = img.height;
            const ctx = c.getContext('2d');
            ctx.drawImage(img, 0, 0);
            const panes = window.blocktoolView.panes().map((u) => u.ctx.canvas);
            const band = img.height - panes.reduce((h, p) => h + p.height, 0);
            const px = ctx.getImageData(0, 0, img.width, band).data;
            const colours = new Set();
            let dark = 0;
            for (let i = 0; i < px.length; i += 4) {
              colours.add(((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]).toString(16).padStart(6, '0'));
              if (px[i] < 80 && px[i + 1] < 80 && px[i + 2] < 80 && i / 4 / img.width < 24) dark++;
            }
            // The panes' pixels as drawn, below the band.
            const same = ctx.getImageData(0, band, panes[0].width, panes[0].height).data;
            const own = panes[0].getContext('2d').getImageData(0, 0, panes[0].width, panes[0].height).data;
            let differ = 0;
            for (let i = 0; i < own.length; i += 4) if (own[i + 3] === 255 && own[i] !== same[i]) differ++;
            return {width: img.width, band, colours: [...colours], dark, differ, paneWidth: panes[0].width};
          });""", base64.b64encode(data).decode())
        self.assertEqual(got["width"], got["paneWidth"])
        self.assertGreater(got["band"], 30)
        self.assertGreater(got["dark"], 50)  # the title's text
        self.assertIn("0072b2", got["colours"])  # v0's swatch
        self.assertIn("e69f00", got["colours"])  # v1's
        self.assertNotIn("009e73", got["colours"])  # v2 is off
        self.assertEqual(got["differ"], 0)


    def test_threshold_crossings(self):
        br = self.browser
        self.open()
        self.show(300, 399)
        self.set_threshold(0, 50000, True)
        self.assertIn("thr=0,50000,up", br.driver.current_url)
        # The only rise of v0 above 50000 is the peak's first sample: from the view's left edge
        # backwards, the view moves there (keeping its span) and A marks it.
        br.driver.find_element(By.ID, "thr-prev").click()
        a = br.wait("return window.blocktoolView.cursors().a", what="the crossing")
        self.assertEqual((a["block"], a["word"]), (PEAK_BLOCK, 0))
        br.wait("const s = window.blocktoolView.state(); return s.first === 100 && s.last === 199",
                what="the view at the crossing")
        self.show(100, 199)
        # The line: v0's colour along the level's row of pixels.
        row = br.js("""const u = window.blocktoolView.chart();
            const y = Math.round(u.valToPos(50000, 'y', true));
            const d = u.ctx.getImageData(Math.round(u.bbox.left), y, Math.round(u.bbox.width), 1).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) {
              if (Math.abs(d[i] - 0x00) + Math.abs(d[i + 1] - 0x72) + Math.abs(d[i + 2] - 0xB2) < 40) n++;
            }
            return [n, d.length / 4];""")
        self.assertGreater(row[0], row[1] // 3, row)
        # From A onwards: no other rise; the fall below follows at the next block.
        br.driver.find_element(By.ID, "thr-next").click()
        br.wait("return document.getElementById('notice').textContent.includes("
                "'no rise above 50000 in v0 after block 150')", what="the notice")
        self.set_threshold(0, 50000, False)
        self.assertEqual(br.js("return document.getElementById('notice').textContent"), "")
        br.driver.find_element(By.ID, "thr-next").click()
        a = br.wait(f"const a = window.blocktoolView.cursors().a; return a.block !== {PEAK_BLOCK} && a",
                    what="the fall")
        self.assertEqual((a["block"], a["word"]), (PEAK_BLOCK + 1, 0))
        self.assertEqual((self.state()["first"], self.state()["last"]), (100, 199))
        # The link keeps the threshold.
        self.reopen()
        self.assertEqual(br.js("return [document.getElementById('thr-series').value,"
                               "document.getElementById('thr-dir').value,"
                               "document.getElementById('thr-level').value]"),
                         ["0", "down", "50000"])

    def test_spectrum_panel(self):
        br = self.browser
        self.open()
        self.show(0, 399)
        br.js("document.getElementById('fft-series').value = '1';"
              "document.getElementById('fft-series').dispatchEvent(new Event('change'));")
        data = br.wait("const s = window.blocktoolView.spectrum(); return s.data", what="the spectrum")
        want = self.fetch("/api/spectrum?first=0&last=399&columns=3&column=1&size=1024")
        self.assertEqual(data, want)
        u = "window.blocktoolView.spectrum().chart"
        self.assertEqual(br.js(f"return {u}.scales.y.distr"), 3)  # log magnitude
        self.assertIn("fft=1,1024", br.driver.current_url)
        # The frequency under the cursor, and its magnitude.
        chart = br.driver.find_element(By.CSS_SELECTOR, "#fft-chart .u-over")
        ActionChains(br.driver).move_to_element_with_offset(chart, -chart.size["width"] // 3, 0).perform()
        text = br.wait("const t = document.getElementById('fft-readout').textContent;"
                       "return t.includes('Hz:') ? t : ''", what="the spectrum's readout")
        f = br.js(f"const u = {u}; return u.posToVal(u.cursor.left, 'x')")
        k = min(range(len(want["freq_hz"])), key=lambda i: abs(want["freq_hz"][i] - f))
        self.assertIn(f"{stat_text(want['freq_hz'][k])} Hz: {stat_text(want['magnitude'][k])}", text)
        # Where the range has no spectrum, the server's reason.
        for first, last, reason in ((0, BLOCKS - 1, "the sample rate is not constant"),
                                    (10, 11, "1024")):
            with self.subTest(blocks=(first, last)):
                self.show(first, last)
                text = br.wait("const t = document.getElementById('fft-readout').textContent;"
                               f"return t.startsWith('no spectrum of v1, blocks {first}..{last}: ') ? t : ''",
                               what="the reason")
                self.assertIn(reason, text)
                self.assertIsNone(br.js("return window.blocktoolView.spectrum().data"))

    def test_spectrum_auto_size_peaks_bin_width_and_log_axis(self):
        br = self.browser
        self.open()
        self.show(0, 399)
        br.js("document.getElementById('fft-size').value = '0';"
              "document.getElementById('fft-series').value = '0';"
              "document.getElementById('fft-series').dispatchEvent(new Event('change'));")
        data = br.wait("const s = window.blocktoolView.spectrum(); return s.data", what="the spectrum")
        # 400 blocks of 83 samples of v0: 4096 gives 15 segments, 8192 only 7.
        want = self.fetch("/api/spectrum?first=0&last=399&columns=3&column=0&size=4096")
        self.assertEqual(data, want)
        self.assertIn("fft=0,0", br.driver.current_url)
        text = br.js("return document.getElementById('fft-readout').textContent")
        self.assertIn("15 segments of 4,096 (auto)", text)
        self.assertIn(f"bins {stat_text(want['rate_hz'] / 4096)} Hz wide", text)
        # The largest peaks: local maxima above both neighbours, largest first.
        m = want["magnitude"]
        tops = [k for k in range(1, len(m)) if m[k] > m[k - 1] and (k + 1 == len(m) or m[k] > m[k + 1])]
        tops.sort(key=lambda k: -m[k])
        listed = br.js("return [...document.querySelectorAll('#fft-peaks li')].map((li) => li.textContent)")
        self.assertEqual(listed, [f"{stat_text(want['freq_hz'][k])} Hz: {stat_text(m[k])}" for k in tops[:5]])
        side = br.js("const c = document.getElementById('fft-chart').getBoundingClientRect();"
                     "const p = document.getElementById('fft-peaks').getBoundingClientRect();"
                     "return [c.right, p.left, c.top, p.top]")
        self.assertLessEqual(side[0], side[1])  # beside the chart at this width
        # A log frequency axis leaves out 0 Hz.
        br.js("const c = document.getElementById('fft-logx'); c.checked = true; c.dispatchEvent(new Event('change'));")
        u = "window.blocktoolView.spectrum().chart"
        br.wait(f"return {u}.scales.x.distr === 3 && {u}.data[0].length > 0", what="the log axis")
        self.assertEqual(br.js(f"return {u}.data[0][0]"), want["freq_hz"][1])
        # A smaller view: a smaller size.
        self.show(0, 150)
        br.wait("const s = window.blocktoolView.spectrum(); return s.data && s.data.last === 150",
                what="the spectrum of 151 blocks")
        self.assertEqual(br.js("return window.blocktoolView.spectrum().data.size"), 2048)


    def pane_select(self, series, pane):
        """The series' pane button in the legend, then the pane in its menu."""
        br = self.browser
        br.driver.find_element(By.CSS_SELECTOR, f"#legend button[data-pane-of='{series}']").click()
        br.driver.find_element(By.CSS_SELECTOR, f"#pane-menu button[data-pane='{pane}']").click()

    def test_stacked_panes(self):
        br = self.browser
        self.open()
        self.show(120, 170)
        self.pane_select(1, 1)  # v1 to the second pane
        br.wait("return window.blocktoolView.panes().length === 2", what="two panes")
        self.show(100, 199)
        self.assertEqual(br.js("return window.blocktoolView.paneOf()"), [0, 1, 0])
        self.assertIn("panes=0,1,0", br.driver.current_url)
        info = br.js("""return window.blocktoolView.panes().map((u) => ({
            x: [u.scales.x.min, u.scales.x.max], y: [u.scales.y.min, u.scales.y.max],
            axis: u.axes[0]._values.some((v) => v), top: u.root.getBoundingClientRect().top}));""")
        self.assertEqual(info[0]["x"], info[1]["x"])  # one time axis
        self.assertEqual([p["axis"] for p in info], [False, True])
        self.assertLess(info[0]["top"], info[1]["top"])
        # Each pane's own y range: the second holds v1 alone (8000..20000 with 5 % room).
        d = br.js("return window.blocktoolView.state()")
        v1 = [w for i in range(d["first"], d["last"] + 1) for w in recorded_words(i)[1:249:3]]
        rest = [w for i in range(d["first"], d["last"] + 1) for s in (0, 2)
                for w in recorded_words(i)[s:249:3]]
        for got, values in ((info[1]["y"], v1), (info[0]["y"], rest)):
            room = max(1, (max(values) - min(values)) * 0.05)
            self.assertAlmostEqual(got[0], min(values) - room, delta=1e-6)
            self.assertAlmostEqual(got[1], max(values) + room, delta=1e-6)
        # Up to 8 panes; unused ones close up.
        self.pane_select(0, 7)
        br.wait("return window.blocktoolView.panes().length === 3", what="three panes")
        self.assertEqual(br.js("return window.blocktoolView.paneOf()"), [2, 1, 0])
        self.reopen()
        self.assertEqual(br.js("return window.blocktoolView.panes().length"), 3)
        self.assertEqual(br.js("return [...document.querySelectorAll('#legend button[data-pane-of]')]"
                               ".map((s) => s.textContent)"), ["3", "2", "1"])
        self.assertEqual(br.js("return [...document.querySelectorAll('#legend button[data-pane-of]')]"
                               ".map((s) => s.getAttribute('aria-label'))"),
                         [f"pane of v{s}: {p}; move to another pane" for s, p in ((0, 3), (1, 2), (2, 1))])
        # A drag in a lower pane zooms all of them.
        over = br.driver.find_elements(By.CSS_SELECTOR, "#chart .u-over")[2]
        before = br.draws()
        ActionChains(br.driver).move_to_element_with_offset(over, -over.size["width"] // 10, 0) \
            .click_and_hold().move_by_offset(over.size["width"] // 5, 0).release().perform()
        br.wait_drawn(before)
        s = self.state()
        self.assertLess(s["last"] - s["first"], 50)


class LayoutTest(b.BrowserCase):
    """The page's layout at several widths: panes on one time mapping, a readout and a table
    whose values all show."""

    prefix = "blocktool-view-layout-"
    window = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.file = cls.write("waves.bin", recording(BLOCKS))

    def open(self, fragment="", *args):
        self.proc, self.url = b.start_view(BLOCKTOOL, self.file, *args)
        self.addCleanup(b.stop_view, self.proc)
        self.browser.driver.get("about:blank")
        self.browser.driver.get(self.url + fragment)
        self.browser.wait_drawn(0)

    def resize(self, width, height=900):
        br = self.browser
        br.driver.set_window_size(width, height)
        br.wait(f"return window.innerWidth <= {width}", what="the window")
        before = br.draws()
        time.sleep(0.4)  # the resize's redraw
        if br.draws() == before:
            br.js("window.blocktoolView.show(window.blocktoolView.state().first,"
                  " window.blocktoolView.state().last)")
            br.wait_drawn(before)

    def test_panes_share_one_time_mapping(self):
        br = self.browser
        for count in (1, 2, 8):
            columns = max(3, count)
            panes = ",".join(str(p % count) for p in range(columns))
            self.open(f"#first=100&last=299&columns={columns}&panes={panes}",
                      "--columns", str(columns))
            br.wait(f"return window.blocktoolView.panes().length === {count}", what="the panes")
            for width in (1500, 1400, 1024, 760, 600):
                with self.subTest(panes=count, width=width):
                    self.resize(width)
                    t = (START_US + 200 * PERIOD_US + b.EPOCH_2000_US) / 1e6
                    xs = br.js("""return window.blocktoolView.panes().map((u) => {
                        const o = u.over.getBoundingClientRect();
                        return [o.left + u.valToPos(arguments[0], 'x'), o.left, o.right];});""", t)
                    self.assertEqual(len(xs), count)
                    for x in xs[1:]:
                        self.assertAlmostEqual(x[0], xs[0][0], delta=0.5, msg=xs)
                        self.assertAlmostEqual(x[1], xs[0][1], delta=0.5, msg=xs)
                        self.assertAlmostEqual(x[2], xs[0][2], delta=0.5, msg=xs)

    def hover(self, share):
        """The mouse over the first pane, `share` of its width from the left."""
        br = self.browser
        over = br.driver.find_element(By.CSS_SELECTOR, "#chart .u-over")
        width = over.size["width"]
        ActionChains(br.driver).move_to_element_with_offset(
            over, int(-width / 2 + 2 + share * (width - 4)), 0).perform()

    # Each element matched: [text, its box, the box of the text it holds, the window's width].
    BOXES = """const out = [];
        for (const e of document.querySelectorAll(arguments[0])) {
          const r = e.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(e);
          const t = range.getBoundingClientRect();
          out.push([e.textContent, [r.left, r.right], [t.left, t.right], e.scrollWidth - e.clientWidth,
                    document.documentElement.clientWidth]);
        }
        return out;"""

    def test_readout_shows_every_value_at_every_width(self):
        br = self.browser
        for columns in (3, 8):
            self.open(f"#first=100&last=299&columns={columns}", "--columns", str(columns))
            for width in (1500, 1024, 760, 600, 360):
                with self.subTest(columns=columns, width=width):
                    self.resize(width)
                    heights = set()
                    for share in (0.1, 0.5, 0.9):
                        self.hover(share)
                        text = br.wait("const t = document.getElementById('readout').textContent;"
                                       "return t.includes('block') ? t : ''", what="the readout")
                        for s in range(columns):
                            self.assertRegex(text, rf"v{s} \d+", text)
                        cells = br.js(self.BOXES, "#readout > span")
                        self.assertEqual(len(cells), 3 + columns)
                        for text, box, inner, cut, page in cells:
                            self.assertGreaterEqual(box[0], 0, text)
                            self.assertLessEqual(box[1], page + 0.5, text)
                            self.assertLessEqual(inner[1], box[1] + 0.5, text)
                            self.assertLessEqual(cut, 0, text)
                        heights.add(br.js("return document.getElementById('readout')"
                                          ".getBoundingClientRect().height"))
                    self.assertEqual(len(heights), 1, heights)

    def test_statistics_columns_fit(self):
        br = self.browser
        a = (150, 3, stamp(150) + b.EPOCH_2000_US)
        c = (250, 30, stamp(250) + 100 + b.EPOCH_2000_US)
        self.open("#first=100&last=299&columns=3&a=%d,%d,%d&b=%d,%d,%d" % (a + c))
        br.wait("return window.blocktoolView.stats", what="the statistics")
        for width in (1500, 1024, 800, 760, 600, 360):
            with self.subTest(width=width):
                self.resize(width)
                br.wait("return document.querySelectorAll('#stats tbody tr[data-series]').length === 3",
                        what="the rows")
                box = br.js("const m = document.getElementById('measure');"
                            "const r = m.getBoundingClientRect();"
                            "return [m.scrollWidth - m.clientWidth, r.left, r.right,"
                            "document.documentElement.scrollWidth - document.documentElement.clientWidth]")
                self.assertLessEqual(box[0], 0, "no sideways scroll")
                self.assertLessEqual(box[3], 0, "the page does not scroll sideways")
                cells = br.js(self.BOXES, "#stats tbody tr[data-series] td")
                self.assertEqual(len(cells), 30)
                for text, where, inner, cut, page in cells:
                    self.assertTrue(text.strip(), cells)
                    self.assertGreaterEqual(where[0], box[1] - 0.5, text)
                    self.assertLessEqual(where[1], box[2] + 0.5, text)
                    self.assertLessEqual(cut, 0, text)
                if width >= 760:
                    heads = br.js(self.BOXES, "#stats th")
                    self.assertEqual([h[0] for h in heads],
                                     ["series", "n", "min", "max", "mean", "std", "rms", "A", "B",
                                      "B\u2212A"])
                    for text, where, inner, cut, page in heads:
                        self.assertLessEqual(where[1], box[2] + 0.5, text)
                        self.assertLessEqual(cut, 0, text)

    def test_the_date_on_the_time_axis_when_needed(self):
        br = self.browser
        eve = START_US + 86400_000_000 - 60_000_000  # a minute before the second midnight
        path = self.write("midnight.bin", b"".join(
            b.block_bytes(i, eve + i * PERIOD_US, b.wave_words(i)) for i in range(600)))
        self.proc, self.url = b.start_view(BLOCKTOOL, path)
        self.addCleanup(b.stop_view, self.proc)
        br.driver.set_window_size(1500, 900)
        br.driver.get(self.url)
        br.wait_drawn(0)
        br.wait("return document.getElementById('info').textContent !== ''", what="the info")
        show = ("window.blocktoolView.show(arguments[0], arguments[1]);")
        for first, last, dates in ((0, 200, []), (0, 599, ["2027-01-01", "2027-01-02"]),
                                   (300, 599, ["2027-01-02"])):
            with self.subTest(blocks=(first, last)):
                br.js(show, first, last)
                br.wait("const d = window.blocktoolView.drawn;"
                        f"return d && d.first === {first} && d.last === {last}", what="the blocks")
                time.sleep(0.1)
                labels = br.js("return window.blocktoolView.axisLabels()")
                got = [l["text"].split("\n")[1] for l in labels if "\n" in l["text"]]
                self.assertEqual(got, dates, labels)
                if dates:
                    self.assertIn("\n", labels[0]["text"])
                for a, c in zip(labels, labels[1:]):
                    self.assertLess(a["right"] + 2, c["left"], (a, c))


    def test_nothing_overlaps_or_is_cut_at_any_width(self):
        br = self.browser
        a = "150,3,%d" % (stamp(150) + b.EPOCH_2000_US)
        c = "250,3,%d" % (stamp(250) + b.EPOCH_2000_US)
        for theme in ("light", "dark"):
            self.open(f"#first=0&last=399&columns=3&a={a}&b={c}&fft=1,1024&theme={theme}")
            br.wait("return window.blocktoolView.spectrum().data && window.blocktoolView.stats",
                    what="the panels")
            for width in (1500, 1024, 760, 600, 360):
                with self.subTest(theme=theme, width=width):
                    self.resize(width)
                    found = br.js("""const boxes = [];
                        const sel = 'header > *, header label > *, header .exports > *, #legend > *, #threshold > *,'
                          + ' #spectrum > label, #plot > div:not([hidden]), #plot > section, main > aside, #fft-side';
                        for (const e of document.querySelectorAll(sel)) {
                          if (e.offsetParent === null) continue;
                          const r = e.getBoundingClientRect();
                          if (r.width === 0 || r.height === 0) continue;
                          boxes.push([e.id || e.tagName + ':' + (e.textContent || '').trim().slice(0, 12), r, e]);
                        }
                        const out = {overlap: [], cut: [], wide: document.documentElement.scrollWidth - document.documentElement.clientWidth};
                        for (let i = 0; i < boxes.length; i++) {
                          for (let j = i + 1; j < boxes.length; j++) {
                            const [n1, A, e1] = boxes[i];
                            const [n2, C, e2] = boxes[j];
                            if (e1.contains(e2) || e2.contains(e1)) continue;
                            const x = Math.min(A.right, C.right) - Math.max(A.left, C.left);
                            const y = Math.min(A.bottom, C.bottom) - Math.max(A.top, C.top);
                            if (x > 0.5 && y > 0.5) out.overlap.push([n1, n2]);
                          }
                        }
                        for (const e of document.querySelectorAll('button, label, #readout > span, #range, #cursors, #notice, #stats td, #stats th, #fft-readout, #fft-peaks li, dd')) {
                          if (e.offsetParent === null) continue;
                          if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'visible') out.cut.push(e.id || e.textContent.trim().slice(0, 20));
                          const r = e.getBoundingClientRect();
                          if (r.right > document.documentElement.clientWidth + 0.5) out.cut.push('outside: ' + (e.id || e.textContent.trim().slice(0, 20)));
                        }
                        return out;""")
                    self.assertEqual(found["overlap"], [])
                    self.assertEqual(found["cut"], [])
                    self.assertLessEqual(found["wide"], 0)


AXE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "node_modules", "axe-core",
                   "axe.min.js")


class AccessibilityTest(b.BrowserCase):
    """axe-core (npm, installed by scripts/install-deps' npm ci) over the page with its panels
    open: no serious or critical violation; every control reached by the keyboard."""

    prefix = "blocktool-view-a11y-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.file = cls.write("waves.bin", recording(BLOCKS))
        with open(AXE, encoding="utf-8") as f:  # missing: npm ci
            cls.axe = f.read()

    def open(self, fragment, *args):
        self.proc, self.url = b.start_view(BLOCKTOOL, self.file, *args)
        self.addCleanup(b.stop_view, self.proc)
        self.browser.driver.get("about:blank")
        self.browser.driver.get(self.url + fragment)
        self.browser.wait_drawn(0)

    def violations(self):
        br = self.browser
        if not br.js("return Boolean(window.axe)"):
            br.js(self.axe)
        return br.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then((r) => done(r.violations"
            ".filter((v) => ['serious', 'critical'].includes(v.impact))"
            ".map((v) => [v.id, v.impact, v.nodes.map((n) => n.target.join(' '))])));")

    def test_no_serious_violation_with_the_panels_open(self):
        br = self.browser
        a = "150,3,%d" % (stamp(150) + b.EPOCH_2000_US)
        c = "250,3,%d" % (stamp(250) + b.EPOCH_2000_US)
        for columns, theme in ((3, "light"), (250, "light"), (3, "dark"), (250, "dark")):
            with self.subTest(columns=columns, theme=theme):
                self.open(f"#first=0&last=399&columns={columns}&a={a}&b={c}&fft=1,0&thr=0,20000,up"
                          f"&panes=0,1&theme={theme}", "--columns", str(columns))
                self.assertEqual(br.js("return document.documentElement.dataset.theme"), theme)
                br.wait("return window.blocktoolView.spectrum().data && window.blocktoolView.stats",
                        what="the panels")
                self.assertEqual(self.violations(), [])
                br.driver.find_element(By.CSS_SELECTOR, "#legend button[data-pane-of='0']").click()
                br.wait("return !document.getElementById('pane-menu').hidden", what="the pane menu")
                self.assertEqual(self.violations(), [])
                br.driver.find_element(By.ID, "keys").click()
                br.wait("return document.getElementById('keys-help').open", what="the key list")
                self.assertEqual(self.violations(), [])

    def test_theme_choice_and_the_system_s(self):
        br = self.browser
        axis = "return window.blocktoolView.chart().axes[0].stroke(window.blocktoolView.chart(), 0)"
        self.open("")
        self.assertEqual(br.js("return document.documentElement.dataset.theme"), "light")
        light_axis = br.js(axis)
        # The system's dark scheme, without a choice.
        br.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        self.addCleanup(br.driver.execute_cdp_cmd, "Emulation.setEmulatedMedia", {"features": []})
        br.wait("return document.documentElement.dataset.theme === 'dark'", what="the system's theme")
        br.wait(f"{axis} !== {json.dumps(light_axis)}", what="the dark axis")
        self.assertEqual(br.js("return getComputedStyle(document.body).backgroundColor"), "rgb(23, 25, 29)")
        self.assertNotIn("theme=", br.driver.current_url)
        # A choice wins and the fragment keeps it.
        br.js("const t = document.getElementById('theme'); t.value = 'light'; t.dispatchEvent(new Event('change'));")
        br.wait("return document.documentElement.dataset.theme === 'light'", what="the chosen theme")
        self.assertIn("theme=light", br.driver.current_url)
        self.assertEqual(br.js(axis), light_axis)
        br.driver.get("about:blank")
        br.driver.get(self.url + "#first=0&last=599&columns=3&theme=light")
        br.wait_drawn(0)
        self.assertEqual(br.js("return [document.documentElement.dataset.theme, document.getElementById('theme').value]"),
                         ["light", "light"])

    def test_every_control_reached_by_the_keyboard(self):
        br = self.browser
        self.open("#first=0&last=399&columns=3&fft=1,1024")
        controls = br.js("""return [...document.querySelectorAll(
            'header button, header input, header select, #legend input, #legend button,'
            + ' #threshold input, #threshold select, #threshold button, #spectrum input, #spectrum select')]
            .filter((e) => !e.hidden && e.offsetParent !== null)
            .map((e) => e.id || e.dataset.series && 'series ' + e.dataset.series
                 || 'pane ' + e.dataset.paneOf);""")
        self.assertGreater(len(controls), 15)
        br.js("document.activeElement && document.activeElement.blur(); window.scrollTo(0, 0);")
        reached = []
        body = br.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(b.Keys.TAB)
        for _ in range(80):
            reached.append(br.js("""const e = document.activeElement;
                return e.id || e.dataset.series && 'series ' + e.dataset.series
                    || e.dataset.paneOf && 'pane ' + e.dataset.paneOf || e.tagName;"""))
            br.driver.switch_to.active_element.send_keys(b.Keys.TAB)
        self.assertEqual([c for c in controls if c not in reached], [])
        # Each has a name a screen reader gives.
        unnamed = br.js("""return [...document.querySelectorAll('button, input, select')]
            .filter((e) => e.offsetParent !== null)
            .filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label')
                           && !e.textContent.trim() && !e.title)
            .map((e) => e.id || e.outerHTML.slice(0, 60));""")
        self.assertEqual(unnamed, [])


def start(args):
    global BLOCKTOOL, SCREENSHOT
    BLOCKTOOL = os.path.abspath(args.blocktool)
    SCREENSHOT = args.screenshot


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL, suite.option("--screenshot", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "view-example.png")),
        start=start))
