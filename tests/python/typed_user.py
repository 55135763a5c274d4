"""A user's script as a type checker sees it: scripts/test-python-packages runs
`mypy --strict` on it against the installed package's stubs (it is not run)."""
import numpy
import numpy.typing as npt
import pandas

import blockdump
import blockdump.dask as bdd


def summary(path: str) -> tuple[int, int, float]:
    rec = blockdump.Recording(path)
    info = rec.info()
    median: float = info["interval_us"]["median"]
    return len(rec), rec.trailing_bytes, median


def first_column(rec: blockdump.Recording) -> npt.NDArray[numpy.uint16]:
    values, blocks = rec.samples(columns=3, first=0, last=None)
    assert blocks.dtype == numpy.int64
    return values[:, 0].compressed()


def frame(data: bytes) -> pandas.DataFrame:
    rec = blockdump.Recording(data, name="in memory")
    stamps: npt.NDArray[numpy.int64] = rec.stamps_us
    assert len(stamps) == len(rec) == len(rec.headers) == rec.words.shape[0]
    return rec.to_pandas(columns=2)


def fleet(pattern: str) -> int:
    parts: list[tuple[str, int, int]] = bdd.partitions(pattern, blocks_per_partition=1000)
    table: pandas.DataFrame = bdd.info([path for path, _, _ in parts])
    return len(bdd.read_samples(pattern).columns) + len(table)


def measured(rec: blockdump.Recording) -> tuple[float, int, int]:
    mean: float = rec.stats(columns=3)["series"][0]["mean"]
    peaks = rec.spectrum(0, size=256)["magnitude"]
    rising: npt.NDArray[numpy.int64] = rec.find(1, above=2048.0)["block"]
    return mean, len(peaks), len(rising)
