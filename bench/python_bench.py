#!/usr/bin/python3
"""Measures the Python package against its targets, side by side in one run: opening a 10^6-block
file, the words view against numpy's own views, find() against numpy's np.flatnonzero search
of the same crossings, to_pandas against read_csv of the CSV export, info() against `blocktool
info`, and read_samples on a LocalCluster of 4 workers against 1.

usage: /usr/bin/python3 bench/python_bench.py [BUILD_DIR]   (default build/release; build it
first; the package is imported from BUILD_DIR/python)
       VENV/bin/python bench/python_bench.py [BUILD_DIR] --installed
       (the package the Python has, from pip, against the same programs of BUILD_DIR)
"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INSTALLED = "--installed" in sys.argv[1:]
ARGS = [a for a in sys.argv[1:] if a != "--installed"]
BUILD = os.path.abspath(ARGS[0] if ARGS else os.path.join(ROOT, "build", "release"))
if not INSTALLED:
    sys.path.insert(0, os.path.join(BUILD, "python"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import numpy  # noqa: E402
import pandas  # noqa: E402
import pandas.testing  # noqa: E402

import blockdump  # noqa: E402
import blockdump.dask as bdd  # noqa: E402
from measure import ENV, best_seconds  # noqa: E402

TOOL = os.path.join(BUILD, "src", "blocktool", "blocktool")
GEN = os.path.join(BUILD, "src", "blockgen", "blockgen")
RESULTS = []


def best(call, runs=5):
    """Best wall time of `call()` over `runs`."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def report(what, figure, target, ok):
    RESULTS.append(ok)
    print(f"{'ok  ' if ok else 'FAIL'} {what}: {figure} (target {target})")


def generate(path, blocks):
    subprocess.run([GEN, path, "--blocks", str(blocks), "--count", "250"], check=True)


def bench_open(folder):
    path = os.path.join(folder, "million.bin")
    generate(path, 1_000_000)
    # A cold open as well as warm ones: the file's pages are not read either way.
    seconds = best(lambda: blockdump.Recording(path), runs=20)
    report("Recording(path), 10^6 blocks (512 MB)", f"{seconds * 1e3:.3f} ms", "<= 5 ms",
           seconds <= 0.005)

    rec = blockdump.Recording(path)
    raw = numpy.memmap(path, dtype=numpy.uint8, mode="r")
    numpy_view = numpy.ndarray((len(rec), 250), dtype=">u2", buffer=raw, offset=12,
                               strides=(512, 2))
    native = rec.words_native()
    ours = best(lambda: rec.words.sum(dtype=numpy.uint64))
    theirs = best(lambda: numpy_view.sum(dtype=numpy.uint64))
    flat = best(lambda: native.sum(dtype=numpy.uint64))
    report("rec.words.sum() against numpy's big-endian view of the same bytes",
           f"{ours * 1e3:.1f} ms against {theirs * 1e3:.1f} ms (ratio {ours / theirs:.2f}); "
           f"a native copy sums in {flat * 1e3:.1f} ms ({ours / flat:.1f}x faster)",
           "ratio <= 1.10", ours <= theirs * 1.10)
    del raw, numpy_view, native, rec
    os.remove(path)


