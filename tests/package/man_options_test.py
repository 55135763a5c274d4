#!/usr/bin/env python3
"""Each man page's options against its program's own --help, for the programs on CLI11.

For the program and for each subcommand its `--help` lists, the SYNOPSIS of man/PROGRAM.1
names the same options: none missing, none extra. An option counts as named there when one of
its names is (`-o` for `-o,--output`). The page's option entries (`.It Fl ...`) describe every
option with all of its names (`-h` and `--help`), and nothing the program does not have; an
entry under a subcommand's item describes an option of that subcommand. In a program with
subcommands, a synopsis line that begins with an argument (`blocktool SUBCOMMAND --help`)
stands for each subcommand.

    man_options_test.py --source-dir DIR --program NAME=PATH [--program ...] [--runner wine]
    man_options_test.py --self-test
"""
import argparse
import os
import re
import shlex
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Program, as_text  # noqa: E402

ARGS = None
MACRO = re.compile(r"^[A-Z][a-z][a-z]?$")


def help_text(program, *args):
    r = program.run(*args, "--help", timeout=60)
    assert r.returncode == 0, (args, as_text(r.stderr))
    return as_text(r.stdout)


def help_options(text):
    """[frozenset of names] of the options a CLI11 --help lists: {'-o', '--output'}, ..."""
    options = []
    for line in text.splitlines():
        m = re.match(r"^  (-\S+)", line)
        if m:
            options.append(frozenset(m.group(1).split(",")))
    return options


def help_subcommands(text):
    names, listing = [], False
    for line in text.splitlines():
        if line == "Subcommands:":
            listing = True
        elif listing and re.match(r"^  [a-z]", line):
            names.append(line.split()[0])
        elif listing and not line.startswith(" "):
            listing = False
    return names


def flags(line):
    """The option names an mdoc line gives with Fl: 'Fl -help | -version' -> --help, --version."""
    out, in_fl = [], False
    for word in line.lstrip(".").split():
        if MACRO.match(word):
            in_fl = word == "Fl"
        elif in_fl and word not in ("|", ",", "..."):
            out.append("-" + word)
    return out


def man_synopses(page):
    """[(first word after .Nm, [option names])]: one entry a usage of the SYNOPSIS."""
    section = page.split(".Sh SYNOPSIS\n", 1)[1].split("\n.Sh ", 1)[0]
    out = []
    for entry in section.split(".Nm\n")[1:]:
        lines = entry.strip().splitlines()
        first = lines[0].split()[0].lstrip(".") if lines else ""
        head = lines[0].split()[1] if first == "Cm" else None
        out.append((first, head, [f for line in lines for f in flags(line)]))
    return out


def man_entries(page, subcommands):
    """[(subcommand or None, [option names])] of the page's `.It` lines that give options, each
    with the subcommand whose item holds its list (None: the program's)."""
    out = []
    owners = [None]  # the owner of each open list
    last_item = None
    for line in page.splitlines():
        if line.startswith(".Bl"):
            words = last_item.split() if last_item else []
            held = len(words) > 2 and words[1] == "Cm" and words[2] in subcommands
            owners.append(words[2] if held else owners[-1])
            last_item = None
        elif line.startswith(".El"):
            if len(owners) > 1:
                owners.pop()
            last_item = None
        elif line.startswith((".Sh", ".Ss")):
            last_item = None
        elif line.startswith(".It"):
            last_item = line
            names = flags(line)
            if names:
                out.append((owners[-1], names))
    return out


def problems(page_name, page, helps):
    """What man page `page` misses or has in excess against `helps`, {scope: --help text},
    scope None being the program and every other key a subcommand; each problem a line."""
    found = []
    options = {scope: help_options(text) for scope, text in helps.items()}
    subs = [s for s in helps if s is not None]

    def name(option):
        return max(option, key=len)

    def where(scope):
        return "the program" if scope is None else f"subcommand {scope}"

    # The SYNOPSIS: per scope, each option once at least by one of its names.
    named = {scope: set() for scope in helps}
    seen_subs = set()
    for first, head, names in man_synopses(page):
        if first == "Cm" and head in helps:
            scopes = [head]
            seen_subs.add(head)
        elif first == "Cm":
            found.append(f"{page_name}: the SYNOPSIS has subcommand {head}, which --help has not")
            continue
        elif first == "Ar" and subs:
            scopes = subs
        else:
            scopes = [None]
        for scope in scopes:
            named[scope].update(names)
    for sub in subs:
        if sub not in seen_subs:
            found.append(f"{page_name}: the SYNOPSIS has no line for subcommand {sub}")
    for scope, names in named.items():
        for option in options[scope]:
            if not option & names:
                found.append(f"{page_name}: the SYNOPSIS misses {name(option)} of {where(scope)}")
        every = set().union(*options[scope]) if options[scope] else set()
        for extra in sorted(names - every):
            found.append(f"{page_name}: the SYNOPSIS has {extra}, which {where(scope)} has not")

    # The option entries: every option described, with all its names, where it belongs.
    described = {scope: set() for scope in helps}
    wide = set()
    all_names = set().union(*(set().union(*o) for o in options.values() if o))
    for owner, names in man_entries(page, subs):
        scope_names = set().union(*options[owner]) if options.get(owner) else set()
        for n in names:
            if owner is None:
                if n not in all_names:
                    found.append(f"{page_name}: describes {n}, which the program has not")
                wide.add(n)
            elif n not in scope_names:
                found.append(f"{page_name}: describes {n} under subcommand {owner}, which has not")
            else:
                described[owner].add(n)
    for scope in helps:
        for option in options[scope]:
            have = option & (described[scope] | wide)
            if not have:
                found.append(f"{page_name}: describes no {name(option)} of {where(scope)}")
            else:
                for n in sorted(option - have):
                    found.append(f"{page_name}: describes {' '.join(sorted(have))} of "
                                 f"{where(scope)} without {n}")
    return found


