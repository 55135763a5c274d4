#!/usr/bin/env python3
"""blockgen's command line: its help, the usage it prints on an error, and the output file it
leaves as it was unless told to replace it.

    blockgen_cli_test.py --exe path/to/blockgen [--runner WINE]
"""
import re
import os
import shlex
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Program, as_text  # noqa: E402
import suite  # noqa: E402

ARGS = None
WIDTH = 80

# Each option with its value's name and the range help gives for it.
OPTIONS = [
    ("--blocks N", "0 to 36028797018963967"),
    ("--count WORDS", "0 to 65535"),
    ("--start SECONDS", "-2147483648 to 2147483647"),
    ("--period MICROS", "0 to 4294967295"),
    ("--gap-after BLOCK:MICROS", "0 to 4294967295"),
    ("--overrun BLOCK:N", "0 to 65535"),
    ("--channels N", "1 to 250"),
]


def run(*args, cwd=None):
    proc = Program(ARGS.exe, ARGS.runner).run(*args, cwd=cwd, timeout=60)
    return proc.returncode, as_text(proc.stdout), as_text(proc.stderr)


def entries(help_text):
    """Each option's entry in help, from its line through the lines continuing it, by the
    option's name as it is shown with its value."""
    found, current = {}, None
    for line in help_text.splitlines():
        start = re.match(r"  (-\S+(?: \S+)?)(?:  |$)", line)
        if start:
            current = start.group(1)
            found[current] = line[len(start.group(0)):].strip()
        elif current and line.startswith("   "):
            found[current] += " " + line.strip()
        else:
            current = None
    return found


class BlockgenCliTest(unittest.TestCase):
    def test_help_and_usage_fit_and_show_options_as_taken(self):
        # (arguments, status, which stream carries the text)
        cases = [
            (["--help"], 0, "out"),
            (["-h"], 0, "out"),
            ([], 2, "err"),
            (["out.bin", "--blocks", "x"], 2, "err"),
            (["out.bin", "--gap-after", "3"], 2, "err"),
            (["out.bin", "--channels", "251"], 2, "err"),
            (["out.bin", "--no-such-option"], 2, "err"),
        ]
        for args, status, stream in cases:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, status, err)
                text = out if stream == "out" else err
                self.assertTrue(text)
                for line in text.splitlines():
                    self.assertLessEqual(len(line), WIDTH, line)
                self.assertNotIn("TEXT", text)
                self.assertNotIn("REQUIRED", text)
                self.assertIn("--gap-after BLOCK:MICROS", text)
                if stream == "err":
                    self.assertRegex(err, r"^blockgen: .+\nusage: blockgen OUTPUT ")

        _, out, _ = run("--help")
        shown = entries(out)
        self.assertIn("-h,--help", shown)
        self.assertIn("OUTPUT", out.split("Options:")[0])
        for option, values in OPTIONS:
            with self.subTest(option=option):
                self.assertIn(option, shown)
                self.assertIn(values, shown[option])
        # The gap option takes what help shows.
        code, _, err = run("-", "--blocks", "3", "--gap-after", "1:1000000")
        self.assertEqual(code, 0, err)


class OutputFileTest(unittest.TestCase):
    """No run of blockgen destroys a file: not an output that was there, unless --force."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="blockgen-cli-")
        self.addCleanup(shutil.rmtree, self.folder)

    def leftovers(self):
        return sorted(n for n in os.listdir(self.folder) if n.startswith("."))

    def test_an_existing_file_is_kept_unless_forced(self):
        reference = Program(ARGS.exe, ARGS.runner).run("-", "--blocks", "5", timeout=60)
        self.assertEqual((reference.returncode, reference.stderr), (0, b""))
        self.assertEqual(len(reference.stdout), 5 * 512)
        cases = [("new file", ["new.bin"], None, 0, reference.stdout, ""),
                 ("existing", ["old.bin"], b"precious", 1, b"precious",
                  "blockgen: old.bin already exists; --force replaces it\n"),
                 ("forced", ["old.bin", "--force"], b"precious", 0, reference.stdout, ""),
                 ("missing folder", [os.path.join("nowhere", "x.bin")], None, 1, None,
                  "blockgen: cannot create nowhere")]
        for name, args, before, status, after, message in cases:
            with self.subTest(name):
                path = os.path.join(self.folder, args[0])
                if before is not None:
                    with open(path, "wb") as f:
                        f.write(before)
                code, _, err = run(*args, "--blocks", "5", cwd=self.folder)
                self.assertEqual(code, status, err)
                self.assertTrue(err.startswith(message), err)
                if after is not None:
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), after)
                self.assertEqual(self.leftovers(), [])

    def test_output_names_up_to_the_longest_a_folder_holds(self):
        cases = [(length, True) for length in (1, 200, 246, 247, 248, 250, 254, 255)]
        if not ARGS.runner:
            cases.append((256, False))
        for length, ok in cases:
            with self.subTest(length=length):
                name = "g" * length
                code, _, err = run(name, "--blocks", "3", cwd=self.folder)
                path = os.path.join(self.folder, name)
                if ok:
                    self.assertEqual((code, err), (0, ""))
                    self.assertEqual(os.path.getsize(path), 3 * 512)
                    os.remove(path)
                else:
                    self.assertEqual(code, 1)
                    self.assertIn("File name too long", err)
                self.assertEqual(os.listdir(self.folder), [])


def start(args):
    global ARGS
    ARGS = args
    ARGS.runner = shlex.split(ARGS.runner)


if __name__ == "__main__":
    sys.exit(suite.main(suite.EXE, suite.RUNNER, start=start, verbosity=2))
