#!/usr/bin/env python3
"""Measures blocktool notes over 100,000 notes (the most a recording holds) on a recording of
200,000 blocks: the CSV listing and the JSON one, against a target of 0.5 s each; and the time
one `note` takes to add the last note to a file of 99,999 (a read, a change and the whole file
written again under the lock).

usage: bench/notes_bench.py [BUILD_DIR]   (default build/release; build it first)
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import time

from measure import ENV, best_seconds, peak_kib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release"))
TOOL = os.path.join(BUILD, "src", "blocktool", "blocktool")
GEN = os.path.join(BUILD, "src", "blockgen", "blockgen")
BLOCKS = 200_000
NOTES = 100_000
TARGET_S = 0.5


def notes_file(count, rng):
    """`count` notes over the recording, a fifth of them ranges and half of them tagged, with
    texts of 20 to 120 characters, some needing CSV quotes."""
    notes = []
    for i in range(1, count + 1):
        block = rng.randrange(BLOCKS - 100)
        note = {"id": i, "at": {"block": block, "word": rng.randrange(250)}}
        if i % 5 == 0:
            note["to"] = {"block": block + rng.randrange(1, 100), "word": 0}
        words = " ".join(rng.choice(["valve", "opened,", "pump", "\"cal\"", "run", "stop",
                                     "pressure", "drop"]) for _ in range(rng.randrange(3, 16)))
        note["text"] = words
        if i % 2 == 0:
            note["tag"] = rng.choice(["valve", "cal", "pump"])
        note["created"] = note["changed"] = 1798761600000 + i
        notes.append(note)
    return {"revision": count, "notes": notes, "views": []}


def main():
    for program in (TOOL, GEN):
        if not os.path.exists(program):
            sys.exit("missing %s: build the release preset first" % program)
    rng = random.Random(20270104)
    ok = True
    with tempfile.TemporaryDirectory(prefix="notes-bench-") as folder:
        run = os.path.join(folder, "run.bin")
        subprocess.run([GEN, run, "--blocks", str(BLOCKS), "--count", "249"], check=True)
        data = notes_file(NOTES, rng)
        with open(os.path.join(folder, "run.notes.json"), "w") as f:
            json.dump(data, f, indent=1)
        size = os.path.getsize(os.path.join(folder, "run.notes.json"))
        listed = subprocess.run([TOOL, "notes", run], stdout=subprocess.PIPE, env=ENV, check=True)
        assert listed.stdout.count(b"\r\n") >= NOTES + 1
        for name, args in (("CSV", []), ("JSON", ["--json"])):
            seconds = best_seconds([TOOL, "notes", run] + args, folder)
            print("notes (%s), %d notes (%.1f MB of notes file), %d blocks: %.3f s (target "
                  "%.1f s at most)" % (name, NOTES, size / 1e6, BLOCKS, seconds, TARGET_S))
            ok = ok and seconds <= TARGET_S
        kib = peak_kib([TOOL, "notes", run], folder)
        print("peak resident memory of notes: %d KiB" % kib)

        # The last note a file may take: best of 5 adds, each onto the same 99,999.
        data = notes_file(NOTES - 1, rng)
        best = None
        for _ in range(5):
            with open(os.path.join(folder, "run.notes.json"), "w") as f:
                json.dump(data, f, indent=1)
            start = time.perf_counter()
            subprocess.run([TOOL, "note", run, "--at", "5:10", "--tag", "valve", "the last one"],
                           stdout=subprocess.DEVNULL, env=ENV, check=True)
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        print("note, adding the 100,000th note: %.3f s" % best)
    print("all targets met" if ok else "TARGET MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