def check_program(name, exe):
    program = Program(exe, shlex.split(ARGS.runner))
    helps = {None: help_text(program)}
    for sub in help_subcommands(helps[None]):
        helps[sub] = help_text(program, sub)
    page_name = f"man/{name}.1"
    with open(os.path.join(ARGS.source_dir, page_name)) as f:
        return problems(page_name, f.read(), helps)


class ManOptionsTest(unittest.TestCase):
    def test_each_page_lists_its_programs_options(self):
        self.assertTrue(ARGS.program)
        for spec in ARGS.program:
            name, _, exe = spec.partition("=")
            with self.subTest(program=name):
                self.assertEqual(check_program(name, exe), [])


# A made-up program "tool" with a subcommand "run", and the page that matches it; each case of
# the self-test changes the page and names the problem it must report.
HELP = {None: "Usage: tool [OPTIONS] SUBCOMMAND\n\nOptions:\n"
              "  -h,--help               print this help\n"
              "  --version               print the version\n\n"
              "Subcommands:\n  run                     run it\n",
        "run": "Usage: tool run [OPTIONS] [FILE]\n\nPositionals:\n  FILE   a file\n\n"
               "Options:\n  -h,--help               print this help\n"
               "  -o,--output OUT         where to\n  --fast                  be quick\n"}
PAGE = """.Sh SYNOPSIS
.Nm
.Cm run
.Op Ar file
.Op Fl o Ar out
.Op Fl -fast
.Nm
.Fl -help | -version
.Nm
.Ar subcommand
.Fl -help
.Sh DESCRIPTION
.Bl -tag -width Ds
.It Cm run
Runs.
.Bl -tag -width Ds
.It Fl o Ar out , Fl -output Ar out
Where.
.It Fl -fast
Quick.
.El
.El
.Ss Shared
.Bl -tag -width Ds
.It Fl h , Fl -help
Help.
.It Fl -version
Version.
.El
.Sh EXIT STATUS
.Bl -tag -width Ds
.It 0
Done.
.El
"""
CASES = [
    ("as it is", None, None, []),
    ("an option missing from the synopsis", ".Op Fl -fast\n", "",
     ["man/tool.1: the SYNOPSIS misses --fast of subcommand run"]),
    ("an option the program has not", ".Op Fl -fast\n", ".Op Fl -fast\n.Op Fl -slow\n",
     ["man/tool.1: the SYNOPSIS has --slow, which subcommand run has not"]),
    ("a subcommand the page leaves out", ".Nm\n.Cm run\n", ".Nm\n.Ar run\n",
     ["man/tool.1: the SYNOPSIS has no line for subcommand run"]),
    ("a subcommand the program has not", ".Nm\n.Ar subcommand\n",
     ".Nm\n.Cm walk\n.Nm\n.Ar subcommand\n",
     ["man/tool.1: the SYNOPSIS has subcommand walk, which --help has not"]),
    ("an option not described", ".It Fl -fast\nQuick.\n", "",
     ["man/tool.1: describes no --fast of subcommand run"]),
    ("a name of an option not described", ".It Fl h , Fl -help\n", ".It Fl -help\n",
     ["man/tool.1: describes --help of the program without -h",
      "man/tool.1: describes --help of subcommand run without -h"]),
    ("an option described under the wrong subcommand", ".It Fl -fast\n", ".It Fl -version\n",
     ["man/tool.1: describes --version under subcommand run, which has not",
      "man/tool.1: describes no --fast of subcommand run"]),
    ("an option described that no part has", ".It Fl -version\n",
     ".It Fl -version\nVersion.\n.It Fl -verbose\n",
     ["man/tool.1: describes --verbose, which the program has not"]),
]


class SelfTest(unittest.TestCase):
    def test_cases(self):
        for what, old, new, want in CASES:
            with self.subTest(case=what):
                page = PAGE
                if old is not None:
                    self.assertIn(old, page)
                    page = page.replace(old, new, 1)
                self.assertEqual(problems("man/tool.1", page, HELP), want)

    def test_a_program_without_subcommands(self):
        helps = {None: "Usage: gen [OPTIONS] OUT\n\nOptions:\n  -h,--help  help\n"
                       "  --blocks N  blocks\n"}
        page = (".Sh SYNOPSIS\n.Nm\n.Ar output\n.Op Fl -blocks Ar n\n.Nm\n.Fl -help\n"
                ".Sh DESCRIPTION\n.Bl -tag -width Ds\n.It Fl -blocks Ar n\n.It Fl h , Fl -help\n"
                ".El\n")
        self.assertEqual(problems("man/gen.1", page, helps), [])
        self.assertEqual(problems("man/gen.1", page.replace(".Op Fl -blocks Ar n\n", ""), helps),
                         ["man/gen.1: the SYNOPSIS misses --blocks of the program"])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir")
    parser.add_argument("--program", action="append", default=[], help="NAME=PATH, repeatable")
    parser.add_argument("--runner", default="", help="command that runs the programs (Wine)")
    parser.add_argument("--self-test", action="store_true", help="only the checker's own cases")
    ARGS, rest = parser.parse_known_args()
    tests = ["SelfTest"] if ARGS.self_test else []
    if not ARGS.self_test and not ARGS.source_dir:
        parser.error("--source-dir is needed")
    unittest.main(argv=[sys.argv[0]] + tests + rest, verbosity=1)


if __name__ == "__main__":
    main()
