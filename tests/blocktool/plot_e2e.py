#!/usr/bin/env python3
"""End-to-end tests of `blocktool plot`.

Each case writes a recording into a scratch folder, runs the built program there, and checks the
SVG it writes: as XML, and as pixels of the PNG that rsvg-convert renders from it, at the places
where this script, from the stamps it wrote, expects a peak, a gap or a mark.
"""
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Program, as_text  # noqa: E402
from recordings import encode, encode_stamp as stamp_block  # noqa: E402
import suite  # noqa: E402

ARGS = None
SVG = "{http://www.w3.org/2000/svg}"
SIZE_LIMIT = 1 << 20
START = 852076800  # 2027-01-01 00:00:00 UTC, in seconds since 2000

BLUE = (0x00, 0x72, 0xB2)  # the first series' colour
GAP = (0xCC, 0xCC, 0xCC)
BLACK = (0x00, 0x00, 0x00)


def utc(stamp_us):
    t = datetime.datetime(2000, 1, 1) + datetime.timedelta(microseconds=stamp_us)
    return t.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def run(folder, args, stdin=None, env=None, preexec=None):
    """Runs `blocktool plot ARGS`; stdin is bytes or an open file."""
    proc = Program(ARGS.exe, ARGS.runner).run("plot", *args, cwd=folder, env=env, stdin=stdin,
                                              preexec=preexec)
    return proc.returncode, proc.stdout, as_text(proc.stderr)


def blockgen(folder, *args):
    """A recording written by blockgen in `folder`."""
    done = Program(ARGS.gen, ARGS.runner).run(*args, cwd=folder)
    if done.returncode != 0:
        raise AssertionError("blockgen %s: %s" % (" ".join(args), as_text(done.stderr)))


def file_size_limit(limit):
    """A preexec_fn: writes past `limit` bytes fail with EFBIG instead of ending the program."""
    def limit_writes():
        import resource
        import signal
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return limit_writes


def path_points(d):
    """The subpaths of a series' path ("M x y", "l dx dy", "v dy"), as lists of (x, y)."""
    import re
    subpaths, x, y = [], 0, 0
    for command, numbers in re.findall(r"([Mlvh])([-0-9. ]+)", d):
        values = [float(v) for v in numbers.replace("-", " -").split()]
        if command == "M":
            x, y = values
            subpaths.append([(x, y)])
        elif command == "l":
            x, y = x + values[0], y + values[1]
            subpaths[-1].append((x, y))
        elif command == "v":
            y += values[0]
            subpaths[-1].append((x, y))
    return subpaths


def mark_runs(d):
    """The [x, x + w) runs of a marks path ("M{x} {y}h{w}")."""
    import re
    return [(float(x), float(x) + float(w)) for x, _, w in re.findall(r"M([-0-9.]+) ([-0-9.]+)h([0-9.]+)", d)]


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


class Scratch(unittest.TestCase):
    """A scratch folder for a test's files, and plot run in it."""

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


class PlotTest(Scratch):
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
        blockgen(self.folder, *args)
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


