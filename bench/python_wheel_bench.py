#!/usr/bin/python3
"""How long `python -m build` takes to make the Python package's sdist and wheel (the wheel
from the sdist, as pip users and the Python packages' stage build it), and how big they are.

usage: /usr/bin/python3 bench/python_wheel_bench.py [JOBS...]   (compile jobs, default 1 6)

Each run starts from a copy of the tree's tracked files in a scratch folder, with `build` in a
venv of Debian's Python; scikit-build-core and pybind11 come from PyPI into pip's build
isolation, whose set-up is part of the time (the packages come from pip's cache after the first
run). A first run, not counted, fills that cache.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def copy_tree(dest):
    names = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], check=True,
                           capture_output=True, text=True).stdout.split("\0")
    for name in names:
        source = os.path.join(ROOT, name)
        if name and os.path.isfile(source):
            os.makedirs(os.path.join(dest, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(source, os.path.join(dest, name))


def build(python, tree, outdir, jobs):
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=str(jobs))
    env.pop("PYTHONPATH", None)
    start = time.perf_counter()
    subprocess.run([python, "-m", "build", "--outdir", outdir, tree], check=True, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    jobs = [int(a) for a in sys.argv[1:]] or [1, 6]
    with tempfile.TemporaryDirectory(prefix="wheel-bench-") as folder:
        subprocess.run(["/usr/bin/python3", "-m", "venv", os.path.join(folder, "venv")],
                       check=True)
        python = os.path.join(folder, "venv", "bin", "python")
        subprocess.run([python, "-m", "pip", "install", "--quiet", "build"], check=True)
        tree = os.path.join(folder, "tree")
        copy_tree(tree)
        build(python, tree, os.path.join(folder, "warm-up"), max(jobs))
        for n in jobs:
            outdir = os.path.join(folder, f"dist-{n}")
            seconds = build(python, tree, outdir, n)
            (sdist,) = glob.glob(os.path.join(outdir, "*.tar.gz"))
            (wheel,) = glob.glob(os.path.join(outdir, "*.whl"))
            print(f"python -m build, {n} compile job{'s' if n > 1 else ''}: {seconds:.1f} s; "
                  f"sdist {os.path.getsize(sdist) / 1024:.0f} KiB, "
                  f"{os.path.basename(wheel)} {os.path.getsize(wheel) / 1024:.0f} KiB")


if __name__ == "__main__":
    main()
