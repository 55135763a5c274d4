# The types of blockdump's public API, for editors and type checkers (the package ships
# py.typed). stubtest holds them against the modules (scripts/test-python-packages).
import os
from typing import Any

import numpy
import numpy.typing as npt
import pandas
from typing_extensions import Buffer

__all__ = ["Recording", "HEADER_DTYPE", "BLOCK_SIZE", "DATA_WORDS"]

BLOCK_SIZE: int
DATA_WORDS: int
HEADER_DTYPE: numpy.dtype[numpy.void]

class Recording:
    """One recording, from a file (memory-mapped) or from bytes or any buffer object."""

    def __init__(self, source: str | os.PathLike[str] | Buffer, name: str | None = None) -> None: ...
    def __len__(self) -> int: ...
    @property
    def name(self) -> str: ...
    @property
    def trailing_bytes(self) -> int: ...
    @property
    def nbytes(self) -> int: ...
    @property
    def headers(self) -> npt.NDArray[numpy.void]: ...
    @property
    def words(self) -> npt.NDArray[numpy.uint16]: ...
    def words_native(self) -> npt.NDArray[numpy.uint16]: ...
    @property
    def stamps_us(self) -> npt.NDArray[numpy.int64]: ...
    @property
    def times(self) -> npt.NDArray[numpy.datetime64]: ...
    @property
    def intervals_us(self) -> npt.NDArray[numpy.int64]: ...
    @property
    def description(self) -> dict[str, Any] | None: ...
    def info(self) -> dict[str, Any]: ...
    def samples(
        self, columns: int = 3, first: int = 0, last: int | None = None
    ) -> tuple[numpy.ma.MaskedArray[Any, numpy.dtype[numpy.uint16]], npt.NDArray[numpy.int64]]: ...
    def to_pandas(
        self,
        columns: int | None = None,
        first: int = 0,
        last: int | None = None,
        raw: bool = False,
    ) -> pandas.DataFrame: ...
    def stats(
        self, columns: int = 3, first: int = 0, last: int | None = None
    ) -> dict[str, Any]: ...
    def spectrum(
        self,
        column: int,
        size: int = 1024,
        first: int = 0,
        last: int | None = None,
        columns: int = 3,
    ) -> dict[str, Any]: ...
    def histogram(
        self,
        column: int,
        bins: int = 10,
        range: tuple[float, float] | None = None,
        first: int = 0,
        last: int | None = None,
        columns: int = 3,
    ) -> dict[str, npt.NDArray[Any]]: ...
    def xy(
        self,
        x: int,
        y: int,
        width: int = 128,
        height: int = 128,
        first: int = 0,
        last: int | None = None,
        columns: int = 3,
    ) -> dict[str, Any]: ...
    def find(
        self,
        column: int,
        above: float | None = None,
        below: float | None = None,
        first: int = 0,
        last: int | None = None,
        columns: int = 3,
    ) -> dict[str, npt.NDArray[Any]]: ...
    def notes(self, columns: int = 3) -> list[dict[str, Any]]: ...
    def add_note(
        self,
        at: int | tuple[int, int],
        text: str,
        to: int | tuple[int, int] | None = None,
        tag: str | None = None,
    ) -> int: ...
    def remove_note(self, id: int) -> None: ...
