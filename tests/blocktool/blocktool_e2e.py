#!/usr/bin/env python3
"""End-to-end tests of blocktool's info, blocks and csv subcommands.

Each case writes a small recording, runs the built program on it and compares the output and
the exit status with what this script derives on its own from the bytes it wrote.
"""
import csv
import datetime
import io
import json
import os
import re
import shlex
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Program, as_text  # noqa: E402
from recordings import decode_all, encode, ramp, recordings  # noqa: E402
import suite  # noqa: E402

ARGS = None
PROGRAM = None  # blocktool, with the runner in front
EPOCH_2000_US = 946684800 * 10**6
UNIX_EPOCH = datetime.datetime(1970, 1, 1)


def stamp64(block):
    return block[2] * 10**6 + block[3]


def utc(stamp):
    t = UNIX_EPOCH + datetime.timedelta(microseconds=stamp + EPOCH_2000_US)
    return t.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def unix(stamp):
    us = stamp + EPOCH_2000_US
    return "%s%d.%06d" % ("-" if us < 0 else "", abs(us) // 10**6, abs(us) % 10**6)


def expected_info(name, raw):
    blocks = decode_all(raw)
    stamps = [stamp64(b) for b in blocks]
    intervals = [(i, stamps[i] - stamps[i - 1]) for i in range(1, len(stamps))]
    median = sorted(v for _, v in intervals)[(len(intervals) - 1) // 2] if intervals else None
    gaps = [(i, v) for i, v in intervals if median and median > 0 and 2 * v > 3 * median]
    backwards = [(i, v) for i, v in intervals if v < 0]
    oversized = [i for i, b in enumerate(blocks) if b[0] > 250]
    overruns = [(i, b[1]) for i, b in enumerate(blocks) if b[1] > 0]
    counts = [b[0] for b in blocks]

    def listed(items):
        return {"blocks": len(items),
                "list": [{"block": i, "interval_us": v} for i, v in items[:100]]}

    return {
        "file": name,
        "bytes": len(raw),
        "blocks": len(blocks),
        "trailing_bytes": len(raw) % 512,
        "first_time": utc(stamps[0]) if blocks else None,
        "last_time": utc(stamps[-1]) if blocks else None,
        "span_us": stamps[-1] - stamps[0] if len(blocks) >= 2 else 0,
        "count": {"min": min(counts) if blocks else None, "max": max(counts) if blocks else None},
        "oversized": {"blocks": len(oversized), "first_block": oversized[0] if oversized else None},
        "overrun": {"blocks": len(overruns), "total": sum(o for _, o in overruns),
                    "max": max((o for _, o in overruns), default=0),
                    "first_block": overruns[0][0] if overruns else None},
        "interval_us": {"min": min(v for _, v in intervals), "median": median,
                        "max": max(v for _, v in intervals)} if intervals else None,
        "gaps": listed(gaps),
        "backwards": listed(backwards),
    }


def expected_blocks(raw, first=0, last=None, time=utc):
    blocks = decode_all(raw)
    rows = [["block", "seconds", "micros", "count", "overrun", "time", "interval_us"]]
    for i, b in enumerate(blocks):
        if i < first or (last is not None and i > last):
            continue
        interval = str(stamp64(b) - stamp64(blocks[i - 1])) if i > 0 else ""
        rows.append([str(i), str(b[2]), str(b[3]), str(b[0]), str(b[1]), time(stamp64(b)),
                     interval])
    return rows


def expected_csv(raw, columns=3, first=0, last=None, time=utc):
    rows = [["block", "time", "index"] + ["v%d" % c for c in range(columns)]]
    for i, b in enumerate(decode_all(raw)):
        if i < first or (last is not None and i > last):
            continue
        words = b[4][:min(b[0], 250)]
        for group, start in enumerate(range(0, len(words), columns)):
            values = [str(w) for w in words[start:start + columns]]
            rows.append([str(i), time(stamp64(b)), str(group)] + values +
                        [""] * (columns - len(values)))
    return rows


def rows_of(stdout):
    """CSV records as lists of fields; every record must end in CR LF (RFC 4180)."""
    text = stdout.decode("ascii")
    assert text.endswith("\r\n"), "output does not end in CR LF: %r" % text[-20:]
    records = text[:-2].split("\r\n")
    assert not any("\n" in r or "\r" in r for r in records), "a bare line feed in the CSV"
    return [r.split(",") for r in records]


# Each subcommand as help lists it, in its order: the usage after the name, the positionals
# and the options but -h,--help, each as shown with its value's name.
RANGE = ["--first N", "--last N", "--time MODE"]
HELP = {
    "info": ("[OPTIONS] [FILE...]", ["FILE"], ["--json", "--check", "--time MODE", "--jobs N"]),
    "blocks": ("[OPTIONS] [FILE]", ["FILE"], RANGE),
    "csv": ("[OPTIONS] [FILE]", ["FILE"], ["--columns N"] + RANGE + ["--raw"]),
    "stats": ("[OPTIONS] [FILE]", ["FILE"], ["--columns N", "--first N", "--last N", "--json"]),
    "spectrum": ("[OPTIONS] [FILE]", ["FILE"],
                 ["--column S", "--columns N", "--size N", "--first N", "--last N"]),
    "find": ("[OPTIONS] [FILE]", ["FILE"],
             ["--column S", "--columns N", "--above X", "--below X", "--first N", "--last N",
              "--limit K"]),
    "histogram": ("[OPTIONS] [FILE]", ["FILE"],
                  ["--column S", "--columns N", "--bins N", "--range LO..HI", "--first N",
                   "--last N"]),
    "xy": ("[OPTIONS] [FILE]", ["FILE"],
           ["--x S", "--y S", "--columns N", "-o,--output OUT.svg", "--first N", "--last N",
            "--width W", "--height H"]),
    "plot": ("[OPTIONS] [FILE]", ["FILE"],
             ["-o,--output OUT.svg", "--columns N", "--first N", "--last N", "--width PX",
              "--height PX", "--title TEXT"]),
    "view": ("[OPTIONS] [FILE...]", ["FILE"],
             ["--columns N", "--follow", "--port N", "--bind ADDR", "--no-open"]),
    "capture": ("[OPTIONS] PORT", ["PORT"],
                ["-o,--output FILE", "--seconds N", "--bytes N", "--pulse-dtr MS", "--force",
                 "--view"]),
    "ports": ("[OPTIONS]", [], ["--json"]),
    "describe": ("[OPTIONS] [FILE]", ["FILE"], ["--init", "--columns N", "--force"]),
    "notes": ("[OPTIONS] FILE", ["FILE"], ["--json", "--columns N"]),
    "note": ("[OPTIONS] FILE [TEXT]", ["FILE", "TEXT"],
             ["--at PLACE", "--time T", "--to PLACE", "--tag T", "--edit ID", "--remove ID",
              "--columns N"]),
}


def help_entries(text):
    """Help's sections ("Options:" and the like), each a dict of its entries in their order,
    from an entry's name (with its value's name) to its description, lines joined."""
    sections, entries, current = {}, None, None
    for line in text.splitlines():
        section = re.match(r"([A-Z][a-z]+):$", line)
        entry = re.match(r"  (\S+(?: \S+)?)(?:  +|$)", line)
        if section:
            entries = sections[section.group(1)] = {}
            current = None
        elif entries is not None and entry:
            current = entry.group(1)
            entries[current] = line[len(entry.group(0)):].strip()
        elif entries is not None and current and line.startswith("   "):
            entries[current] += " " + line.strip()
        else:
            entries = current = None
    return sections


class Tool:
    def __init__(self, folder):
        self.folder = folder

    def run(self, *args, stdin=None, tz="UTC0", shell_suffix=None):
        return PROGRAM.run(*args, cwd=self.folder, env=dict(os.environ, TZ=tz), stdin=stdin,
                           shell_suffix=shell_suffix)

    def write(self, name, raw):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(raw)
        return name


class Recordings(unittest.TestCase):
    """Every subcommand on every recording of the table, against derived output."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.tool = Tool(self.scratch.name)

    def tearDown(self):
        self.scratch.cleanup()

    def test_info_json(self):
        for label, raw in recordings().items():
            with self.subTest(label):
                name = self.tool.write("rec.bin", raw)
                proc = self.tool.run("info", name, "--json")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(json.loads(proc.stdout), expected_info(name, raw))

    @unittest.skipIf(os.name != "posix", "needs byte file names")
    def test_names_that_are_not_utf8(self):
        if ARGS.runner:
            self.skipTest("a Windows program takes no byte file names")
        # Each malformed sequence becomes U+FFFD (one for each maximal subpart): the JSON stays
        # valid, the text report keeps the name as given, and a 1,200-byte name stays whole.
        raw = encode(3, 0, 1, 0, ramp(3)) * 2
        cases = [
            (b"lead\xf5\x80\x80.bin", "lead\ufffd\ufffd\ufffd.bin"),
            (b"c0\xc0\xaf.bin", "c0\ufffd\ufffd.bin"),
            (b"surrogate\xed\xa0\x80.bin", "surrogate\ufffd\ufffd\ufffd.bin"),
            (b"overlong\xe0\x80\xaf.bin", "overlong\ufffd\ufffd\ufffd.bin"),
            (b"cut\xe2\x82.bin", "cut\ufffd.bin"),
            (b"ok\xc3\xa9.bin", "ok\u00e9.bin"),
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                with open(os.path.join(os.fsencode(self.scratch.name), name), "wb") as f:
                    f.write(raw)
                proc = self.tool.run("info", os.fsdecode(name), "--json")
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(json.loads(proc.stdout.decode("utf-8"))["file"], shown)
                text = self.tool.run("info", os.fsdecode(name))
                self.assertEqual(text.stdout.splitlines()[0], b"file        " + name)
        folder = os.path.join(self.scratch.name, *["d" * 200] * 5)
        os.makedirs(folder)
        long_name = os.path.join(folder, "r.bin")
        with open(long_name, "wb") as f:
            f.write(raw)
        proc = self.tool.run("info", long_name)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout.splitlines()[:2],
                         [b"file        " + os.fsencode(long_name),
                          b"size        1024 bytes: 2 blocks, 0 trailing bytes"])

    def test_info_check_status_and_text(self):
        for label, raw in recordings().items():
            with self.subTest(label):
                name = self.tool.write("rec.bin", raw)
                info = expected_info(name, raw)
                want = [problem for problem, present in [
                    ("trailing bytes", info["trailing_bytes"] > 0),
                    ("oversized", info["oversized"]["blocks"] > 0),
                    ("overrun", info["overrun"]["blocks"] > 0),
                    ("gaps", info["gaps"]["blocks"] > 0),
                    ("backwards", info["backwards"]["blocks"] > 0)] if present]
                proc = self.tool.run("info", name, "--check")
                text = proc.stdout.decode()
                self.assertEqual(proc.returncode, 3 if want else 0, text)
                verdict = [line for line in text.splitlines() if line.startswith("check")]
                self.assertEqual(len(verdict), 1, text)
                if want:
                    self.assertEqual(verdict[0].split(":", 1)[1].strip(), ", ".join(want))
                else:
                    self.assertEqual(verdict[0].split()[-1], "whole")
                # The same recording without --check is not an error.
                self.assertEqual(self.tool.run("info", name).returncode, 0)

    def test_blocks(self):
        for label, raw in recordings().items():
            with self.subTest(label):
                name = self.tool.write("rec.bin", raw)
                proc = self.tool.run("blocks", name)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(rows_of(proc.stdout), expected_blocks(raw))

    def test_csv_columns(self):
        for label, raw in recordings().items():
            for columns in (1, 3, 7, 250):
                with self.subTest(label, columns=columns):
                    name = self.tool.write("rec.bin", raw)
                    proc = self.tool.run("csv", name, "--columns", columns)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    self.assertEqual(rows_of(proc.stdout), expected_csv(raw, columns))

    def test_ranges_and_time_forms(self):
        raw = recordings()["negative and wrapping stamps"]
        name = self.tool.write("rec.bin", raw)
        for first, last in [(0, 0), (1, 3), (2, None), (5, 5), (6, None), (0, 100)]:
            with self.subTest(first=first, last=last):
                args = ["--first", first] + (["--last", last] if last is not None else [])
                proc = self.tool.run("blocks", name, *args)
                self.assertEqual(rows_of(proc.stdout), expected_blocks(raw, first, last))
                proc = self.tool.run("csv", name, "--columns", 1, *args)
                self.assertEqual(rows_of(proc.stdout), expected_csv(raw, 1, first, last))
        # Leading zeros are decimal, not octal.
        raw12 = recordings()["steady"] * 2
        name12 = self.tool.write("twelve.bin", raw12)
        proc = self.tool.run("blocks", name12, "--first", "010", "--last", "0011")
        self.assertEqual(rows_of(proc.stdout), expected_blocks(raw12, 10, 11))
        proc = self.tool.run("csv", name12, "--columns", "010", "--last", "00")
        self.assertEqual(rows_of(proc.stdout), expected_csv(raw12, 10, 0, 0))
        proc = self.tool.run("blocks", name, "--time", "unix")
        self.assertEqual(rows_of(proc.stdout), expected_blocks(raw, time=unix))
        self.assertEqual(rows_of(proc.stdout)[2][5], "946684798.500000")

    def test_local_time(self):
        base = 852076800  # 2027-01-01 UTC, and half a year on in daylight saving time
        raw = encode(1, 0, base, 250000, [1]) + encode(1, 0, base + 181 * 86400, 0, [1])
        name = self.tool.write("rec.bin", raw)
        for tz, want in [("UTC0", ["2027-01-01T00:00:00.250000+00:00",
                                   "2027-07-01T00:00:00.000000+00:00"]),
                         (ARGS.dst_zone, ["2026-12-31T19:00:00.250000-05:00",
                                          "2027-06-30T20:00:00.000000-04:00"])]:
            with self.subTest(tz=tz):
                proc = self.tool.run("blocks", name, "--time", "local", tz=tz)
                self.assertEqual([r[5] for r in rows_of(proc.stdout)[1:]], want)

    def test_default_file_and_standard_input(self):
        raw = recordings()["gap"] + b"\x07" * 7
        self.tool.write("analog08.bin", raw)
        for sub, extra in [("blocks", []), ("csv", ["--columns", 4]), ("info", ["--json"])]:
            with self.subTest(sub):
                from_file = self.tool.run(sub, *extra)
                piped = self.tool.run(sub, "-", *extra, stdin=raw)
                self.assertEqual(from_file.returncode, 0, from_file.stderr)
                self.assertEqual(piped.returncode, 0, piped.stderr)
                if sub == "info":
                    got, want = json.loads(piped.stdout), json.loads(from_file.stdout)
                    self.assertEqual(got.pop("file"), "-")
                    want.pop("file")
                    self.assertEqual(got, want)
                else:
                    self.assertEqual(piped.stdout, from_file.stdout)

    def test_csv_loads_with_python_csv(self):
        raw = b"".join(encode(250, 0, 852076800, i * 1000, ramp(250, i)) for i in range(40))
        name = self.tool.write("rec.bin", raw)
        proc = self.tool.run("csv", name, "--columns", 5)
        table = list(csv.reader(io.StringIO(proc.stdout.decode("ascii"), newline="")))
        self.assertEqual(table[0], ["block", "time", "index", "v0", "v1", "v2", "v3", "v4"])
        self.assertEqual(len(table), 1 + 40 * 50)
        self.assertTrue(all(len(row) == 8 for row in table))
        self.assertEqual(int(table[-1][7]), (39 + 249) % 65536)


def verdict(info):
    """What `info --check` says of a recording: "whole" or "not whole: " and what is missing."""
    missing = [problem for problem, present in [
        ("trailing bytes", info["trailing_bytes"] > 0),
        ("oversized", info["oversized"]["blocks"] > 0),
        ("overrun", info["overrun"]["blocks"] > 0),
        ("gaps", info["gaps"]["blocks"] > 0),
        ("backwards", info["backwards"]["blocks"] > 0)] if present]
    return "not whole: " + ", ".join(missing) if missing else "whole"


def expected_line(name, raw, time=utc, check=False):
    """The fields of a line of `info FILE FILE...`, as split at runs of spaces."""
    info = expected_info(name, raw)
    stamps = [stamp64(b) for b in decode_all(raw)]
    fields = [name, str(info["blocks"]), time(stamps[0]) if stamps else "-",
              time(stamps[-1]) if stamps else "-", str(info["gaps"]["blocks"]),
              str(info["overrun"]["blocks"]), str(info["backwards"]["blocks"])]
    return fields + ([verdict(info)] if check else [])


def table_of(stdout, check=False):
    """The header and the lines of `info FILE FILE...` split into fields; with `check` the
    verdict, which has spaces of its own, is the last field."""
    lines = as_text(stdout).splitlines()
    return [lines[0].split()] + [line.split(None, 7) if check else line.split()
                                 for line in lines[1:]]


HEADER = ["file", "blocks", "first_time", "last_time", "gaps", "overruns", "backwards"]


class ManyFiles(unittest.TestCase):
    """`info` over several recordings: a line or a JSON object each, in argument order."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.tool = Tool(self.scratch.name)
        # Names unlike the table's labels and in no sorted order, so the order is the arguments'.
        self.files, self.named = {}, {}
        for n, (label, raw) in enumerate(recordings().items()):
            self.named[label] = self.tool.write("z%02d-%d.bin" % (97 - 7 * n, n), raw)
            self.files[self.named[label]] = raw

    def tearDown(self):
        self.scratch.cleanup()

    def test_json_array_holds_each_files_object(self):
        names = list(self.files)
        raw_in = recordings()["gap"]
        args = names[:3] + ["-"] + names[3:]
        singles = []
        for name in args:
            one = self.tool.run("info", "--json", name, stdin=raw_in if name == "-" else None)
            self.assertEqual(one.returncode, 0, one.stderr)
            singles.append(json.loads(one.stdout))
        self.assertEqual(singles[3], expected_info("-", raw_in))
        for jobs in ([], ["--jobs", 1], ["--jobs", 3]):
            with self.subTest(jobs=jobs):
                proc = self.tool.run("info", "--json", *args, *jobs, stdin=raw_in)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(json.loads(proc.stdout), singles)
                self.assertTrue(as_text(proc.stdout).endswith("\n]\n"))

    def test_table_lines(self):
        names = list(self.files)
        for time, form, tz in [(utc, [], "UTC0"), (utc, ["--time", "utc"], "UTC0"),
                               (unix, ["--time", "unix"], "UTC0"),
                               (unix, ["--time", "unix"], "EST5EDT"),
                               (lambda s: utc(s)[:-1] + "+00:00", ["--time", "local"], "UTC0")]:
            for check in (False, True):
                with self.subTest(form=form, tz=tz, check=check):
                    args = ["info", *names, *form] + (["--check"] if check else [])
                    proc = self.tool.run(*args, tz=tz)
                    anything_missing = any(verdict(expected_info(n, r)) != "whole"
                                           for n, r in self.files.items())
                    self.assertEqual(proc.returncode, 3 if check and anything_missing else 0,
                                     proc.stderr)
                    rows = table_of(proc.stdout, check)
                    self.assertEqual(rows[0], HEADER + (["check"] if check else []))
                    self.assertEqual(rows[1:], [expected_line(n, self.files[n], time, check)
                                                for n in names])

    def test_local_time_of_the_table(self):
        raw = encode(1, 0, 852076800, 250000, [1]) + encode(1, 0, 852076800 + 181 * 86400, 0, [1])
        self.tool.write("dst.bin", raw)
        proc = self.tool.run("info", "dst.bin", "dst.bin", "--time", "local", tz=ARGS.dst_zone)
        self.assertEqual(table_of(proc.stdout)[1][2:4], ["2026-12-31T19:00:00.250000-05:00",
                                                         "2027-06-30T20:00:00.000000-04:00"])

    def test_columns_line_up(self):
        # Names first, left-aligned, as wide as the longest; the times left-aligned under their
        # headings, the counts right-aligned; lines of recordings alike as long as the header.
        steady = recordings()["steady"]
        names = [self.tool.write(n, steady) for n in ("a.bin", "a-much-longer-name.bin")]
        for form in ([], ["--time", "unix"], ["--time", "local"]):
            with self.subTest(form=form):
                lines = as_text(self.tool.run("info", *names, *form).stdout).splitlines()
                header = lines[0]
                for line in lines[1:]:
                    self.assertEqual(len(line), len(header), lines)
                    for m in re.finditer(r"\S+", header):
                        left = m.group() in ("file", "first_time", "last_time")
                        at = m.start() if left else m.end() - 1
                        beside = m.start() - 1 if left else m.end()
                        self.assertNotEqual(line[at], " ", (m.group(), lines))
                        if 0 <= beside < len(line):
                            self.assertEqual(line[beside], " ", (m.group(), lines))

    def test_many_in_argument_order(self):
        # More files than threads: each line is its file's, in the order given.
        names = []
        for n in range(240):
            blocks = b"".join(encode(1, 0, 852076800 + n, i * 1000, [n]) for i in range(n % 7))
            names.append(self.tool.write("many%03d.bin" % ((n * 131) % 240), blocks))
            self.files[names[-1]] = blocks
        for jobs in (["--jobs", 1], ["--jobs", 5], []):
            with self.subTest(jobs=jobs):
                proc = self.tool.run("info", *names, *jobs)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(table_of(proc.stdout)[1:],
                                 [expected_line(n, self.files[n]) for n in names])

    def test_failures_and_status(self):
        names = list(self.files)
        whole = [n for n in names if verdict(expected_info(n, self.files[n])) == "whole"]
        broken = [n for n in names if n not in whole]
        os.mkdir(os.path.join(self.scratch.name, "folder.bin"))
        # (arguments, status, names with an error line, names with a line of their own)
        cases = [
            (whole[:2] + ["missing.bin"], 1, ["missing.bin"], whole[:2]),
            (["missing.bin"] + whole[:2] + ["folder.bin"], 1, ["missing.bin", "folder.bin"],
             whole[:2]),
            (["missing.bin", "gone.bin"], 1, ["missing.bin", "gone.bin"], []),
            (whole[:2] + ["--check"], 0, [], whole[:2]),
            (whole[:1] + broken[:1] + ["--check"], 3, [], whole[:1] + broken[:1]),
            (broken[:2], 0, [], broken[:2]),
            (broken[:1] + ["missing.bin"] + ["--check"], 1, ["missing.bin"], broken[:1]),
        ]
        for args, status, failed, shown in cases:
            for json_form in (False, True):
                with self.subTest(args=args, json=json_form):
                    proc = self.tool.run("info", *args, *(["--json"] if json_form else []))
                    err = as_text(proc.stderr).splitlines()
                    self.assertEqual(proc.returncode, status, err)
                    self.assertEqual(len(err), len(failed), err)
                    for line, name in zip(err, failed):
                        self.assertTrue(line.startswith("blocktool: cannot open %s: " % name),
                                        line)
                    if json_form:
                        got = [o["file"] for o in json.loads(proc.stdout)]
                    else:
                        got = [r[0] for r in table_of(proc.stdout)[1:]]
                    self.assertEqual(got, shown)

    def test_error_lines_come_in_their_place(self):
        # Standard output and standard error into one pipe: each error line between the lines
        # of the files before and after it.
        names = list(self.files)[:2]
        proc = self.tool.run("info", names[0], "missing.bin", names[1], "--jobs", 3,
                             shell_suffix="2>&1")
        lines = as_text(proc.stdout).splitlines()
        self.assertEqual([line.split()[0] for line in lines],
                         ["file", names[0], "blocktool:", names[1]], lines)
        self.assertIn("missing.bin", lines[2])

    def test_usage_errors(self):
        name = list(self.files)[0]
        for args, phrase in [
            (["-", name, "-"], "standard input (-) can be read once only"),
            (["-", "-"], "standard input (-) can be read once only"),
            ([name, name, "--json", "--time", "utc"], "--time"),
            ([name, "--json", "--time", "unix"], "--time"),
            ([name, name, "--jobs", "0"], "--jobs"),
            ([name, name, "--jobs", "257"], "--jobs"),
        ]:
            with self.subTest(args=args):
                proc = self.tool.run("info", *args, stdin=b"")
                self.assertEqual((proc.returncode, proc.stdout), (2, b""), proc.stderr)
                err = as_text(proc.stderr)
                self.assertIn(phrase, err)
                self.assertIn("usage: blocktool info [FILE...]", err)

    def test_one_file_time_form(self):
        # One FILE keeps its report; --time shapes its `time` line only.
        name = self.named["gap"]
        raw = self.files[name]
        plain = as_text(self.tool.run("info", name).stdout).splitlines()
        for form, time in (("unix", unix), ("utc", utc)):
            with self.subTest(form=form):
                lines = as_text(self.tool.run("info", name, "--time", form).stdout).splitlines()
                stamps = [stamp64(b) for b in decode_all(raw)]
                want = [line if not line.startswith("time ") else
                        "time        %s to %s, span %s" % (time(stamps[0]), time(stamps[-1]),
                                                          line.split("span ")[1])
                        for line in plain]
                self.assertEqual(lines, want)


class BadInput(unittest.TestCase):
    """Errors: the status, and one line on standard error that says what failed."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.tool = Tool(self.scratch.name)
        self.tool.write("rec.bin", recordings()["steady"])
        os.mkdir(os.path.join(self.scratch.name, "folder"))

    def tearDown(self):
        self.scratch.cleanup()

    def check(self, args, status, *phrases):
        proc = self.tool.run(*args)
        err = proc.stderr.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, status, (args, err))
        self.assertEqual(proc.stdout if status == 2 else proc.stdout[:0], proc.stdout[:0])
        for phrase in phrases:
            self.assertIn(phrase, err)
        return err

    def test_usage_errors(self):
        cases = [
            (["csv", "rec.bin", "--columns", "0"], "--columns"),
            (["csv", "rec.bin", "--columns", "251"], "--columns"),
            (["csv", "rec.bin", "--first", "5", "--last", "2"], "--first 5"),
            (["blocks", "rec.bin", "--first", "-1"], "--first"),
            (["blocks", "rec.bin", "--first", "18446744073709551616"], "18446744073709551616"),
            (["csv", "rec.bin", "--last", "99999999999999999999999"], "99999999999999999999999"),
            (["csv", "rec.bin", "--first", "0018446744073709551616"], "0018446744073709551616"),
            (["capture", "port", "--bytes", "18446744073709551616"], "18446744073709551616"),
            (["capture", "port", "--bytes", "0"], "--bytes"),
            (["blocks", "rec.bin", "--time", "gmt"], "--time"),
            (["frobnicate"], "'frobnicate' is not a blocktool subcommand"),
            ([], "subcommand"),
            (["info", "rec.bin", "--bogus"], "--bogus"),
        ]
        for args, phrase in cases:
            with self.subTest(args=args):
                err = self.check(args, 2, phrase, "usage: blocktool")
                self.assertTrue(err.startswith("blocktool: "), err)

    def test_input_failures(self):
        for sub in ("info", "blocks", "csv"):
            with self.subTest(sub):
                self.check([sub, "missing.bin"], 1, "missing.bin")
                self.check([sub, "folder"], 1, "folder")
                self.check([sub], 1, "analog08.bin")  # the default file is absent here

    @unittest.skipIf(os.name != "posix" or sys.platform == "win32", "needs /dev/full")
    def test_full_output(self):
        for args in (["info"], ["info", "--json"], ["blocks"], ["csv"]):
            for files in (["rec.bin"], ["rec.bin", "rec.bin"]):
                if args[0] != "info" and len(files) > 1:
                    continue
                with self.subTest(args=args, files=files):
                    proc = self.tool.run(*args, *files, shell_suffix=">/dev/full")
                    self.assertEqual(proc.returncode, 1)
                    self.assertIn(b"No space left on device", proc.stderr)

    def test_closed_pipe_ends_quietly(self):
        raw = b"".join(encode(250, 0, 852076800, i, ramp(250)) for i in range(2000))
        self.tool.write("big.bin", raw)
        proc = self.tool.run("csv", "big.bin", shell_suffix="| head -n 3")
        self.assertEqual(proc.stdout.count(b"\n"), 3)
        self.assertEqual(proc.stderr, b"")

    def help_of(self, *args):
        """Help's text and its entries by section, each as shown with its value's name."""
        proc = self.tool.run(*args, "--help")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""), args)
        text = as_text(proc.stdout)
        return text, help_entries(text)

    def test_help_and_version(self):
        proc = self.tool.run("--version")
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        out = as_text(proc.stdout)
        self.assertRegex(out, r"\Ablocktool [0-9]+\.[0-9]+\.[0-9]+\n\Z")
        self.assertEqual(out, "blocktool %s\n" % ARGS.version)

        text, top = self.help_of()
        lines = text.splitlines()
        self.assertEqual(lines[1], "Usage: blocktool [OPTIONS] SUBCOMMAND")
        self.assertEqual(list(top), ["Options", "Subcommands"])
        self.assertEqual(list(top["Options"]), ["-h,--help", "--version"])
        self.assertEqual(list(top["Subcommands"]), list(HELP))
        self.assertIn("Run 'blocktool SUBCOMMAND --help' for the options of one subcommand.",
                      lines)
        viewer = not top["Subcommands"]["view"].startswith("not in this build")
        for sub, (usage, positionals, options) in HELP.items():
            with self.subTest(sub=sub):
                if sub == "view" and not viewer:
                    # NoViewerTest checks what a build without the viewer says instead.
                    self.assertEqual(self.tool.run(sub, "--help").returncode, 2)
                    continue
                text, entries = self.help_of(sub)
                lines = text.splitlines()
                # The first line is what the top-level list says of the subcommand.
                self.assertEqual(lines[0], top["Subcommands"][sub])
                self.assertEqual(lines[1], "Usage: blocktool %s %s" % (sub, usage))
                want = {"Positionals": positionals} if positionals else {}
                want["Options"] = ["-h,--help"] + options
                self.assertEqual({k: list(v) for k, v in entries.items()}, want)
                for entry in entries.values():
                    for name, description in entry.items():
                        self.assertTrue(description, name)


@unittest.skipUnless(os.environ.get("BLOCKTOOL_WITHOUT_VIEW"), "a blocktool without its viewer")
class NoViewerTest(unittest.TestCase):
    """A blocktool built without its viewer says so for view, its help and capture --view."""

    def test_view_says_it_is_not_built(self):
        with tempfile.TemporaryDirectory() as scratch:
            tool = Tool(scratch)
            tool.write("rec.bin", recordings()["steady"])
            cases = [
                (["view"], "this blocktool was built without its viewer"),
                (["view", "--help"], "this blocktool was built without its viewer"),
                (["view", "rec.bin", "--follow", "--no-open"], "built without its viewer"),
                (["capture", "port", "--view"], "--view: this blocktool was built without"),
            ]
            for args, phrase in cases:
                with self.subTest(args=args):
                    proc = tool.run(*args)
                    err = proc.stderr.decode("utf-8", "replace")
                    self.assertEqual(proc.returncode, 2, (args, err))
                    self.assertEqual(proc.stdout, b"")
                    self.assertTrue(err.startswith("blocktool: "), err)
                    for want in (phrase, "cpp-httplib and uPlot", "usage: blocktool"):
                        self.assertIn(want, err)


class HelpTest(unittest.TestCase):
    """Help fits 80 columns, shows no type names, and the man page names every option."""

    MAN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "man", "blocktool.1")
    SUBCOMMANDS = ("info", "blocks", "csv", "stats", "spectrum", "find", "histogram", "xy",
                   "plot", "capture", "ports")

    def help_of(self, *args):
        proc = Tool(tempfile.gettempdir()).run(*args, "--help")
        self.assertEqual(proc.returncode, 0, args)
        return as_text(proc.stdout)

    def test_help_lines(self):
        for sub in ("",) + self.SUBCOMMANDS:
            text = self.help_of(*([sub] if sub else []))
            with self.subTest(sub=sub):
                for line in text.splitlines():
                    self.assertLessEqual(len(line), 80, line)
                for noise in ("UINT", "TEXT:", "ENUM", "=analog08.bin", " in [", "REQUIRED"):
                    self.assertNotIn(noise, text)
                if sub:
                    self.assertNotIn("Run 'blocktool SUBCOMMAND --help'", text)

    def test_man_page_names_every_option(self):
        with open(self.MAN, encoding="utf-8") as f:
            man = f.read()
        named = set(re.findall(r"Fl (-?[A-Za-z][\w-]*)", man))
        for sub in ("",) + self.SUBCOMMANDS:
            text = self.help_of(*([sub] if sub else []))
            options = re.findall(r"^  (-[^ ]+)", text, re.M)
            self.assertTrue(options, sub)
            for names in options:
                for name in names.split(","):
                    with self.subTest(sub=sub, option=name):
                        self.assertIn(name[1:], named)
            if sub:
                self.assertIn("Cm " + sub, man)


def start(args):
    global ARGS, PROGRAM
    ARGS = args
    ARGS.runner = shlex.split(ARGS.runner)
    ARGS.exe = os.path.abspath(ARGS.exe)
    PROGRAM = Program(ARGS.exe, ARGS.runner)


if __name__ == "__main__":
    sys.exit(suite.main(suite.EXE, suite.option("--version", required=True), suite.RUNNER,
                        suite.option("--dst-zone", default="America/New_York"), start=start))
