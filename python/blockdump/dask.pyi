# The types of blockdump.dask (see __init__.pyi).
import os
from collections.abc import Iterable

import dask.dataframe
import pandas

__all__ = ["read_samples", "info", "partitions"]

_Paths = str | os.PathLike[str] | Iterable[str | os.PathLike[str]]

def partitions(
    paths: _Paths, blocks_per_partition: int = 65536
) -> list[tuple[str, int, int]]: ...
def read_samples(
    paths: _Paths, columns: int = 3, blocks_per_partition: int = 65536
) -> dask.dataframe.DataFrame: ...
def info(paths: _Paths) -> pandas.DataFrame: ...
