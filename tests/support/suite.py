"""The one command line of the Python suites: each names its own options; the rest of the line
(test names, unittest's own flags) goes to unittest, which runs the script's tests."""
import argparse
import sys
import unittest


def option(*flags, **settings):
    """One option of a suite, as argparse's add_argument takes it."""
    return flags, settings


# The options many suites share.
BLOCKTOOL = option("--blocktool", required=True, help="the blocktool program")
EXE = option("--exe", required=True, help="the program under test")
RUNNER = option("--runner", default="", help="command that runs the programs (Wine)")
CRLF = option("--crlf", action="store_true", help="the programs end lines in CR LF")


def main(*options, start=None, around=None, verbosity=1, description=None):
    """The exit status of the script's tests, run with what its `options` leave of the command
    line: 0 when every one passed. `start(args)` takes the parsed options before the tests are
    loaded; `around(args, run)` runs them itself (`run()` says whether all passed) and returns
    the status."""
    parser = argparse.ArgumentParser(description=description)
    for flags, settings in options:
        parser.add_argument(*flags, **settings)
    args, rest = parser.parse_known_args()
    if start is not None:
        start(args)

    def run():
        return unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=verbosity,
                             exit=False).result.wasSuccessful()

    if around is not None:
        return around(args, run)
    return 0 if run() else 1
