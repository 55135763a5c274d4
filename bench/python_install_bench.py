#!/usr/bin/python3
"""The package from pip against the CMake-built one, on the same file: to_pandas, samples, info
and find (crossings in a quarter of the samples, and in about one in eighty), each timed in both interpreters in turns (so that a load on the machine falls on both),
best of all turns. The target: the pip package within 5 % of the CMake build's time.

usage: /usr/bin/python3 bench/python_install_bench.py VENV_PYTHON [BUILD_DIR]
       (BUILD_DIR default build/release: its blockgen and its package; VENV_PYTHON a Python
       with the package from pip, such as a venv's bin/python)
"""
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Run in each interpreter: best time of each call over `runs`, as JSON.
CHILD = r"""
import json, sys, time
import blockdump
rec = blockdump.Recording(sys.argv[1])
calls = {"to_pandas(columns=3)": lambda: rec.to_pandas(columns=3),
         "samples(columns=3)": lambda: rec.samples(columns=3),
         "info()": rec.info,
         "find(0, above=2048)": lambda: rec.find(0, above=2048),
         "find(0, above=100)": lambda: rec.find(0, above=100)}
best = {}
for name, call in calls.items():
    call()
    times = []
    for _ in range(int(sys.argv[2])):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    best[name] = min(times)
import numpy, pandas
print(json.dumps({"file": blockdump.__file__, "numpy": numpy.__version__,
                  "pandas": pandas.__version__, "best": best}))
"""


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    venv_python = sys.argv[1]
    build = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                            os.path.join(ROOT, "build", "release"))
    gen = os.path.join(build, "src", "blockgen", "blockgen")
    sides = {"CMake build": ["/usr/bin/python3"], "pip (venv)": [venv_python]}
    envs = {"CMake build": dict(os.environ, PYTHONPATH=os.path.join(build, "python")),
            "pip (venv)": {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}}
    best = {side: {} for side in sides}
    with tempfile.TemporaryDirectory(prefix="python-install-bench-") as folder:
        path = os.path.join(folder, "analog08.bin")
        subprocess.run([gen, path, "--blocks", "200000", "--count", "250"], check=True)
        for _ in range(5):
            for side, python in sides.items():
                done = subprocess.run(python + ["-c", CHILD, path, "10"], check=True,
                                      capture_output=True, text=True, env=envs[side])
                result = json.loads(done.stdout)
                for name, seconds in result["best"].items():
                    best[side][name] = min(seconds, best[side].get(name, seconds))
                best[side]["what"] = (f"{os.path.dirname(result['file'])}, numpy "
                                      f"{result['numpy']}, pandas {result['pandas']}")
    for side in sides:
        print(f"{side}: {best[side].pop('what')}")
    ok = True
    for name in best["CMake build"]:
        ours, theirs = best["pip (venv)"][name], best["CMake build"][name]
        ratio = ours / theirs
        ok &= ratio <= 1.05
        print(f"{'ok  ' if ratio <= 1.05 else 'FAIL'} {name} on 200,000 full blocks: pip "
              f"{ours * 1e3:.1f} ms, CMake build {theirs * 1e3:.1f} ms (ratio {ratio:.3f}; "
              f"target <= 1.05)")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