def bench_find(folder):
    """find() against the search a numpy user writes on the mapped words, at 10^5 and 10^6
    blocks and levels the generated series cross in a quarter of their samples, in about one
    in eighty, and never."""
    for blocks in (100_000, 1_000_000):
        path = os.path.join(folder, f"find{blocks}.bin")
        generate(path, blocks)
        rec = blockdump.Recording(path)
        for level in (2048, 100, 5000):
            def numpy_search():
                x = rec.words[:, 0::3].ravel()
                return numpy.flatnonzero((x[:-1] <= level) & (x[1:] > level)) + 1

            found = rec.find(0, above=level)
            at = numpy_search()
            assert numpy.array_equal(found["block"] * 84 + (found["word"] // 3), at)
            # Best of 15: the threads of find() meet the machine's load more than numpy does.
            ours = best(lambda: rec.find(0, above=level), runs=15)
            theirs = best(numpy_search, runs=15)
            report(f"find(0, above={level}), {blocks:,} blocks, {len(at):,} crossings, against "
                   f"numpy's flatnonzero search, best of 15", f"{ours * 1e3:.1f} ms against "
                   f"{theirs * 1e3:.1f} ms ({theirs / ours:.2f}x faster)", ">= 2x",
                   theirs >= 2 * ours)
        del rec
        os.remove(path)


def bench_pandas_and_info(folder):
    path = os.path.join(folder, "analog08.bin")
    generate(path, 200_000)
    export = os.path.join(folder, "samples.csv")
    with open(export, "wb") as f:
        subprocess.run([TOOL, "csv", "--columns", "3", path], stdout=f, env=ENV, check=True)
    rec = blockdump.Recording(path)

    frame = rec.to_pandas(columns=3)
    ours = best(lambda: rec.to_pandas(columns=3), runs=3)
    start = time.perf_counter()
    parsed = pandas.read_csv(export, parse_dates=["time"])
    theirs = time.perf_counter() - start
    # pandas 3 parses the times at the resolution the text needs; to_pandas gives nanoseconds.
    kinds = {"block": "int64", "time": "datetime64[ns, UTC]", "index": "int64", "v0": "UInt16",
             "v1": "UInt16", "v2": "UInt16"}
    pandas.testing.assert_frame_equal(frame, parsed.astype(kinds))
    report(f"to_pandas(columns=3), 200,000 full blocks ({len(frame):,} rows), against "
           f"read_csv(parse_dates) of its {os.path.getsize(export) / 1e6:.0f} MB export",
           f"{ours:.3f} s against {theirs:.2f} s ({theirs / ours:.0f}x faster), frames equal",
           ">= 10x", theirs >= 10 * ours)

    ours = best(rec.info)
    theirs = best_seconds([TOOL, "info", path], folder)
    report("rec.info() against blocktool info, same file",
           f"{ours * 1e3:.1f} ms against {theirs * 1e3:.1f} ms (ratio {ours / theirs:.2f})",
           "ratio <= 1.5", ours <= 1.5 * theirs)


def bench_dask(folder):
    from dask.distributed import Client, LocalCluster
    paths = []
    for n in range(8):
        path = os.path.join(folder, f"logger{n}.bin")
        generate(path, 100_000)
        paths.append(path)
    pattern = os.path.join(folder, "logger*.bin")
    figures = {}
    for workers in (1, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster):
            def run():
                # A new graph each time: a compute right after another may find its results
                # still held by the workers.
                frame = bdd.read_samples(pattern, columns=3, blocks_per_partition=25_000)
                return frame.v0.max().compute()

            run()  # workers warm: imports done, files in the page cache
            figures[workers] = best(run, runs=3)
    speedup = figures[1] / figures[4]
    report("read_samples(8 recordings of 100,000 blocks).v0.max().compute(), LocalCluster",
           f"1 worker {figures[1]:.2f} s, 4 workers {figures[4]:.2f} s ({speedup:.1f}x)",
           ">= 2.5x", speedup >= 2.5)


def main():
    for program in (TOOL, GEN):
        if not os.path.exists(program):
            sys.exit(f"missing {program}: build the release preset first")
    print(f"blockdump from {os.path.dirname(blockdump.__file__)}; Python "
          f"{sys.version.split()[0]}, numpy {numpy.__version__}, pandas {pandas.__version__}")
    with tempfile.TemporaryDirectory(prefix="python-bench-") as folder:
        bench_open(folder)
        bench_find(folder)
        bench_pandas_and_info(folder)
        bench_dask(folder)
    print(f"{RESULTS.count(True)} of {len(RESULTS)} targets met")
    return 0 if all(RESULTS) else 1


if __name__ == "__main__":
    sys.exit(main())
