# The extension's types (src/python/Module.cpp): what the package's modules call.
from typing import Any

import numpy
import numpy.typing as npt
from typing_extensions import Buffer

BLOCK_SIZE: int
DATA_WORDS: int
HEADER_SIZE: int
UNIX_OFFSET_US: int
MAX_NOTES: int

def notes_path(recording: str) -> str: ...
def notes(file: str, columns: int) -> list[dict[str, Any]]: ...
def add_note(
    file: str,
    blocks: int,
    block: int,
    word: int,
    to_block: int | None,
    to_word: int,
    text: str,
    tag: str | None,
) -> int: ...
def remove_note(file: str, id: int) -> None: ...

def description(path: str) -> tuple[dict[str, object] | None, list[str]]: ...

class Source:
    """The bytes of one recording: a read-only mapped file or a buffer."""

    @staticmethod
    def open_file(path: str) -> Source: ...
    @staticmethod
    def from_buffer(buffer: Buffer, name: str) -> Source: ...
    def __buffer__(self, flags: int, /) -> memoryview: ...
    @property
    def name(self) -> str: ...
    @property
    def size(self) -> int: ...
    @property
    def blocks(self) -> int: ...
    @property
    def trailing_bytes(self) -> int: ...
    @property
    def mapped(self) -> bool: ...
    def check(self) -> None: ...
    def stamps(self) -> npt.NDArray[numpy.int64]: ...
    def intervals(self) -> npt.NDArray[numpy.int64]: ...
    def info_json(self, name: str) -> str: ...
    def table(
        self, columns: int, first: int, last: int
    ) -> tuple[
        npt.NDArray[numpy.uint16],
        npt.NDArray[numpy.bool_] | None,
        npt.NDArray[numpy.int64],
        npt.NDArray[numpy.int64],
        npt.NDArray[numpy.int64],
    ]: ...
    def stats_json(self, name: str, columns: int, first: int, last: int) -> str: ...
    def spectrum(
        self, columns: int, column: int, size: int, first: int, last: int
    ) -> tuple[float, int, npt.NDArray[numpy.float64], npt.NDArray[numpy.float64]]: ...
    def histogram(
        self,
        columns: int,
        column: int,
        bins: int,
        ranged: bool,
        lo: float,
        hi: float,
        first: int,
        last: int,
    ) -> tuple[
        npt.NDArray[numpy.float64], npt.NDArray[numpy.float64], npt.NDArray[numpy.uint64]
    ]: ...
    def xy(
        self, columns: int, x: int, y: int, width: int, height: int, first: int, last: int
    ) -> tuple[float, float, float, float, int, npt.NDArray[numpy.uint64]]: ...
    def find(
        self, columns: int, column: int, above: bool, level: float, first: int, last: int
    ) -> tuple[
        npt.NDArray[numpy.int64],
        npt.NDArray[numpy.int64],
        npt.NDArray[numpy.int64],
        npt.NDArray[numpy.uint16],
    ]: ...
