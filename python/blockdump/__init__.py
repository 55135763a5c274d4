"""A data logger's block recordings as numpy arrays and pandas frames.

A recording is a flat file of 512-byte blocks: a little-endian header (count, overrun, seconds,
micros) and 250 big-endian 16-bit data words. ``Recording`` maps the file and reads it with the
same C++ library as ``blocktool``, so both give the same answers.

    >>> import blockdump
    >>> rec = blockdump.Recording("run42.bin")
    >>> rec.info()["interval_us"]["median"]
"""

import json
import os
import warnings

import numpy

from . import _core

__all__ = ["Recording", "HEADER_DTYPE", "BLOCK_SIZE", "DATA_WORDS"]

BLOCK_SIZE = _core.BLOCK_SIZE
DATA_WORDS = _core.DATA_WORDS

#: One block's header as numpy reads it from the block's 512 bytes (the words are skipped).
HEADER_DTYPE = numpy.dtype({
    "names": ["count", "overrun", "seconds", "micros"],
    "formats": ["<u2", "<u2", "<i4", "<i4"],
    "offsets": [0, 2, 4, 8],
    "itemsize": BLOCK_SIZE,
})


def _need(module, extra, package):
    """Imports an optional module, or says what brings it: the pip extra when this package
    came from a wheel (pip), the Debian package otherwise."""
    import importlib
    import importlib.util
    try:
        return importlib.import_module(module)
    except ImportError as error:
        if importlib.util.find_spec(f"{__name__}._wheel") is not None:
            hint = f"pip install blockdump[{extra}]"
        else:
            hint = f"install the Debian package {package} (apt-get install {package})"
        raise ImportError(f"blockdump needs {module} for this: {hint}") from error


