#!/usr/bin/env python3
"""blocktool's documents against its own command line, subcommand by subcommand.

Every subcommand that `blocktool --help` lists (view included) has its synopsis (the usage line
of a usage error) made of exactly the options its `--help` lists, in the same order, each with
the same value name; the SYNOPSIS of man/blocktool.1 and the synopses of docs/blocktool.md,
docs/plot.md and docs/view.md say the same, and each option of `--help` has an entry of its own
in the man page. A value given in a document as a list of choices (`utc|local|unix`) stands for
the value name when the option's help names each choice.

    synopsis_test.py --exe path/to/blocktool --source-dir path/to/the/sources [--runner wine]
"""
import os
import re
import shlex
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import suite  # noqa: E402

ARGS = None


def run(*args):
    r = subprocess.run([*shlex.split(ARGS.runner), ARGS.exe, *args], capture_output=True,
                       timeout=60)
    return r.returncode, r.stdout.decode().replace("\r\n", "\n"), r.stderr.decode().replace(
        "\r\n", "\n")


def subcommands():
    status, out, _ = run("--help")
    assert status == 0, out
    names = []
    listing = False
    for line in out.splitlines():
        if line == "Subcommands:":
            listing = True
        elif listing and re.match(r"^  [a-z]", line):
            names.append(line.split()[0])
        elif listing and not line.startswith(" "):
            listing = False
    return names


def help_options(sub):
    """[(word, value name or None, description)] of `blocktool SUB --help`, in its order."""
    status, out, _ = run(sub, "--help")
    assert status == 0, (sub, out)
    entries = []
    for line in out.splitlines():
        m = re.match(r"^  (\S+)(?: (\S+))?(?: {2,}(.*))?$", line)
        if m:
            entries.append([m.group(1), m.group(2), m.group(3) or ""])
        elif entries and re.match(r"^ {26}\S", line):
            entries[-1][2] += " " + line.strip()
    return [tuple(e) for e in entries if e[0] != "-h,--help"]


def usage_synopsis(sub):
    status, _, err = run(sub, "--no-such-option")
    assert status == 2, (sub, err)
    lines = [line for line in err.splitlines() if line.startswith("usage: ")]
    assert len(lines) == 1, (sub, err)
    return lines[0][len("usage: "):]


def words(synopsis):
    """The bracketed and bare words of a synopsis: ['[FILE]', '-o OUT.svg', ...]."""
    out = []
    for m in re.finditer(r"\[([^\]]*)\]|(-\S+(?: [A-Z][A-Za-z.]*)?|\S+)", synopsis):
        out.append("[" + m.group(1) + "]" if m.group(1) is not None else m.group(2))
    return out


def man_synopses(page):
    """{subcommand: synopsis text} from the SYNOPSIS section of an mdoc page."""
    section = page.split(".Sh SYNOPSIS\n", 1)[1].split("\n.Sh ", 1)[0]
    out = {}
    for entry in section.split(".Nm\n")[1:]:
        lines = entry.strip().splitlines()
        if not lines[0].startswith(".Cm "):
            continue
        text = ["blocktool", lines[0][len(".Cm "):]]
        for line in lines[1:]:
            parts = line.split()
            optional = parts[0] == ".Op"
            if optional:
                parts = parts[1:]
            word = []
            macro = None
            for p in parts:
                if p in (".Fl", "Fl", ".Ar", "Ar", "Cm"):
                    macro = p.lstrip(".")
                elif macro == "Fl":
                    word.append("-" + p)
                elif macro == "Ar" and p == "..." and word:
                    word[-1] += p  # "Ar file ..." is the usage's FILE...
                elif macro == "Ar":
                    word.append(p.upper())
                elif macro == "Cm" and p != "|":
                    word.append(p)
            if macro == "Cm":
                word = [word[0], "|".join(word[1:])]
            text.append(("[%s]" if optional else "%s") % " ".join(word))
        out[lines[0][len(".Cm "):]] = " ".join(text)
    return out