class FileSafetyTest(Scratch):
    """No run of plot destroys a file: not the input, not an output that was there."""

    def leftovers(self):
        return sorted(n for n in os.listdir(self.folder) if n.startswith("."))

    def test_an_output_that_is_the_input_is_refused(self):
        blocks = [stamp_block(i * 1000, count=3, data=[i, 2, 3]) for i in range(20)]
        self.write("rec.bin", blocks)
        self.write("analog08.bin", blocks)
        raw = b"".join(blocks)
        cases = [(["rec.bin", "-o", "rec.bin"], None, "rec.bin"),
                 (["-o", "analog08.bin"], None, "analog08.bin"),
                 ([os.path.join(self.folder, "rec.bin"), "-o", "rec.bin"], None, "rec.bin"),
                 (["-", "-o", "rec.bin"], "rec.bin", "rec.bin")]
        if hasattr(os, "symlink") and not ARGS.runner:
            os.symlink("rec.bin", os.path.join(self.folder, "link.svg"))
            os.link(os.path.join(self.folder, "rec.bin"), os.path.join(self.folder, "hard.svg"))
            cases += [(["rec.bin", "-o", "link.svg"], None, "link.svg"),
                      (["link.svg", "-o", "rec.bin"], None, "rec.bin"),
                      (["rec.bin", "-o", "hard.svg"], None, "hard.svg")]
        for args, stdin_name, output in cases:
            with self.subTest(args=args):
                stdin = open(os.path.join(self.folder, stdin_name), "rb") if stdin_name else None
                try:
                    status, _, err = run(self.folder, args, stdin)
                finally:
                    if stdin:
                        stdin.close()
                self.assertEqual((status, err), (1, "blocktool: the output %s is the input\n" % output))
                for name in ("rec.bin", "analog08.bin"):
                    with open(os.path.join(self.folder, name), "rb") as f:
                        self.assertEqual(f.read(), raw)
                self.assertEqual(self.leftovers(), [])

    def test_output_names_up_to_the_longest_a_folder_holds(self):
        self.write("rec.bin", [stamp_block(i * 1000, count=3, data=[i, 2, 3]) for i in range(20)])
        cases = [(length, True) for length in (5, 200, 246, 247, 248, 250, 254, 255)]
        if not ARGS.runner:
            cases.append((256, False))
        for length, ok in cases:
            with self.subTest(length=length):
                name = "p" * (length - 4) + ".svg"
                status, _, err = run(self.folder, ["rec.bin", "-o", name])
                if ok:
                    self.assertEqual((status, err), (0, ""))
                    self.assertIn("v0", Plot(self.folder, name).texts())
                    os.remove(os.path.join(self.folder, name))
                else:
                    self.assertEqual(status, 1)
                    self.assertIn("File name too long", err)
                self.assertEqual(sorted(os.listdir(self.folder)), ["rec.bin"])

    def test_a_failed_or_interrupted_plot_leaves_the_output_as_it_was(self):
        self.write("rec.bin", [stamp_block(i * 1000, count=250, data=list(range(250)))
                               for i in range(2000)])
        cases = [("a folder", ["folder"], None), ("a missing file", ["missing.bin"], None)]
        os.mkdir(os.path.join(self.folder, "folder"))
        if not ARGS.runner and sys.platform.startswith("linux"):
            cases += [("a read error", ["/proc/self/mem"], None),
                      ("a full disk", ["rec.bin"], file_size_limit(4096))]
        for name, args, preexec in cases:
            with self.subTest(name):
                self.write("keep.svg", [b"the picture that was there"])
                status, _, err = run(self.folder, args + ["-o", "keep.svg"], preexec=preexec)
                self.assertEqual(status, 1, err)
                self.assertTrue(err.startswith("blocktool: cannot "), err)
                with open(os.path.join(self.folder, "keep.svg"), "rb") as f:
                    self.assertEqual(f.read(), b"the picture that was there")
                self.assertEqual(self.leftovers(), [])

    @unittest.skipIf(os.name != "posix", "signals")
    def test_a_signal_leaves_the_output_as_it_was(self):
        if ARGS.runner:
            self.skipTest("signals to a program under Wine")
        import signal
        import time
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number):
                self.write("keep.svg", [b"kept"])
                proc = subprocess.Popen([ARGS.exe, "plot", "-", "-o", "keep.svg"], cwd=self.folder,
                                        stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                proc.stdin.write(b"".join(stamp_block(i * 1000, count=3) for i in range(100)))
                proc.stdin.flush()
                deadline = time.time() + 10
                while not self.leftovers() and time.time() < deadline:
                    time.sleep(0.01)  # until the output file is being written
                self.assertNotEqual(self.leftovers(), [], "no temporary file beside keep.svg")
                proc.send_signal(number)
                self.assertEqual(proc.wait(timeout=10), -number)
                proc.stdin.close()
                proc.stderr.close()
                with open(os.path.join(self.folder, "keep.svg"), "rb") as f:
                    self.assertEqual(f.read(), b"kept")
                self.assertEqual(self.leftovers(), [])

    def test_a_plot_replaces_its_output_only_when_complete(self):
        self.write("rec.bin", [stamp_block(i * 1000, count=3, data=[i, 2, 3]) for i in range(50)])
        self.write("out.svg", [b"old"])
        p = self.plot(["rec.bin"], "out.svg")
        self.assertIn("v0", p.texts())
        self.assertEqual(self.leftovers(), [])

class DetailTest(Scratch):
    """Where the series are drawn: at their time, inside the frame, apart at gaps."""

    def series_paths(self, p, name="v0"):
        return path_points(p.root.find(".//*[@id='%s']" % name).get("d"))

    def note_px(self, p):
        """The distance the picture says its points may be from their time; 2 if it says none."""
        import re
        for t in p.texts():
            m = re.match(r"points up to (\d+) px from their time", t)
            if m:
                return int(m.group(1))
        return 2

    def test_every_sample_is_drawn_near_its_time_inside_the_frame(self):
        # One word a block at irregular intervals (no gaps), so that each sample is a point.
        rng = random.Random(3)
        stamps, t = [], 0
        for _ in range(400):
            stamps.append(t)
            t += rng.randint(8000, 12000)
        self.write("sparse.bin", [stamp_block(s, count=1, data=[rng.randint(0, 4095)])
                                  for s in stamps])
        for columns, width, height in [(1, 10000, 300), (3, 1200, 600), (8, 3000, 200),
                                       (250, 200, 200), (250, 1200, 600), (250, 10000, 10000)]:
            with self.subTest(columns=columns, width=width):
                p = self.plot(["sparse.bin", "--columns", str(columns), "--width", str(width),
                               "--height", str(height)])
                self.assertLess(os.path.getsize(p.path), SIZE_LIMIT)
                points = [pt for sub in self.series_paths(p) for pt in sub]
                for x, y in points:
                    self.assertTrue(0 <= x <= p.width and 0 <= y <= p.height, (x, y))
                allowed = self.note_px(p)
                if columns < 250:
                    self.assertEqual(allowed, 2, "a note where the size limit allows every point")
                xs = sorted({x for x, _ in points})
                # The last block spans the median interval.
                t0, t1 = stamps[0], stamps[-1] + sorted(b - a for a, b in zip(stamps, stamps[1:]))[199]
                worst = 0
                for s in stamps:
                    want = (s - t0) / (t1 - t0) * p.width
                    worst = max(worst, min(abs(x + 0.5 - want) for x in xs))
                self.assertLessEqual(worst, allowed, "a sample drawn %.1f px from its time" % worst)
                # Round caps reach past the points: the series are clipped to the frame.
                clip = p.root.find(".//%sclipPath/%srect" % (SVG, SVG))
                self.assertIsNotNone(clip, "no clip")
                self.assertEqual((float(clip.get("width")), float(clip.get("height"))),
                                 (p.width, p.height))

    def test_lines_never_cross_a_gap(self):
        # 0.3 s missing after block 2000 of 4000 blocks 0.25 s apart: far narrower than a bin.
        blockgen(self.folder, "gap.bin", "--blocks", "4000", "--count", "250",
                 "--gap-after", "2000:300000", "--gap-after", "3000:40000000")
        for options in [[], ["--columns", "250"], ["--columns", "250", "--width", "10000"],
                        ["--columns", "50", "--width", "3000"]]:
            with self.subTest(options=options):
                p = self.plot(["gap.bin"] + options)
                self.assertIn("2 gaps", p.texts())
                runs = mark_runs(p.root.find(".//*[@id='gaps']").get("d"))
                self.assertEqual(len(runs), 2, runs)
                for sub in self.series_paths(p):
                    xs = [x for x, _ in sub]
                    for start, end in runs:
                        self.assertFalse(min(xs) < start and max(xs) >= end,
                                         "a line from %g to %g across the gap at %g..%g" %
                                         (min(xs), max(xs), start, end))

    def test_no_line_crosses_a_gap_or_a_step_back_whatever_the_counts(self):
        # Blocks 250 ms apart, one row of `columns` words each at most; `jumps` adds time before
        # a block: a gap where it is positive, a step back where the interval becomes negative.
        # The pieces between those are drawn apart: each series' line has one subpath for
        # every piece that holds a word of it, none joining two pieces.
        gap, wide = 5000000, ["--width", "10000"]
        cases = [
            ("the block after the gap has no words", 3, [3, 3, 0, 3, 3], {2: gap}, []),
            ("it lacks the last series", 6, [6, 6, 3, 6, 6], {2: gap}, []),
            ("two empty blocks, then one word", 3, [3, 3, 0, 0, 1, 3, 3], {2: gap}, []),
            ("a step back with no words, into the gap", 3, [3] * 6 + [0, 3, 3],
             {3: gap, 6: -3500000}, []),
            ("a step back with some words, into the gap", 6, [6] * 6 + [2, 6, 6],
             {3: gap, 6: -3500000}, []),
            ("a step back into earlier samples", 4, [4, 4, 4, 4, 1, 4, 4], {4: -600000}, []),
            ("an empty gap block, then a step back", 3, [3, 3, 0, 3, 3, 3],
             {2: gap, 3: -2000000}, []),
            # A gap far narrower than a bin, in a picture whose bins are wide.
            ("a narrow gap in wide bins", 250, [250] * 2050 + [0, 249] + [250] * 1948,
             {2050: 200000}, wide),
        ]
        for name, columns, counts, jumps, options in cases:
            with self.subTest(name):
                stamps, t = [], 0
                for i in range(len(counts)):
                    t += (250000 if i else 0) + jumps.get(i, 0)
                    stamps.append(t)
                self.write("pieces.bin", [stamp_block(s, count=c, data=[i * 10 + w for w in range(c)])
                                          for i, (s, c) in enumerate(zip(stamps, counts))])
                pieces, start = [], 0
                for i in sorted(jumps) + [len(counts)]:
                    pieces.append(counts[start:i])
                    start = i
                p = self.plot(["pieces.bin", "--columns", str(columns)] + options)
                gaps = sum(1 for v in jumps.values() if v > 0)
                runs = mark_runs(p.root.find(".//*[@id='gaps']").get("d"))
                self.assertEqual(len(runs), gaps, runs)
                for s in range(columns):
                    subpaths = self.series_paths(p, "v%d" % s)
                    self.assertEqual(len(subpaths), sum(1 for piece in pieces if max(piece) > s),
                                     "v%d drawn at x %s" % (s, [(sub[0][0], sub[-1][0])
                                                                for sub in subpaths]))
                    for sub in subpaths:
                        xs = [x for x, _ in sub]
                        for begin, end in runs:
                            self.assertFalse(min(xs) < begin and max(xs) >= end,
                                             "v%d from %g to %g across the gap at %g..%g" %
                                             (s, min(xs), max(xs), begin, end))

    def test_more_width_never_means_fewer_points(self):
        blockgen(self.folder, "dense.bin", "--blocks", "4000", "--count", "250")
        for columns in (50, 250):
            counts = []
            for width in (600, 1200, 1500, 2000, 3000, 6000, 10000):
                p = self.plot(["dense.bin", "--columns", str(columns), "--width", str(width)])
                counts.append(len({x for sub in self.series_paths(p) for x, _ in sub}))
            with self.subTest(columns=columns):
                self.assertEqual(counts, sorted(counts), counts)

    def test_narrow_pictures_keep_the_whole_legend_and_shorten_the_title(self):
        stamps = [0, 100000, 200000, -300000, -200000, -100000, 5000000, 5100000, 5200000]
        self.write("odd.bin", [stamp_block(s, count=27, overrun=1 if i == 7 else 0,
                                           data=[i * 10 + w for w in range(27)])
                               for i, s in enumerate(stamps)])
        # Also where the plot leaves the legend few rows: 200 pixels high.
        for columns, width, height in [(3, 200, 600), (3, 300, 600), (9, 200, 600), (9, 300, 600),
                                       (3, 200, 200), (3, 300, 200)]:
            with self.subTest(columns=columns, width=width, height=height):
                p = self.plot(["odd.bin", "--columns", str(columns), "--width", str(width),
                               "--height", str(height)])
                texts = p.texts()
                names = ["v%d" % c for c in range(columns)] if columns < 9 else \
                    ["v0, v8", "v1"] + ["v%d" % c for c in range(2, 8)]
                for label in names + ["1 gap", "1 overrun", "1 step back"]:
                    self.assertIn(label, texts)
                title = p.root.find(SVG + "title").text
                self.assertTrue(title.startswith("odd.bin \u2014 "), title)
                shown = texts[0]
                self.assertTrue(shown.endswith("\u2026") and title.startswith(shown[:-1]), shown)
                self.assertLessEqual(len(shown) * 9.8, width - 24)
                legend = ["".join(t.itertext())
                          for t in p.root.find(".//*[@id='legend']").iter(SVG + "text")]
                self.assertNotIn("\u2026", legend)
                # Nothing of the legend runs off the picture's sides.
                pixels = p.render()
                for y in range(28, int(p.top) - 10):
                    for x in (0, 1, 2, width - 3, width - 2, width - 1):
                        self.assertTrue(near(pixels[y][x], (255, 255, 255), 8), (x, y))


class InputTest(Scratch):
    """Standard input, the spool and a recording that changes under plot."""

    def test_the_spool_goes_to_tmpdir_and_a_seekable_input_is_read_in_place(self):
        if ARGS.runner:
            self.skipTest("TMPDIR and file size limits under Wine")
        blocks = [stamp_block(i * 20000, count=250, data=[(i * 7 + w) % 4096 for w in range(250)])
                  for i in range(3000)]
        self.write("rec.bin", blocks)
        self.write("tail.bin", blocks[40:])
        raw = b"".join(blocks)
        env = dict(os.environ, TMPDIR=os.path.join(self.folder, "missing"))
        # A pipe needs the spool: a TMPDIR that does not exist is named in the failure.
        status, _, err = run(self.folder, ["-", "-o", "x.svg"], raw, env=env)
        self.assertEqual(status, 1)
        self.assertEqual(err, "blocktool: cannot create a temporary file in %s: "
                         "No such file or directory\n" % env["TMPDIR"])
        os.mkdir(os.path.join(self.folder, "spool"))
        env["TMPDIR"] = os.path.join(self.folder, "spool")
        self.assertEqual(run(self.folder, ["-", "-o", "x.svg"], raw, env=env)[0], 0)
        self.assertEqual(os.listdir(env["TMPDIR"]), [])
        # A regular file on standard input needs none, however small the files may be; read
        # from where it stands, it gives the picture of the rest.
        self.plot(["tail.bin", "--title", "same"], "tail.svg")
        with open(os.path.join(self.folder, "tail.svg"), "rb") as f:
            expected = f.read()
        with open(os.path.join(self.folder, "rec.bin"), "rb") as f:
            f.seek(40 * 512)
            status, out, err = run(self.folder, ["-", "--title", "same", "-o", "-"], f,
                                   preexec=file_size_limit(len(expected) + 4096))
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, expected)

    def test_a_spool_failure_ends_an_endless_stream_at_once(self):
        if ARGS.runner or not sys.platform.startswith("linux"):
            self.skipTest("file size limits")
        proc = subprocess.Popen([ARGS.exe, "plot", "-", "-o", "x.svg"], cwd=self.folder,
                                stdin=subprocess.PIPE, stderr=subprocess.PIPE,
                                preexec_fn=file_size_limit(1 << 20))
        chunk = b"".join(stamp_block(i * 1000, count=3) for i in range(256))
        written = 0
        try:
            while written < 64 << 20:  # never closed: the stream does not end
                proc.stdin.write(chunk)
                written += len(chunk)
        except BrokenPipeError:
            pass
        status = proc.wait(timeout=30)
        err = proc.stderr.read().decode()
        proc.stderr.close()
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith("blocktool: cannot write a temporary file in "), err)
        self.assertLess(written, 64 << 20, "the input was read on after the spool failed")

    def test_a_recording_that_shrinks_between_the_passes_is_reported(self):
        if not ARGS.shrink:
            self.skipTest("needs the preload library that shrinks the input")
        blocks = [stamp_block(i * 1000, count=3, data=[i, 2, 3]) for i in range(1000)]
        self.write("keep.svg", [b"kept"])
        cases = [("rec.bin", None), ("-", "rec.bin")]
        for name, stdin_name in cases:
            with self.subTest(name):
                self.write("rec.bin", blocks)
                env = dict(os.environ, LD_PRELOAD=ARGS.shrink,
                           ASAN_OPTIONS="verify_asan_link_order=0")
                stdin = open(os.path.join(self.folder, stdin_name), "r+b") if stdin_name else None
                try:
                    status, _, err = run(self.folder, [name, "-o", "keep.svg"], stdin, env=env)
                finally:
                    if stdin:
                        stdin.close()
                display = "standard input" if name == "-" else name
                self.assertEqual((status, err),
                                 (1, "blocktool: %s changed while it was read\n" % display))
                with open(os.path.join(self.folder, "keep.svg"), "rb") as f:
                    self.assertEqual(f.read(), b"kept")


def start(args):
    global ARGS
    ARGS = args
    ARGS.runner = shlex.split(ARGS.runner)
    ARGS.exe, ARGS.gen = os.path.abspath(ARGS.exe), os.path.abspath(ARGS.gen)


if __name__ == "__main__":
    sys.exit(suite.main(
        suite.option("--exe", required=True, help="the blocktool program"),
        suite.option("--gen", required=True, help="the blockgen program"),
        suite.option("--rsvg", required=True, help="rsvg-convert"), suite.RUNNER,
        suite.option("--shrink", default="",
                     help="a preload library that halves the input at plot's second pass"),
        start=start, verbosity=2))
