#!/usr/bin/env python3
"""cmake/wine-run starts every Windows program with the same address layout, its heap clear of
the page Wine maps at 0x7ffe0000 for each Windows process. Where the heap lands by chance, it
now and then covers that page: Wine then exits with 1 and says nothing under WINEDEBUG=-all.

    WINEPREFIX=... wine_run_test.py --runner cmake/wine-run --exe blocktool.exe
"""
import argparse
import os
import subprocess
import sys
import time
import unittest

ARGS = None
SHARED_PAGE = (0x7FFE0000, 0x7FFE1000)
RUNS = 3


def layout_of_a_run():
    """The [heap] range of a Windows program started by the runner, read while it waits on its
    standard input, and the personality it runs with."""
    proc = subprocess.Popen([ARGS.runner, ARGS.exe, "info", "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # exec all the way down: the runner's process is Wine's. The image is mapped after the
        # shared page, so once it shows the heap is where it stays.
        maps = ""
        deadline = time.time() + 60
        while os.path.basename(ARGS.exe) not in maps and time.time() < deadline:
            time.sleep(0.05)
            with open("/proc/%d/maps" % proc.pid) as f:
                maps = f.read()
        with open("/proc/%d/personality" % proc.pid) as f:
            personality = int(f.read(), 16)
    finally:
        _, err = proc.communicate(b"", timeout=60)
    if os.path.basename(ARGS.exe) not in maps:
        raise AssertionError("the program never showed in its process's maps")
    heap = None
    for line in maps.splitlines():
        if line.endswith("[heap]"):
            start, end = (int(x, 16) for x in line.split()[0].split("-"))
            heap = (start, end)
    return heap, personality, proc.returncode, err


class WineRunTest(unittest.TestCase):
    def test_the_heap_is_in_one_place_every_run_and_clear_of_the_shared_page(self):
        layouts = [layout_of_a_run() for _ in range(RUNS)]
        heaps = {heap for heap, _, _, _ in layouts}
        self.assertEqual(len(heaps), 1, ["%x-%x" % h if h else "none" for h in heaps])
        heap = heaps.pop()
        if heap is not None:
            self.assertTrue(heap[1] <= SHARED_PAGE[0] or heap[0] >= SHARED_PAGE[1],
                            "heap %x-%x covers the shared page" % heap)
        for _, personality, status, err in layouts:
            self.assertEqual((status, err), (0, b""))
            self.assertTrue(personality & 0x0040000, "ADDR_NO_RANDOMIZE not set: %x" % personality)

def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True, help="cmake/wine-run")
    parser.add_argument("--exe", required=True, help="a Windows program that reads standard input")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
