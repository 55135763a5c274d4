#!/usr/bin/python3
"""The Python package against blocktool on the same recordings, on Dask, and on bad input.

Run with the build's package folder on PYTHONPATH:
    blockdump_test.py --blocktool build/release/src/blocktool/blocktool
or with a Python that has the package from pip:
    VENV/bin/python blockdump_test.py --blocktool ... --installed-by pip
"""

import io
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import numpy
import pandas
import pandas.testing

import blockdump

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from programs import Program  # noqa: E402
from recordings import BASE, decode_all, encode, ramp, recordings  # noqa: E402
import suite  # noqa: E402

BLOCKTOOL = None
INSTALLED_BY = "debian"  # what the package under test came from: --installed-by


def decode(raw):
    """The test's own decoding: header tuples and word lists."""
    blocks = decode_all(raw)
    return [tuple(b[:4]) for b in blocks], [list(b[4]) for b in blocks]


def blocktool(*args):
    done = Program(BLOCKTOOL).run(*args)
    done.check_returncode()
    return done.stdout


def csv_frame(text, columns):
    """A `blocktool csv` export read back by pandas, in the dtypes to_pandas uses."""
    frame = pandas.read_csv(io.BytesIO(text), parse_dates=["time"])
    # pandas 3 reads the times at the resolution the text needs; to_pandas gives nanoseconds.
    frame["time"] = pandas.to_datetime(frame["time"], utc=True).astype("datetime64[ns, UTC]")
    kinds = {"block": "int64", "index": "int64"}
    kinds.update({f"v{c}": "UInt16" for c in range(columns)})
    return frame.astype(kinds).reset_index(drop=True)


class Folder(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, raw):
        path = os.path.join(self.folder, name.replace(" ", "_") + ".bin")
        with open(path, "wb") as f:
            f.write(raw)
        return path


class AgainstCommandLine(Folder):
    def test_info_equals_info_json(self):
        for name, raw in recordings().items():
            with self.subTest(name):
                path = self.write(name, raw)
                self.assertEqual(blockdump.Recording(path).info(),
                                 json.loads(blocktool("info", "--json", path)))

    def test_to_pandas_equals_the_csv_export(self):
        cases = [(3, 0, None), (1, 0, None), (250, 0, None), (7, 1, 3), (2, 2, 2)]
        for name, raw in recordings().items():
            path = self.write(name, raw)
            rec = blockdump.Recording(path)
            for columns, first, last in cases:
                if len(rec) == 0 and (first, last) != (0, None):
                    continue
                if len(rec) > 0 and (first >= len(rec) or (last or 0) >= len(rec)):
                    continue
                with self.subTest(name, columns=columns, first=first, last=last):
                    args = ["csv", "--columns", str(columns), "--first", str(first), path]
                    if last is not None:
                        args[1:1] = ["--last", str(last)]
                    expected = csv_frame(blocktool(*args), columns)
                    frame = rec.to_pandas(columns=columns, first=first, last=last)
                    pandas.testing.assert_frame_equal(frame, expected)
                    values, blocks = rec.samples(columns=columns, first=first, last=last)
                    self.assertEqual(values.shape, (len(expected), columns))
                    numpy.testing.assert_array_equal(blocks, expected["block"].to_numpy())
                    for c in range(columns):
                        column = expected[f"v{c}"]
                        numpy.testing.assert_array_equal(numpy.ma.getmaskarray(values)[:, c],
                                                         column.isna().to_numpy())
                        numpy.testing.assert_array_equal(
                            values[:, c].compressed(), column.dropna().to_numpy("uint16"))

    def test_arrays_equal_the_bytes_decoded_here(self):
        for name, raw in recordings().items():
            with self.subTest(name):
                headers, words = decode(raw)
                for rec in (blockdump.Recording(self.write(name, raw)),
                            blockdump.Recording(raw), blockdump.Recording(bytearray(raw))):
                    self.assertEqual(len(rec), len(headers))
                    self.assertEqual(rec.trailing_bytes, len(raw) % 512)
                    self.assertEqual([tuple(h) for h in rec.headers.tolist()], headers)
                    self.assertEqual(rec.words.tolist(), words)
                    self.assertEqual(rec.words_native().tolist(), words)
                    self.assertEqual(rec.words_native().dtype, numpy.dtype("=u2"))
                    stamps = [h[2] * 10**6 + h[3] for h in headers]
                    self.assertEqual(rec.stamps_us.tolist(), stamps)
                    self.assertEqual(rec.intervals_us.tolist(),
                                     [b - a for a, b in zip(stamps, stamps[1:])])
                    unix = numpy.array(stamps, dtype=numpy.int64) + 946684800 * 10**6
                    numpy.testing.assert_array_equal(rec.times, unix.view("datetime64[us]"))

    def test_views_are_views(self):
        rec = blockdump.Recording(self.write("gap", recordings()["gap"]))
        for view in (rec.headers, rec.words):
            self.assertFalse(view.flags.owndata)
            self.assertFalse(view.flags.writeable)