def doc_synopses(text):
    """{subcommand: synopsis} from the text blocks of a document, continuations joined."""
    block = "\n".join(part.split("```", 1)[0] for part in text.split("```text\n")[1:])
    out = {}
    current = None
    for line in block.splitlines():
        m = re.match(r"^blocktool ([a-z]+) +(.*)$", line)
        # "[the other capture options]" is a remark, not a synopsis.
        if m and "[" in line and not re.search(r"\[[a-z]", line):
            current = m.group(1)
            out[current] = "blocktool %s %s" % (current, " ".join(m.group(2).split()))
        elif current and line.startswith(" "):
            out[current] += " " + " ".join(line.split())
        else:
            current = None
    return out


class SynopsisTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.subs = subcommands()
        cls.help = {s: help_options(s) for s in cls.subs}
        cls.usage = {s: usage_synopsis(s) for s in cls.subs}
        with open(os.path.join(ARGS.source_dir, "man", "blocktool.1")) as f:
            cls.page = f.read()

    def same_words(self, documented, sub, where):
        """`documented` says what the generated synopsis says; choices stand for a value."""
        got, want = words(documented), words(self.usage[sub])
        self.assertEqual(len(got), len(want), (where, documented, self.usage[sub]))
        for g, w in zip(got, want):
            if g.lower() == w.lower():
                continue
            # "--time utc|local|unix" for "--time MODE": the help names every choice.
            g_name, _, g_value = g.strip("[]").partition(" ")
            w_name, _, w_value = w.strip("[]").partition(" ")
            self.assertEqual((g[0], g_name), (w[0], w_name), (where, documented))
            self.assertIn("|", g_value, (where, g, w))
            desc = next(d for word, _, d in self.help[sub] if w_name in word.split(","))
            for choice in g_value.split("|"):
                self.assertIn(choice, desc, (where, g))

    def test_the_view_is_there(self):
        self.assertEqual(self.subs, ["info", "blocks", "csv", "stats", "spectrum", "find",
                                     "histogram", "xy", "plot", "view", "capture", "ports",
                                     "describe", "notes", "note"])

    def test_usage_is_the_help(self):
        # The usage line holds each option of --help once, in its order, with its value name;
        # and the positionals, in their order (help lists them first).
        for sub in self.subs:
            with self.subTest(sub=sub):
                helped = [w.split(",")[0] + (" " + v if v else "") for w, v, _ in self.help[sub]]
                # A positional of many values is NAME... in the usage, NAME in --help.
                used = [w.strip("[]").removesuffix("...") for w in words(self.usage[sub])[2:]]
                for kind in (lambda w: w.startswith("-"), lambda w: not w.startswith("-")):
                    self.assertEqual([w for w in used if kind(w)],
                                     [w for w in helped if kind(w)], self.usage[sub])
                self.assertEqual(words(self.usage[sub])[:2], ["blocktool", sub])

    def test_man_synopsis(self):
        synopses = man_synopses(self.page)
        self.assertEqual(sorted(synopses), sorted(self.subs))
        for sub in self.subs:
            with self.subTest(sub=sub):
                self.same_words(synopses[sub], sub, "man/blocktool.1")

    def test_man_describes_every_option(self):
        items = [line for line in self.page.splitlines() if line.startswith(".It ")]
        for sub in self.subs:
            for word, value, _ in self.help[sub]:
                if not word.startswith("-"):
                    continue
                name = word.split(",")[-1]
                with self.subTest(sub=sub, option=name):
                    wanted = "Fl " + name[1:] + (" Ar " + value.lower() if value else "")
                    found = [i for i in items if re.search(re.escape(wanted) + r"( |,|$)", i)
                             or (value and ("Fl " + name[1:] + " Cm ") in i)]
                    self.assertTrue(found, wanted)

    def test_documents(self):
        seen = set()
        for doc in ("blocktool.md", "plot.md", "view.md", "serial.md"):
            with open(os.path.join(ARGS.source_dir, "docs", doc)) as f:
                synopses = doc_synopses(f.read())
            self.assertTrue(synopses, doc)
            for sub, text in synopses.items():
                with self.subTest(doc=doc, sub=sub):
                    self.same_words(text, sub, "docs/" + doc)
                seen.add(sub)
        self.assertTrue({"info", "blocks", "csv", "plot", "view"} <= seen, seen)


def start(args):
    global ARGS
    ARGS = args


if __name__ == "__main__":
    sys.exit(suite.main(suite.EXE, suite.option("--source-dir", required=True), suite.RUNNER,
                        start=start))
