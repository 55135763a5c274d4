#!/usr/bin/env python3
"""Screenshots of blocktool view's page for docs/view.md: 1500, 1024, 760, 600 and 360 px wide,
in the light and the dark theme, of a recording of 600 blocks with a gap and two overruns, with
both cursors, the spectrum and the statistics shown.

    view_screenshots.py --blocktool build/ci/src/blocktool/blocktool [--out docs]
"""
import argparse
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "view"))
import browser as b  # noqa: E402

START_US = 852_076_800_000_000
PERIOD_US = 250_000
WIDTHS = (1500, 1024, 760, 600, 360)


def stamp(i):
    return START_US + i * PERIOD_US + (30_000_000 if i > 400 else 0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--blocktool", required=True)
    parser.add_argument("--out", default=os.path.join(HERE, "..", "docs"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="blocktool-view-shots-") as folder:
        path = os.path.join(folder, "waves.bin")
        with open(path, "wb") as f:
            f.write(b"".join(b.block_bytes(i, stamp(i), b.wave_words(i), overrun=3 if i in (100, 500) else 0)
                             for i in range(600)))
        proc, url = b.start_view(args.blocktool, path)
        browser = b.Browser()
        try:
            a = "150,3,%d" % (stamp(150) + b.EPOCH_2000_US)
            c = "250,3,%d" % (stamp(250) + b.EPOCH_2000_US)
            for theme in ("light", "dark"):
                for width in WIDTHS:
                    browser.driver.set_window_size(width, 1000)
                    browser.driver.get("about:blank")
                    browser.driver.get(url + f"#first=0&last=399&columns=3&a={a}&b={c}&fft=1,0&theme={theme}")
                    browser.wait_drawn(0)
                    browser.wait("return window.blocktoolView.stats && window.blocktoolView.spectrum().data",
                                 what="the panels")
                    time.sleep(0.5)
                    name = os.path.join(args.out, f"view-{width}-{theme}.png")
                    browser.driver.save_screenshot(name)
                    print(name)
        finally:
            browser.close()
            b.stop_view(proc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