class BadInput(Folder):
    def test_paths(self):
        with self.assertRaises(FileNotFoundError):
            blockdump.Recording(os.path.join(self.folder, "missing.bin"))
        with self.assertRaises(IsADirectoryError):
            blockdump.Recording(self.folder)
        fifo = os.path.join(self.folder, "fifo")
        os.mkfifo(fifo)
        with self.assertRaisesRegex(OSError, "not a regular file"):
            blockdump.Recording(fifo)
        with self.assertRaises(TypeError):
            blockdump.Recording(42)

    def test_ranges_and_columns(self):
        rec = blockdump.Recording(recordings()["gap"])  # 7 blocks
        empty = blockdump.Recording(b"")
        for call in (rec.samples, rec.to_pandas):
            for kwargs, error in [
                ({"first": 7}, IndexError), ({"first": -1}, IndexError),
                ({"last": 7}, IndexError), ({"first": 3, "last": 2}, IndexError),
                ({"columns": 0}, ValueError), ({"columns": 251}, ValueError),
            ]:
                with self.subTest(call.__name__, **kwargs):
                    with self.assertRaises(error):
                        call(**kwargs)
            with self.assertRaises(IndexError):
                getattr(empty, call.__name__)(first=1)
        self.assertEqual(len(rec.to_pandas(columns=250, first=6, last=6)), 1)
        self.assertEqual(len(empty.to_pandas()), 0)

    def run_python(self, code):
        return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                              capture_output=True, text=True, env=os.environ)

    def test_file_shrinking_under_the_mapping(self):
        """A truncated mapped file: views read zeros, computations raise, nothing crashes."""
        path = self.write("big", b"")
        # Python's faulthandler, enabled after the import, takes SIGBUS first.
        for setup in ("", "faulthandler.enable()"):
            with self.subTest(setup=setup):
                with open(path, "wb") as f:
                    f.write(b"".join(encode(250, 0, BASE, i, ramp(250, i)) for i in range(64)))
                done = self.run_python(f"""
                    import faulthandler, os, blockdump
                    {setup}
                    rec = blockdump.Recording({path!r})
                    words = rec.words
                    before = int(words[:8].sum())
                    os.truncate({path!r}, 8 * 512)
                    assert int(words[:8].sum()) == before
                    assert int(words[8:].sum()) == 0, "past the new end reads zeros"
                    for call in (rec.info, rec.to_pandas, lambda: rec.headers,
                                 lambda: rec.stamps_us):
                        try:
                            call()
                        except OSError as error:
                            assert "shrank" in str(error), error
                        else:
                            raise AssertionError("no OSError")
                    print("survived")
                """)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.strip(), "survived")

    def test_missing_pandas_or_dask_names_what_brings_it(self):
        """The Debian package from the .deb or the CMake build, the pip extra from a wheel."""
        for hidden, call, package, extra in [
            ("pandas", "blockdump.Recording(b'').to_pandas()", "python3-pandas", "pandas"),
            ("pandas", "blockdump.dask.info([])", "python3-pandas", "dask"),
            ("dask", "blockdump.dask.read_samples([])", "python3-dask", "dask"),
            ("dask", "blockdump.dask.info([])", "python3-dask", "dask"),
        ]:
            if INSTALLED_BY == "pip":
                expected, other = f"pip install blockdump[{extra}]", package
            else:
                expected, other = f"apt-get install {package}", "pip install"
            with self.subTest(call, hidden=hidden):
                done = self.run_python(f"""
                    import sys
                    sys.modules[{hidden!r}] = None
                    import blockdump, blockdump.dask
                    blockdump.Recording(b"").samples()
                    try:
                        {call}
                    except ImportError as error:
                        print(error)
                """)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(expected, done.stdout)
                self.assertNotIn(other, done.stdout)

    def test_public_api_has_docstrings(self):
        import blockdump.dask as bdd
        public = [(blockdump, "Recording")]
        public += [(blockdump.Recording, name) for name in vars(blockdump.Recording)
                   if not name.startswith("_")]
        public += [(bdd, name) for name in bdd.__all__]
        for owner, name in public:
            with self.subTest(name):
                self.assertTrue((getattr(owner, name).__doc__ or "").strip())


