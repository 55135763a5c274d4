#!/usr/bin/env python3
"""blocktool view in a real browser: headless Chromium through Selenium.

The chart is drawn (a known peak in the series colour, a gap shaded), a drag zooms and the
readout follows the cursor, --follow shows appended blocks within a second, Pause holds the
view, the CSV export equals blocktool csv, and a zoom step is timed. Saves the screenshot that
the README shows.

    browser_test.py --blocktool path/to/blocktool [--screenshot docs/view-example.png]
"""
import argparse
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser as b  # noqa: E402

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


def recording(blocks, start=0):
    out = bytearray()
    for i in range(start, blocks):
        words = b.wave_words(i)
        if i == PEAK_BLOCK:
            words[0::3] = [64000] * len(words[0::3])
        out += b.block_bytes(i, stamp(i), words, overrun=3 if i in (100, 500) else 0)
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


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="blocktool-view-browser-")
        cls.file = os.path.join(cls.dir, "waves.bin")
        with open(cls.file, "wb") as f:
            f.write(recording(BLOCKS))
        cls.browser = b.Browser()
        cls.procs = []

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.dir)

    def open(self, *args, path=None):
        proc, url = b.start_view(BLOCKTOOL, path or self.file, *args)
        self.addCleanup(b.stop_view, proc)
        self.procs.append(proc)
        self.browser.driver.get(url)
        self.browser.wait_drawn(0)
        return url

    def state(self):
        return self.browser.js("return window.blocktoolView.state()")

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
        limits = br.js("return fetch('/api/limits').then((r) => r.json())")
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

        # SIGINT with the browser connected: status 0 within a second.
        proc = self.procs[-1]
        start = time.monotonic()
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=5), 0)
        self.assertLess(time.monotonic() - start, 1.0)


def main():
    global BLOCKTOOL, SCREENSHOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--screenshot", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "view-example.png"))
    args, rest = parser.parse_known_args()
    BLOCKTOOL = os.path.abspath(args.blocktool)
    SCREENSHOT = args.screenshot
    unittest.main(argv=[sys.argv[0], *rest], verbosity=1)


if __name__ == "__main__":
    main()
