"""Many recordings at once on Dask: one machine's threads or processes, or a cluster.

    >>> import blockdump.dask as bdd
    >>> frame = bdd.read_samples("fleet/*/analog08.bin", columns=3)
    >>> frame.v0.max().compute()
    >>> summary = bdd.info("fleet/*/analog08.bin")

Both run on whatever scheduler is active: Dask's threaded default, or a ``dask.distributed``
``Client`` (a ``LocalCluster`` or ``Client("tcp://scheduler:8786")``). Tasks name files by path,
so every worker must be able to open the paths given.
"""

import functools
import glob
import os

from . import BLOCK_SIZE, Recording, _need

__all__ = ["read_samples", "info", "partitions"]


def _paths(paths):
    """A glob pattern, a path, or a list of either, as a sorted list of files."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    found = []
    for item in paths:
        item = os.fspath(item)
        matches = sorted(glob.glob(item)) if glob.has_magic(item) else [item]
        if not matches:
            raise FileNotFoundError(f"no recording matches {item}")
        found.extend(matches)
    return found


def partitions(paths, blocks_per_partition=65536):
    """The block ranges ``read_samples`` makes: (path, first, last) tuples, from file sizes
    alone (a file without a complete block has none)."""
    if blocks_per_partition < 1:
        raise ValueError("blocks_per_partition must be at least 1")
    parts = []
    for path in _paths(paths):
        blocks = os.stat(path).st_size // BLOCK_SIZE
        for first in range(0, blocks, blocks_per_partition):
            parts.append((path, first, min(first + blocks_per_partition, blocks) - 1))
    return parts


def _samples(part, width):
    # Not named `columns`: Dask's query planner passes a function of from_map that takes
    # `columns` the list of columns a computation needs in its place.
    path, first, last = part
    frame = Recording(path).to_pandas(columns=width, first=first, last=last, raw=True)
    frame.insert(0, "file", path)
    return frame


def _meta(columns):
    pandas = _need("pandas", "dask", "python3-pandas")
    frame = Recording(b"").to_pandas(columns=columns, raw=True)
    frame.insert(0, "file", pandas.Series([], dtype=object))
    return frame


def read_samples(paths, columns=3, blocks_per_partition=65536):
    """A ``dask.dataframe.DataFrame`` of every file's samples: the columns of
    ``Recording.to_pandas`` after a ``file`` column. Each partition is one block range of one
    file (at most ``blocks_per_partition`` blocks), in file order, then block order."""
    dd = _need("dask.dataframe", "dask", "python3-dask")
    if not 1 <= columns <= 250:
        raise ValueError(f"columns must be 1..250, not {columns}")
    parts = partitions(paths, blocks_per_partition)
    meta = _meta(columns)
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_map(functools.partial(_samples, width=columns), parts, meta=meta,
                       enforce_metadata=False, label="blockdump-samples")


def _flatten(report, prefix=""):
    row = {}
    for key, value in report.items():
        name = prefix + key
        if isinstance(value, dict):
            row.update(_flatten(value, name + "."))
        elif key == "interval_us" and value is None:
            row.update({f"{name}.{k}": None for k in ("min", "median", "max")})
        else:
            row[name] = value
    return row


def _info(path):
    return _flatten(Recording(path).info())


def info(paths):
    """Every file's ``Recording.info()``, computed in parallel (one task a file), as a pandas
    DataFrame with one row a file; nested keys flattened with dots (``interval_us.median``)."""
    dask = _need("dask", "dask", "python3-dask")
    pandas = _need("pandas", "dask", "python3-pandas")
    tasks = [dask.delayed(_info)(path, dask_key_name=f"blockdump-info-{i}")
             for i, path in enumerate(_paths(paths))]
    rows = dask.compute(*tasks)
    return pandas.DataFrame(list(rows))