class Described(Folder):
    """Recording.description and to_pandas() through blocktool's reader, against blocktool."""
    TOML = textwrap.dedent("""\
        title = "Bench 3"
        columns = 2
        [[series]]
        name = "pressure, inlet"
        unit = "bar"
        scale = 0.001
        offset = -1.5
        min = 0
        [[series]]
        name = "temp"
        """)

    def described(self, text=None, words=(1000, 2, 3000, 4, 65535)):
        path = self.write("RUN", b"".join(encode(len(words), 0, BASE, 250000 * i, list(words))
                                          for i in range(3)))
        with open(os.path.join(self.folder, "RUN.toml"), "w", encoding="utf-8") as f:
            f.write(self.TOML if text is None else text)
        return path

    def test_description_is_blocktools(self):
        rec = blockdump.Recording(self.described())
        self.assertEqual(rec.description, {
            "file": os.path.join(self.folder, "RUN.toml"), "title": "Bench 3", "columns": 2,
            "series": [
                {"name": "pressure, inlet", "unit": "bar", "scale": 0.001, "offset": -1.5,
                 "min": 0.0, "max": None, "description": ""},
                {"name": "temp", "unit": "", "scale": 1.0, "offset": 0.0, "min": None,
                 "max": None, "description": ""},
            ]})
        info = json.loads(blocktool("info", "--json", rec.name))
        self.assertEqual(info["description"], rec.description)

    def test_none_without_a_file_or_from_a_buffer(self):
        path = self.write("RUN", encode(2, 0, BASE, 0, [1, 2]))
        self.assertIsNone(blockdump.Recording(path).description)
        with open(path, "rb") as f:
            self.assertIsNone(blockdump.Recording(f.read()).description)

    def test_to_pandas_names_units_and_physical_values_as_csv(self):
        path = self.described()
        frame = blockdump.Recording(path).to_pandas()
        self.assertEqual(list(frame.columns), ["block", "time", "index", "pressure, inlet",
                                               "temp"])
        self.assertEqual(frame.attrs["units"], {"pressure, inlet": "bar", "temp": ""})
        self.assertEqual(str(frame["pressure, inlet"].dtype), "float64")
        # The values blocktool csv writes, read back as doubles, equal the frame's.
        exported = pandas.read_csv(io.BytesIO(blocktool("csv", path)))
        self.assertEqual(list(exported.columns)[3:], ["pressure, inlet [bar]", "temp"])
        numpy.testing.assert_array_equal(frame["pressure, inlet"].to_numpy(),
                                         exported["pressure, inlet [bar]"].to_numpy())
        numpy.testing.assert_array_equal(frame["temp"].to_numpy(),
                                         exported["temp"].to_numpy(dtype=float))
        # The last row of each block leaves its second field empty: NaN.
        self.assertTrue(numpy.isnan(frame["temp"].iloc[2]))
        self.assertEqual(frame["pressure, inlet"].iloc[2], 65535 * 0.001 - 1.5)

    def test_raw_reads_no_description(self):
        path = self.described()
        rec = blockdump.Recording(path)
        raw = rec.to_pandas(raw=True, columns=2)
        frame = csv_frame(blocktool("csv", "--raw", "--columns", "2", path), 2)
        pandas.testing.assert_frame_equal(raw, frame)
        self.assertNotIn("units", raw.attrs)
        # A series past those described stays counts under its vN.
        wider = rec.to_pandas(columns=3)
        self.assertEqual(list(wider.columns)[3:], ["pressure, inlet", "temp", "v2"])
        self.assertEqual(str(wider["v2"].dtype), "UInt16")

    def test_a_broken_description_raises_unless_raw(self):
        cases = [
            ("[[series]]\nscale = 0\n", "RUN.toml:2:9: 'scale' must not be 0"),
            ("title = = 1\n", "RUN.toml:1:9: "),
            ("columns = 300\n", "'columns' must be a whole number from 1 to 250"),
        ]
        for text, reason in cases:
            with self.subTest(text=text):
                rec = blockdump.Recording(self.described(text))
                with self.assertRaises(ValueError) as caught:
                    rec.description
                self.assertIn(reason, str(caught.exception))
                with self.assertRaises(ValueError):
                    rec.to_pandas()
                self.assertEqual(len(rec.to_pandas(raw=True)), 3 * 2)

    def test_unknown_keys_warn(self):
        rec = blockdump.Recording(self.described("titel = 'x'\n"))
        with self.assertWarns(UserWarning) as caught:
            self.assertEqual(rec.description["title"], "")
        self.assertIn("RUN.toml:1:1: unknown key 'titel'", str(caught.warning))


