"""Headless Chromium for blocktool view's browser test and benchmark, and the recordings they
chart: the helpers both share, and the base of the browser test's classes."""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import SessionNotCreatedException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.keys import Keys  # noqa: F401 (for the tests)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recordings import encode_stamp  # noqa: E402

EPOCH_2000_US = 946_684_800_000_000


def block_bytes(index, stamp_us, words, count=249, overrun=0):
    return encode_stamp(stamp_us, count, overrun, words)


def wave_words(index, columns=3):
    """A slow sine, a triangle and a ramp with a little ripple: shapes one can tell apart."""
    words = []
    for w in range(250):
        t = index * 83 + w // columns
        s = w % columns
        if s % 3 == 0:
            v = 20000 + 12000 * math.sin(t / 3000)
        elif s % 3 == 1:
            v = 8000 + abs((t % 8000) - 4000) * 3
        else:
            v = 30000 + (t % 20000) + 1500 * math.sin(t / 40)
        words.append(int(v) & 0xFFFF)
    return words


def sandbox_refused():
    """Why Chromium's sandbox cannot start for this user, or None when it should.

    As root the sandbox is turned off (Chromium refuses it to root). Otherwise it needs either
    user namespaces or Debian's setuid helper (chromium-sandbox); a container often allows
    neither."""
    if os.geteuid() == 0:
        return None
    for helper in ("/usr/lib/chromium/chrome-sandbox", "/usr/lib/chromium/chrome_sandbox"):
        if os.path.exists(helper) and os.stat(helper).st_mode & 0o4000:
            return None
    try:
        probe = subprocess.run(["unshare", "--user", "true"], capture_output=True, text=True,
                               timeout=10)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"user namespaces could not be tried ({error})"
    if probe.returncode == 0:
        return None
    return ("this user may not create user namespaces (" +
            (probe.stderr.strip() or f"unshare --user: status {probe.returncode}") + ")")


def start_view(blocktool, path, *args):
    """blocktool view on `path`, run in its folder so that the page names only the file;
    (process, URL)."""
    proc = subprocess.Popen([os.path.abspath(blocktool), "view", os.path.basename(path),
                             "--no-open", *args], cwd=os.path.dirname(os.path.abspath(path)),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    if not line.startswith("view: "):
        raise RuntimeError("no URL line: " + line + proc.stderr.read())
    return proc, line[len("view: "):].strip()


def stop_view(proc):
    if proc.poll() is None:
        proc.terminate()
        proc.wait(timeout=10)
    proc.stdout.close()
    proc.stderr.close()


class Browser:
    """Chromium without a screen, its own fresh profile, nothing fetched on its own; the page's
    console kept (`console()`), downloads into `self.downloads`."""

    def __init__(self, width=1500, height=950):
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        driver = shutil.which("chromedriver")
        if not chromium or not driver:
            raise RuntimeError("chromium and chromedriver are needed (scripts/install-deps)")
        self.profile = tempfile.mkdtemp(prefix="blocktool-view-chromium-")
        self.downloads = os.path.join(self.profile, "downloads")
        os.mkdir(self.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--window-size={width},{height}",
                     "--user-data-dir=" + self.profile):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses its sandbox to root
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads, "download.prompt_for_download": False})
        try:
            self.driver = webdriver.Chrome(service=Service(driver), options=options)
        except SessionNotCreatedException as error:
            shutil.rmtree(self.profile, ignore_errors=True)
            reason = sandbox_refused()
            if reason is None:
                raise
            raise RuntimeError(
                f"Chromium cannot start its sandbox: {reason}. Allow user namespaces "
                "(sysctl user.max_user_namespaces, kernel.unprivileged_userns_clone), install "
                "Debian's chromium-sandbox, or run the browser tests as root, where Chromium "
                "runs without its sandbox") from error
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {
            "behavior": "allow", "downloadPath": self.downloads})

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, script, timeout=10, what="the page"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.js(script)
            if value:
                return value
            time.sleep(0.02)
        raise AssertionError(f"timed out waiting for {what}: {script}")

    def console(self):
        """The page's console entries since the last call: [{level, message}]."""
        return self.driver.get_log("browser")

    def wait_drawn(self, count_before, timeout=10):
        """Until the chart has drawn an answer after `count_before` draws; its time in ms."""
        self.wait(f"return window.blocktoolView && window.blocktoolView.draws > {count_before}",
                  timeout, "the chart")
        return self.js("return window.blocktoolView.lastDraw")

    def draws(self):
        return self.js("return window.blocktoolView ? window.blocktoolView.draws : 0")

    def zoom_step(self, first, last):
        """Asks for blocks first..last and waits until drawn; the page's request-to-drawn ms."""
        before = self.draws()
        self.js("window.blocktoolView.show(arguments[0], arguments[1])", first, last)
        return self.wait_drawn(before)

    def downloaded(self, name, timeout=10):
        """The bytes of a finished download."""
        path = os.path.join(self.downloads, name)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path) and not os.path.exists(path + ".crdownload"):
                with open(path, "rb") as f:
                    return f.read()
            time.sleep(0.05)
        raise AssertionError(f"no download {name}: {os.listdir(self.downloads)}")

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)


class BrowserCase(unittest.TestCase):
    """A class of page tests: one Chromium and a scratch folder (`cls.dir`, its name from
    `prefix`) for the whole class, both gone after it; before each test the window back at
    `window` (None: as the test before left it)."""

    prefix = "blocktool-view-"
    window = (1500, 950)

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix=cls.prefix)
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        cls.browser = Browser()
        cls.addClassCleanup(cls.browser.close)

    @classmethod
    def write(cls, name, data):
        """`data` as the file `name` in the scratch folder; its path."""
        path = os.path.join(cls.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def setUp(self):
        if self.window:
            self.browser.driver.set_window_size(*self.window)

    def state(self):
        return self.browser.js("return window.blocktoolView.state()")