class Recording:
    """One recording, from a file (memory-mapped) or from bytes or any buffer object.

    Opening reads nothing but the file's size. ``headers`` and ``words`` are read-only views on
    the mapped bytes (no copy); ``stamps_us``, ``times``, ``intervals_us``, ``words_native()``,
    ``samples()`` and ``to_pandas()`` are copies.

    ``name`` is the ``file`` of ``info()``: by default the path as given, "" for a buffer.

    When the file shrinks while it is open, a view reads zeros past its new end (the process
    is not killed), and every method that computes raises ``OSError``.

    Errors: a missing file raises ``FileNotFoundError``, a folder ``IsADirectoryError``, a pipe
    or device ``OSError``, a source that is neither a path nor a buffer ``TypeError``; ``first``
    or ``last`` outside the recording ``IndexError``, ``columns`` outside 1..250 ``ValueError``.
    On an empty recording ``stats()``, ``spectrum()`` and ``find()`` raise ``IndexError`` saying
    it is empty; ``samples()`` and ``to_pandas()`` give no rows.
    """

    def __init__(self, source, name=None):
        if isinstance(source, (str, os.PathLike)):
            path = os.fspath(source)
            self._source = _core.Source.open_file(path)
            self._name = path if name is None else name
            self._path = path
        elif _is_buffer(source):
            self._name = "" if name is None else name
            self._source = _core.Source.from_buffer(source, self._name)
            self._path = None
        else:
            raise TypeError(f"Recording takes a path, bytes or a buffer, not "
                            f"{type(source).__name__}")

    def __len__(self):
        """Complete blocks."""
        return self._source.blocks

    def __repr__(self):
        return (f"Recording({self._name!r}: {len(self)} blocks, "
                f"{self.trailing_bytes} trailing bytes)")

    @property
    def name(self):
        """The path as given (the ``file`` of ``info()``)."""
        return self._name

    @property
    def trailing_bytes(self):
        """Bytes past the last complete block."""
        return self._source.trailing_bytes

    @property
    def nbytes(self):
        """The recording's size in bytes, as it was at opening."""
        return self._source.size

    def _check(self):
        self._source.check()

    @property
    def headers(self):
        """Structured array, one element a block: count u2, overrun u2, seconds i4, micros i4.

        A view on the recording's bytes (little-endian fields, as the file holds them)."""
        self._check()
        return numpy.ndarray((len(self),), dtype=HEADER_DTYPE, buffer=self._source, offset=0)

    @property
    def words(self):
        """(blocks, 250) uint16 array of the data words, big-endian: a view, no copy.

        numpy byte-swaps each word as it reads it, so a sum over this view runs about 2x slower
        than over a native array; ``words_native()`` makes that native copy."""
        self._check()
        n = len(self)
        return numpy.ndarray((n, DATA_WORDS), dtype=">u2", buffer=self._source,
                             offset=_core.HEADER_SIZE if n else 0, strides=(BLOCK_SIZE, 2))

    def words_native(self):
        """The data words as a native-endian (blocks, 250) uint16 copy."""
        out = self.words.astype(numpy.uint16)
        self._check()
        return out

    @property
    def stamps_us(self):
        """int64 stamps, seconds * 10**6 + micros since 2000-01-01 UTC, nothing wrapped (a copy)."""
        return self._source.stamps()

    @property
    def times(self):
        """The block times as datetime64[us] in UTC (a copy)."""
        return (self._source.stamps() + _core.UNIX_OFFSET_US).view("datetime64[us]")

    @property
    def intervals_us(self):
        """int64 intervals between consecutive blocks, len(rec) - 1 of them (a copy)."""
        return self._source.intervals()

    @property
    def description(self):
        """What the series are, from the TOML file beside the recording (``RUN.toml`` beside
        ``RUN.bin``, else ``blockdump.toml`` in its folder), read by blocktool's reader once:
        a dict of ``file``, ``title``, ``columns`` (None where not given) and ``series``, each
        with ``name``, ``unit``, ``scale``, ``offset``, ``min``, ``max`` (None where not given)
        and ``description``. None where there is none, and for a recording from a buffer.
        Unknown keys are warnings (``UserWarning``); a broken description raises
        ``ValueError`` naming file, line and column."""
        if not hasattr(self, "_description"):
            try:
                found, said = (None, []) if self._path is None else _core.description(self._path)
            except ValueError as error:
                self._description = error
            else:
                self._description = found
                for text in said:
                    warnings.warn(text, stacklevel=2)
        if isinstance(self._description, ValueError):
            raise ValueError(str(self._description))
        return self._description

    def info(self):
        """The integrity report, equal to ``json.loads`` of ``blocktool info --json FILE``."""
        return json.loads(self._source.info_json(self._name))

    def _range(self, columns, first, last):
        if isinstance(columns, bool) or not isinstance(columns, (int, numpy.integer)):
            raise TypeError("columns must be an integer")
        if not 1 <= columns <= DATA_WORDS:
            raise ValueError(f"columns must be 1..{DATA_WORDS}, not {columns}")
        n = len(self)
        if n == 0 and (first != 0 or last is not None):
            which = f"first block {first}" if first != 0 else f"last block {last}"
            raise IndexError(f"{which} is outside {self._empty()}")
        if first < 0 or (first >= n and n > 0):
            raise IndexError(f"first block {first} is outside 0..{n - 1}")
        if last is None:
            last = n - 1
        elif last < first or last >= n:
            raise IndexError(f"last block {last} is outside {first}..{n - 1}")
        return int(columns), int(first), int(last)

    def _empty(self):
        named = f" {self._name!r}" if self._name else ""
        return f"the recording{named}: it is empty, with no blocks"

    def _table(self, columns, first, last):
        columns, first, last = self._range(columns, first, last)
        if last < first:  # an empty recording
            empty = numpy.zeros(0, numpy.int64)
            return numpy.zeros((columns, 0), numpy.uint16), None, empty, empty, empty.copy()
        return self._source.table(columns, first, last)

    def samples(self, columns=3, first=0, last=None):
        """The data words in use as ``blocktool csv`` reads them: ``(values, blocks)``.

        ``values`` is a (rows, columns) uint16 ``numpy.ma.MaskedArray``: each block's
        min(count, 250) words, ``columns`` a row, the fields past the last word masked.
        ``blocks`` holds each row's block number (int64). Blocks ``first..last`` (inclusive,
        0-based; ``last=None`` is the last block)."""
        values, missing, blocks, _, _ = self._table(columns, first, last)
        mask = numpy.ma.nomask if missing is None else missing.T
        return numpy.ma.MaskedArray(values.T, mask=mask), blocks

    def _measured(self, columns, first, last, column=None):
        columns, first, last = self._range(columns, first, last)
        if last < first:
            raise IndexError(f"no blocks to measure in {self._empty()}")
        if column is not None:
            if isinstance(column, bool) or not isinstance(column, (int, numpy.integer)):
                raise TypeError("column must be an integer")
            if not 0 <= column < columns:
                raise ValueError(f"column {column} is not one of the {columns} series "
                                 f"(0 to {columns - 1})")
            column = int(column)
        return columns, first, last, column

    def stats(self, columns=3, first=0, last=None):
        """Per series n, min, max, mean, std (population) and rms of blocks ``first..last``:
        a dict equal to ``json.loads`` of ``blocktool stats --json``; None for the five values
        of a series without samples. The sums are exact integers."""
        columns, first, last, _ = self._measured(columns, first, last)
        return json.loads(self._source.stats_json(self._name, columns, first, last))

    def spectrum(self, column, size=1024, first=0, last=None, columns=3):
        """The spectrum of series ``column`` by Welch's method, as ``blocktool spectrum`` and
        ``/api/spectrum`` give it: a dict with first, last, column, size, rate_hz, segments and
        the float64 arrays freq_hz and magnitude (size // 2 + 1 each). ``ValueError`` with the
        reason where the range's sample rate is not constant or it has fewer than ``size``
        samples."""
        columns, first, last, column = self._measured(columns, first, last, column)
        if isinstance(size, bool) or not isinstance(size, (int, numpy.integer)):
            raise TypeError("size must be an integer")
        if not (16 <= size <= 65536 and size & (size - 1) == 0):
            raise ValueError(f"size must be a power of two from 16 to 65536, not {size}")
        rate, segments, freq, magnitude = self._source.spectrum(columns, column, int(size),
                                                                first, last)
        return {"first": first, "last": last, "column": column, "size": int(size),
                "rate_hz": rate, "segments": segments, "freq_hz": freq, "magnitude": magnitude}

    def find(self, column, above=None, below=None, first=0, last=None, columns=3):
        """The samples of series ``column`` in blocks ``first..last`` that rise from at most
        ``above`` to above it, or fall from at least ``below`` to below it (give one), in file
        order, as ``blocktool find`` lists them: a dict of arrays ``block``, ``word``,
        ``time_us`` (int64, Unix microseconds) and ``value`` (uint16)."""
        columns, first, last, column = self._measured(columns, first, last, column)
        if (above is None) == (below is None):
            raise TypeError("give one of above and below")
        level = float(above if above is not None else below)
        if not numpy.isfinite(level):
            raise ValueError(f"the level must be a finite number, not {level}")
        blocks, words, times, values = self._source.find(columns, column, above is not None,
                                                         level, first, last)
        return {"block": blocks, "word": words, "time_us": times, "value": values}

    def histogram(self, column, bins=10, range=None, first=0, last=None, columns=3):
        """The histogram of series ``column`` in blocks ``first..last``, as ``blocktool
        histogram`` and ``/api/histogram`` give it: a dict of arrays ``lo``, ``hi`` (float64,
        the bins' edges) and ``count`` (uint64). Every sample is counted exactly; the bins are
        ``numpy.histogram(values, bins, range)``'s, edge for edge: ``range=(lo, hi)`` (default
        the least to the greatest value), a bin holding ``lo <= x < hi``, the last ``x == hi``
        too."""
        columns, first, last, column = self._measured(columns, first, last, column)
        if isinstance(bins, bool) or not isinstance(bins, (int, numpy.integer)):
            raise TypeError("bins must be an integer")
        if not 1 <= bins <= 1_000_000:
            raise ValueError(f"bins must be 1 to 1000000, not {bins}")
        lo = hi = 0.0
        if range is not None:
            lo, hi = (float(v) for v in range)
        los, his, count = self._source.histogram(columns, column, int(bins), range is not None,
                                                 lo, hi, first, last)
        return {"lo": los, "hi": his, "count": count}

    def xy(self, x, y, width=128, height=128, first=0, last=None, columns=3):
        """Series ``y`` against series ``x`` in blocks ``first..last``, as ``/api/xy`` gives
        it: the number of samples in each cell of a ``width`` x ``height`` grid over the least
        to the greatest value of each (``numpy.histogram2d``'s bins), every row that holds
        both counted. A dict: ``x`` and ``y`` ({"lo", "hi"}), ``width``, ``height``, ``n`` (the
        pairs) and ``count``, a (height, width) uint64 array whose row 0 is the lowest y."""
        columns, first, last, x = self._measured(columns, first, last, x)
        _, _, _, y = self._measured(columns, first, last, y)
        for name, cells in (("width", width), ("height", height)):
            if isinstance(cells, bool) or not isinstance(cells, (int, numpy.integer)):
                raise TypeError(f"{name} must be an integer")
            if not 1 <= cells <= 2048:
                raise ValueError(f"{name} must be 1 to 2048, not {cells}")
        x_lo, x_hi, y_lo, y_hi, n, count = self._source.xy(columns, x, y, int(width),
                                                           int(height), first, last)
        return {"x": {"lo": x_lo, "hi": x_hi}, "y": {"lo": y_lo, "hi": y_hi},
                "width": int(width), "height": int(height), "n": n, "count": count}

    def _notes_path(self):
        if self._path is None:
            raise TypeError("a recording from a buffer has no notes: they live in a file "
                            "beside the recording's (RUN.notes.json beside RUN.bin)")
        return self._path

    def notes(self, columns=3):
        """The notes on the recording, kept in RUN.notes.json beside RUN.bin, as
        ``blocktool notes`` lists them: a list of dicts with ``id``, ``block``, ``word``,
        ``time_us`` (Unix microseconds of that sample, ``columns`` words a sample time; None past
        the recording's end), ``to_block``, ``to_word`` and ``to_time_us`` (None unless the note
        is a range), ``tag`` (None for none), ``text``, ``created_ms`` and ``changed_ms`` (Unix
        milliseconds). ``pandas.DataFrame(rec.notes())`` makes a frame of them. No notes file
        is no notes; a damaged one raises ``ValueError`` with the reason."""
        path = self._notes_path()
        if isinstance(columns, bool) or not isinstance(columns, (int, numpy.integer)):
            raise TypeError("columns must be an integer")
        if not 1 <= columns <= DATA_WORDS:
            raise ValueError(f"columns must be 1..{DATA_WORDS}, not {columns}")
        return _core.notes(path, int(columns))

    @staticmethod
    def _place(place, what):
        if isinstance(place, tuple) and len(place) == 2:
            block, word = place
        else:
            block, word = place, 0
        for value in (block, word):
            if isinstance(value, bool) or not isinstance(value, (int, numpy.integer)):
                raise TypeError(f"{what} is a block or a (block, word) pair of integers, "
                                f"not {place!r}")
        if block < 0:
            raise IndexError(f"{what}: block {block} is not a block number")
        if not 0 <= word < DATA_WORDS:
            raise ValueError(f"{what}: word {word} is outside 0..{DATA_WORDS - 1}")
        return int(block), int(word)

    def add_note(self, at, text, to=None, tag=None):
        """Adds a note at ``at`` (a block, or a ``(block, word)`` pair), over to ``to`` for a
        range, with a short ``tag``, through the same lock as ``blocktool note``; returns its
        id. A block past the recording's end raises ``IndexError``; a text (1 to 10,000
        characters) or tag (1 to 32) out of bounds ``ValueError``."""
        path = self._notes_path()
        block, word = self._place(at, "at")
        to_block, to_word = self._place(to, "to") if to is not None else (None, 0)
        if not isinstance(text, str) or (tag is not None and not isinstance(tag, str)):
            raise TypeError("text and tag are strings")
        return _core.add_note(path, len(self), block, word, to_block, to_word, text, tag)

    def remove_note(self, id):
        """Removes note ``id``; ``KeyError`` if no note has it."""
        path = self._notes_path()
        if isinstance(id, bool) or not isinstance(id, (int, numpy.integer)):
            raise TypeError("a note's id is an integer")
        if id < 1:
            raise KeyError(f"no note has the id {id}")
        _core.remove_note(path, int(id))

    def to_pandas(self, columns=None, first=0, last=None, raw=False):
        """A DataFrame with the columns of ``blocktool csv``: block (int64), time
        (datetime64[ns, UTC]), index (int64), then one column a series.

        With a ``description``, a series it describes is named after it and holds float64
        physical values, raw * scale + offset (NaN where the CSV leaves a field empty), and
        ``DataFrame.attrs["units"]`` maps those names to their units; ``columns`` defaults to
        the description's. The other series, and all of them with ``raw=True`` (which reads no
        description) or without one, are v0.. in pandas' nullable UInt16 (<NA> where empty);
        ``columns`` then defaults to 3."""
        pandas = _need("pandas", "pandas", "python3-pandas")
        described = None if raw else self.description
        if columns is None:
            columns = (described or {}).get("columns") or 3
        values, missing, blocks, index, stamps = self._table(columns, first, last)
        ns = (stamps + _core.UNIX_OFFSET_US) * 1000
        data = {
            "block": blocks,
            "time": pandas.DatetimeIndex(ns.view("datetime64[ns]"), tz="UTC"),
            "index": index,
        }
        series = described["series"] if described else []
        units = {}
        no_mask = numpy.zeros(values.shape[1], dtype=bool)
        for c in range(values.shape[0]):
            mask = no_mask if missing is None else missing[c]
            if c < len(series):
                s = series[c]
                physical = values[c].astype(numpy.float64) * s["scale"] + s["offset"]
                physical[mask] = numpy.nan
                data[s["name"]] = physical
                units[s["name"]] = s["unit"]
            else:
                data[f"v{c}"] = pandas.arrays.IntegerArray(values[c], mask.copy())
        frame = pandas.DataFrame(data, copy=False)
        if described:
            frame.attrs["units"] = units
        return frame


def _is_buffer(obj):
    try:
        memoryview(obj).release()
        return True
    except TypeError:
        return False