class OnDask(Folder):
    @classmethod
    def setUpClass(cls):
        from dask.distributed import Client, LocalCluster
        cls.cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def recordings(self):
        """Three files of different lengths and counts, so partitions end inside files."""
        paths = []
        for n, (blocks, count) in enumerate([(23, 250), (5, 7), (40, 100)]):
            raw = b"".join(encode(count, i % 3, BASE + n, i * 1000, ramp(count, i + n))
                           for i in range(blocks))
            paths.append(self.write(f"rec{n}", raw + b"\x00" * n))
        return paths

    def test_read_samples_equals_to_pandas_concatenated(self):
        import blockdump.dask as bdd
        paths = self.recordings()
        for per_partition, columns in [(6, 3), (1000, 250), (1, 1)]:
            with self.subTest(per_partition=per_partition, columns=columns):
                frame = bdd.read_samples(os.path.join(self.folder, "rec*.bin"), columns=columns,
                                         blocks_per_partition=per_partition)
                parts = bdd.partitions(paths, per_partition)
                self.assertEqual(frame.npartitions, len(parts))
                self.assertEqual(sum(last - first + 1 for _, first, last in parts), 68)
                got = frame.compute().reset_index(drop=True)
                pieces = []
                for path in paths:
                    piece = blockdump.Recording(path).to_pandas(columns=columns)
                    piece.insert(0, "file", path)
                    pieces.append(piece)
                expected = pandas.concat(pieces, ignore_index=True)
                # The paths' dtype is the installed pandas' and Dask's choice (object, or one
                # of pandas' string dtypes): the values are compared.
                for paths_of in (got, expected):
                    paths_of["file"] = paths_of["file"].astype(object)
                pandas.testing.assert_frame_equal(got, expected)
                # One column alone: Dask reads only that one where it can.
                self.assertEqual(frame.v0.max().compute(), expected.v0.max())
                self.assertEqual(frame[["block", f"v{columns - 1}"]].compute().shape,
                                 (len(expected), 2))

    def test_info_equals_each_files_info(self):
        import blockdump.dask as bdd
        paths = self.recordings()
        summary = bdd.info(paths)
        self.assertEqual(len(summary), 3)
        for (_, row), path in zip(summary.iterrows(), paths):
            info = blockdump.Recording(path).info()
            self.assertEqual(row["file"], path)
            self.assertEqual(row["blocks"], info["blocks"])
            self.assertEqual(row["trailing_bytes"], info["trailing_bytes"])
            self.assertEqual(row["interval_us.median"], info["interval_us"]["median"])
            self.assertEqual(row["overrun.total"], info["overrun"]["total"])
            self.assertEqual(row["gaps.list"], info["gaps"]["list"])
            self.assertEqual(row["last_time"], info["last_time"])

    def test_no_match(self):
        import blockdump.dask as bdd
        with self.assertRaises(FileNotFoundError):
            bdd.read_samples(os.path.join(self.folder, "none*.bin"))


def start(args):
    global BLOCKTOOL, INSTALLED_BY
    BLOCKTOOL = os.path.abspath(args.blocktool)
    INSTALLED_BY = args.installed_by


if __name__ == "__main__":
    sys.exit(suite.main(suite.BLOCKTOOL,
                        suite.option("--installed-by", choices=["debian", "pip"],
                                     default="debian",
                                     help="debian: the CMake build or the .deb; pip: a wheel"),
                        start=start))
