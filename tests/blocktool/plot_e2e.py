#!/usr/bin/env python3
"""End-to-end tests of `blocktool plot`.

Each case writes a recording into a scratch folder, runs the built program there, and checks the
SVG it writes: as XML, and as pixels of the PNG that rsvg-convert renders from it, at the places
where this script, from the stamps it wrote, expects a peak, a gap or a mark.
"""
import argparse
import datetime
import os
import random
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ET
import zlib

ARGS = None
SVG = "{http://www.w3.org/2000/svg}"
SIZE_LIMIT = 1 << 20
START = 852076800  # 2027-01-01 00:00:00 UTC, in seconds since 2000

BLUE = (0x00, 0x72, 0xB2)  # the first series' colour
GAP = (0xCC, 0xCC, 0xCC)
BLACK = (0x00, 0x00, 0x00)


def encode(count=0, overrun=0, seconds=0, micros=0, data=()):
    words = list(data) + [0] * (250 - len(data))
    return struct.pack("<HHii", count, overrun, seconds, micros) + struct.pack(">250H", *words)


def stamp_block(stamp_us, **fields):
    return encode(seconds=stamp_us // 1000000, micros=stamp_us % 1000000, **fields)


def utc(stamp_us):
    t = datetime.datetime(2000, 1, 1) + datetime.timedelta(microseconds=stamp_us)
    return t.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def run(folder, args, stdin=None):
    command = ARGS.runner + [ARGS.exe, "plot"] + list(args)
    proc = subprocess.run(command, cwd=folder, input=stdin, capture_output=True, timeout=120)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG, decoded with zlib."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(raw):
        length, kind = struct.unpack(">I4s", raw[pos:pos + 8])
        body = raw[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG form"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 4 if colour == 6 else 3
    stride = width * channels
    data = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = data[y * (stride + 1)]
        line = bytearray(data[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def near(pixel, colour, tolerance=40):
    return all(abs(p - c) <= tolerance for p, c in zip(pixel, colour))


class Plot:
    """A written SVG: its XML and where its plot area lies."""

    def __init__(self, folder, name):
        self.path = os.path.join(folder, name)
        self.root = ET.parse(self.path).getroot()
        area = self.root.find(".//%srect[@id='plot-area']" % SVG)
        group = next(g for g in self.root.iter(SVG + "g") if area in list(g))
        left, top = group.get("transform")[len("translate("):-1].split()
        self.left, self.top = float(left), float(top)
        self.width, self.height = float(area.get("width")), float(area.get("height"))

    def texts(self):
        return ["".join(t.itertext()) for t in self.root.iter(SVG + "text")]

    def render(self):
        png = self.path[:-4] + ".png"
        subprocess.run([ARGS.rsvg, "-o", png, self.path], check=True, timeout=120)
        return read_png(png)[2]

    def x(self, t, t0, t1):
        return self.left + (t - t0) / (t1 - t0) * self.width


class PlotTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="blocktool-plot-")
        self.addCleanup(shutil.rmtree, self.folder)

    def write(self, name, blocks):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(b"".join(blocks))

    def plot(self, args, name="out.svg", stdin=None):
        status, out, err = run(self.folder, list(args) + ["-o", name], stdin)
        self.assertEqual((status, err), (0, ""))
        return Plot(self.folder, name)

    def test_peak_gap_and_overrun_show_where_the_stamps_put_them(self):
        # 60 blocks 100 ms apart of three series at 1000, 1200 and 1400; one sample of v0 at 3000
        # (block 15, row 5 of 10); 3 s missing before block 40; an overrun in block 50.
        period, rows = 100000, 10
        stamps = [START * 1000000 + i * period + (3000000 if i >= 40 else 0) for i in range(60)]
        blocks = []
        for i, s in enumerate(stamps):
            data = [1000, 1200, 1400] * rows
            if i == 15:
                data[3 * 5] = 3000
            blocks.append(stamp_block(s, count=30, overrun=2 if i == 50 else 0, data=data))
        self.write("rec.bin", blocks)
        p = self.plot(["rec.bin"])
        t0, t1 = stamps[0], stamps[-1] + period  # the last block spans the median interval
        pixels = p.render()

        def column(t):
            return int(p.x(t, t0, t1))

        def colours(x, y_from, y_to):
            return [pixels[y][x + dx] for y in range(int(y_from), int(y_to)) for dx in (-1, 0, 1)]

        top, h = p.top, p.height
        peak = column(stamps[15] + 5 * period // rows)
        self.assertTrue(any(near(c, BLUE) for c in colours(peak, top, top + 0.1 * h)),
                        "no v0 colour at the top of the peak's column")
        calm = column(stamps[5])
        self.assertFalse(any(near(c, BLUE) for c in colours(calm, top, top + 0.3 * h)),
                         "v0 colour high up where there is no peak")

        gap = column(stamps[39] + period + 1500000)
        for y in (top + 0.3 * h, top + 0.5 * h, top + 0.7 * h):
            self.assertTrue(near(pixels[int(y)][gap], GAP, 8), "no shading inside the gap")
            self.assertFalse(near(pixels[int(y)][calm], GAP, 8), "shading outside a gap")

        mark = column(stamps[50])
        self.assertTrue(near(pixels[int(top) + 3][mark], BLACK, 60), "no overrun mark")
        self.assertFalse(near(pixels[int(top) + 3][calm], BLACK, 60), "a mark without an overrun")

    def test_svg_names_what_it_shows(self):
        # Block 3 steps back half a second; block 6 comes after a gap; block 7 has an overrun.
        stamps = [0, 100000, 200000, -300000, -200000, -100000, 5000000, 5100000]
        blocks = [stamp_block(s, count=6, overrun=1 if i == 7 else 0, data=[i, 50 - i] * 3)
                  for i, s in enumerate(stamps)]
        self.write("odd.bin", blocks)
        p = self.plot(["odd.bin", "--columns", "2", "--width", "800", "--height", "300"])
        self.assertEqual((p.root.tag, p.root.get("version")), (SVG + "svg", "1.1"))
        self.assertEqual((p.root.get("width"), p.root.get("height")), ("800", "300"))
        texts = p.texts()
        title = "odd.bin \u2014 %s .. %s" % (utc(stamps[0]), utc(stamps[-1]))
        self.assertEqual(texts[0], title)
        self.assertEqual(p.root.find(SVG + "title").text, title)
        for label in ("v0", "v1", "1 gap", "1 overrun", "1 step back", "time (UTC)", "value"):
            self.assertIn(label, texts)
        self.assertNotIn("v2", texts)
        for element in ("gaps", "overruns", "backwards", "v0", "v1"):
            path = p.root.find(".//*[@id='%s']" % element)
            self.assertTrue(path.get("d"), "%s drawn" % element)
        p.render()

    def test_million_samples_stay_under_the_size_limit_and_keep_their_peak(self):
        # 4000 full blocks, gaps and overruns sprinkled through them, and one sample far above
        # the triangle waves (at most 4048) in the middle.
        args = ["big.bin", "--blocks", "4000", "--count", "250"]
        for b in range(5, 4000, 37):
            args += ["--gap-after", "%d:%d" % (b, 900000)]
        for b in range(3, 4000, 11):
            args += ["--overrun", "%d:1" % b]
        subprocess.run(ARGS.runner + [ARGS.gen] + args, cwd=self.folder, check=True)
        path = os.path.join(self.folder, "big.bin")
        with open(path, "r+b") as f:
            f.seek(2000 * 512 + 12 + 2 * 99)  # word 99 of block 2000: series 0 of 3
            f.write(struct.pack(">H", 60000))
        options = [[], ["--columns", "1", "--width", "10000"],
                   ["--columns", "250", "--width", "10000", "--height", "10000"],
                   ["--columns", "8", "--width", "10000", "--height", "200"],
                   ["--columns", "250", "--width", "200", "--height", "200"]]
        for extra in options:
            with self.subTest(options=extra):
                p = self.plot(["big.bin"] + extra)
                self.assertLess(os.path.getsize(p.path), SIZE_LIMIT)
                self.assertTrue(any("gaps" in t for t in p.texts()) or "--width" in extra)
        p = self.plot(["big.bin"])
        pixels = p.render()
        with open(path, "rb") as f:
            raw = f.read()
        stamps = [struct.unpack_from("<ii", raw, b * 512 + 4) for b in range(4000)]
        stamps = [s * 1000000 + u for s, u in stamps]
        t0, t1 = stamps[0], stamps[-1] + 250000
        peak = int(p.x(stamps[2000] + 33 * 250000 // 84, t0, t1))
        band = [pixels[y][peak + dx] for y in range(int(p.top), int(p.top + 0.1 * p.height))
                for dx in (-1, 0, 1)]
        self.assertTrue(any(near(c, BLUE) for c in band), "the lone peak is lost")

    def test_any_headers_give_a_valid_picture(self):
        # Stamps anywhere in their range, counts past the data area, the widest options.
        rng = random.Random(7)
        for trial in range(12):
            blocks = []
            for _ in range(rng.choice([1, 2, 50])):
                extreme = rng.random() < 0.3
                seconds, micros = [rng.choice([-2**31, 2**31 - 1, 0]) if extreme
                                   else rng.randint(-2**31, 2**31 - 1) for _ in range(2)]
                blocks.append(encode(rng.choice([0, 1, 250, 251, 65535]), rng.choice([0, 65535]),
                                     seconds, micros, [rng.randint(0, 65535) for _ in range(250)]))
            self.write("any.bin", blocks)
            options = ["--columns", str(rng.choice([1, 3, 9, 250])),
                       "--width", str(rng.choice([200, 10000])),
                       "--height", str(rng.choice([200, 10000]))]
            with self.subTest(trial=trial, options=options):
                p = self.plot(["any.bin"] + options)
                self.assertLess(os.path.getsize(p.path), SIZE_LIMIT)

    def test_nothing_to_draw(self):
        self.write("empty.bin", [])
        self.write("piece.bin", [b"\x01" * 100])
        self.write("two.bin", [stamp_block(0, count=1), stamp_block(1000, count=1)])
        self.write("unused.bin", [stamp_block(0, count=0, data=[7]), stamp_block(1000)])
        cases = [(["empty.bin"], None, "no blocks"), (["piece.bin"], None, "no blocks"),
                 (["-"], b"", "no blocks"),
                 (["two.bin", "--first", "2"], None, "no blocks in the chosen range"),
                 (["unused.bin"], None, "no data words")]
        for args, stdin, message in cases:
            with self.subTest(args=args):
                status, out, err = run(self.folder, args + ["-o", "none.svg"], stdin)
                self.assertEqual((status, err), (0, ""))
                root = ET.parse(os.path.join(self.folder, "none.svg")).getroot()
                self.assertIn(message, ["".join(t.itertext()) for t in root.iter(SVG + "text")])

    def test_usage_errors(self):
        self.write("rec.bin", [stamp_block(0, count=3)])
        cases = [["--width", "199"], ["--width", "10001"], ["--height", "199"],
                 ["--height", "10001"], ["--columns", "0"], ["--columns", "251"],
                 ["--first", "5", "--last", "2"], ["--first", "-1"], ["--width", "wide"],
                 ["--bogus"], ["rec.bin", "other.bin"]]
        for extra in cases:
            with self.subTest(args=extra):
                args = (["rec.bin"] if extra[0].startswith("-") else []) + extra
                status, _, err = run(self.folder, args + ["-o", "bad.svg"])
                self.assertEqual(status, 2)
                self.assertTrue(err.startswith("blocktool: "), err)
                self.assertIn("usage: blocktool plot [FILE] -o OUT.svg", err)
                self.assertFalse(os.path.exists(os.path.join(self.folder, "bad.svg")))
        status, _, err = run(self.folder, ["rec.bin"])
        self.assertEqual(status, 2)
        self.assertIn("-o", err.splitlines()[0])

    def test_failures_name_the_file_and_reason(self):
        self.write("rec.bin", [stamp_block(0, count=3)])
        os.mkdir(os.path.join(self.folder, "folder"))
        cases = [(["missing.bin", "-o", "x.svg"], "cannot open missing.bin: "),
                 (["folder", "-o", "x.svg"], "cannot open folder: "),
                 (["rec.bin", "-o", os.path.join("nowhere", "x.svg")], "cannot create nowhere")]
        if not ARGS.runner:
            cases.append((["rec.bin", "-o", "/dev/full"], "cannot write /dev/full: "))
        for args, message in cases:
            with self.subTest(args=args):
                status, _, err = run(self.folder, args)
                self.assertEqual(status, 1)
                self.assertTrue(err.startswith("blocktool: " + message), err)
                self.assertEqual(len(err.splitlines()), 1, err)

    def test_standard_input_and_output_give_the_file_picture(self):
        # Picks a range, so the spool of standard input and the seeks in the file both count.
        blocks = [stamp_block(i * 20000, count=250, overrun=i % 5 == 0,
                              data=[(i * 7 + w) % 4096 for w in range(250)])
                  for i in range(300)]
        self.write("rec.bin", blocks)
        raw = b"".join(blocks)
        args = ["--first", "40", "--last", "260", "--title", "same"]
        from_file = self.plot(["rec.bin"] + args, "file.svg")
        with open(from_file.path, "rb") as f:
            expected = f.read()
        self.plot(["-"] + args, "stdin.svg", stdin=raw)
        with open(os.path.join(self.folder, "stdin.svg"), "rb") as f:
            self.assertEqual(f.read(), expected)
        status, out, err = run(self.folder, ["-"] + args + ["-o", "-"], stdin=raw)
        self.assertEqual((status, err, out), (0, "", expected))
        if hasattr(os, "mkfifo") and not ARGS.runner:
            # A named pipe can be opened again but not read again.
            fifo = os.path.join(self.folder, "fifo")
            os.mkfifo(fifo)
            def feed():
                with open(fifo, "wb") as f:
                    f.write(raw)

            writer = threading.Thread(target=feed)
            writer.start()
            self.plot(["fifo"] + args, "fifo.svg")
            writer.join()
            with open(os.path.join(self.folder, "fifo.svg"), "rb") as f:
                self.assertEqual(f.read(), expected)
        # Paths from the root, which on Windows could pass for "/option".
        absolute = self.plot([os.path.join(self.folder, "rec.bin")] + args,
                             os.path.join(self.folder, "absolute.svg"))
        with open(absolute.path, "rb") as f:
            self.assertEqual(f.read(), expected)
        # The title of a range names its first and last block.
        p = self.plot(["rec.bin", "--first", "40", "--last", "260"], "range.svg")
        self.assertEqual(p.texts()[0], "rec.bin \u2014 %s .. %s" % (utc(40 * 20000), utc(260 * 20000)))

    def test_title_is_escaped(self):
        self.write("rec.bin", [stamp_block(0, count=3, data=[1, 2, 3])])
        title = "a<b> & \"c\" 'd'"
        if not ARGS.runner:
            # Wine hands a program its arguments in the ANSI code page, not UTF-8.
            title += " \u00e9"
        p = self.plot(["rec.bin", "--title", title])
        self.assertEqual(p.root.find(SVG + "title").text, title)
        self.assertEqual(p.texts()[0], title)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="the blocktool program")
    parser.add_argument("--gen", required=True, help="the blockgen program")
    parser.add_argument("--rsvg", required=True, help="rsvg-convert")
    parser.add_argument("--runner", default="", help="runs the programs (Wine)")
    ARGS, rest = parser.parse_known_args()
    ARGS.runner = shlex.split(ARGS.runner)
    ARGS.exe, ARGS.gen = os.path.abspath(ARGS.exe), os.path.abspath(ARGS.gen)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
