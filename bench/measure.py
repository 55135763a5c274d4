"""Timing and memory of whole program runs, shared by the benchmark scripts."""
import os
import re
import subprocess
import time

ENV = dict(os.environ, TZ="UTC")


def best_seconds(command, folder, runs=5, pipe=False, stdin_path=None):
    """Best wall time over `runs` of `command` in `folder`: its output to /dev/null, or through
    `| cat > /dev/null` with `pipe`; standard input from `stdin_path` if given."""
    best = None
    for _ in range(runs):
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        start = time.perf_counter()
        if pipe:
            p1 = subprocess.Popen(command, cwd=folder, stdin=stdin, stdout=subprocess.PIPE,
                                  env=ENV)
            p2 = subprocess.Popen(["cat"], stdin=p1.stdout, stdout=subprocess.DEVNULL)
            p1.stdout.close()
            failed = p2.wait() != 0 or p1.wait() != 0
        else:
            failed = subprocess.run(command, cwd=folder, stdin=stdin, stdout=subprocess.DEVNULL,
                                    env=ENV).returncode != 0
        elapsed = time.perf_counter() - start
        if stdin_path:
            stdin.close()
        if failed:
            raise RuntimeError("failed: %s" % command)
        best = elapsed if best is None else min(best, elapsed)
    return best


def peak_kib(command, folder, runs=1, stdin_path=None):
    """Largest peak resident memory over `runs`, from GNU time (which forks from a small
    process, so the peak is the program's own)."""
    worst = 0
    for _ in range(runs):
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        proc = subprocess.run(["/usr/bin/time", "-v"] + command, cwd=folder, stdin=stdin,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                              env=ENV, check=True)
        if stdin_path:
            stdin.close()
        worst = max(worst, int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                                         proc.stderr).group(1)))
    return worst
