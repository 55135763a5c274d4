#!/usr/bin/python3
"""Prints, as one JSON text, what the importable blockdump gives on the shared recordings table:
info(), samples() and to_pandas() for a table of column counts and block ranges. The Python
packages' stage runs it with the CMake-built package and with each venv's, and compares.

usage: PYTHON package_results.py [--expect-under DIR]
(--expect-under: fail unless blockdump is imported from below DIR)
"""
import argparse
import json
import os
import sys

import numpy
import pandas

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from recordings import recordings  # noqa: E402

import blockdump  # noqa: E402

CASES = [(3, 0, None), (1, 0, None), (250, 0, None), (7, 1, 3), (2, 2, 2)]


def cell(value):
    if value is pandas.NA or value is None:
        return None
    if isinstance(value, pandas.Timestamp):
        return value.value
    return int(value)


def frame_form(frame):
    return {str(c): {"dtype": str(frame.dtypes[c]), "values": [cell(v) for v in frame[c]]}
            for c in frame.columns}


def samples_form(values, blocks):
    return {"dtype": str(values.dtype), "shape": list(values.shape),
            "values": numpy.ma.getdata(values).tolist(),
            "mask": numpy.ma.getmaskarray(values).tolist(),
            "blocks": blocks.tolist(), "blocks_dtype": str(blocks.dtype)}


def results():
    out = {}
    for name, raw in recordings().items():
        rec = blockdump.Recording(raw, name=name)
        entry = {"info": rec.info()}
        for columns, first, last in CASES:
            n = len(rec)
            if (n == 0 and (first, last) != (0, None)) or (n > 0 and max(first, last or 0) >= n):
                continue
            key = f"{columns} {first} {last}"
            entry[f"samples {key}"] = samples_form(*rec.samples(columns, first, last))
            entry[f"to_pandas {key}"] = frame_form(rec.to_pandas(columns, first, last))
        out[name] = entry
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--expect-under")
    args = parser.parse_args()
    where = os.path.realpath(blockdump.__file__)
    if args.expect_under and not where.startswith(os.path.realpath(args.expect_under) + os.sep):
        sys.exit(f"blockdump imported from {where}, not from below {args.expect_under}")
    json.dump(results(), sys.stdout, indent=1, sort_keys=True)
    print()


if __name__ == "__main__":
    main()
