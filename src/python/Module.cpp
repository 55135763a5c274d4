// blockdump._core: the bindings of the recordings library over a recording's bytes (a
// memory-mapped file or a buffer), for the Python package beside it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
#include <string>

#include "BlockStamps.h"
#include "CsvRows.h"
#include "Description.h"
#include "FindPasses.h"
#include "Histogram.h"
#include "InfoJson.h"
#include "MappingGuard.h"
#include "Measure.h"
#include "RecordingBytes.h"
#include "SampleBlock.h"
#include "Source.h"
#include "TimeText.h"
#include "XyGrid.h"

#include "NotesBindings.h"

namespace py = pybind11;

namespace {

// The elements start uninitialised, so a caller must write all n before the array reaches Python.
// Making one needs the interpreter lock, so the functions below allocate either before they
// release it or after they have it back.
template <typename T>
py::array_t<T> vector1(std::size_t n) {
    return py::array_t<T>(static_cast<py::ssize_t>(n));
}

py::array_t<std::int64_t> stamps(const Source& source) {
    auto out = vector1<std::int64_t>(source.blocks());
    std::int64_t* p = out.mutable_data();
    {
        py::gil_scoped_release unlocked;
        source.bytes().stamps(p);
    }
    // Outside the scope, so that the lock is held again: check() may set a Python exception.
    // Stamps read as zeros past a shrunken file's end raise OSError here instead of being
    // returned.
    source.check();
    return out;
}

// One call yields both results: the figures go into `stats`, and the analysis with its intervals
// is returned. check() has passed by then, so the callers need none of their own.
RecordingAnalysis analyse(const Source& source, RecordingStats& stats) {
    RecordingAnalysis analysis;
    {
        py::gil_scoped_release unlocked;
        stats = source.bytes().analyse(analysis);
    }
    source.check();
    return analysis;
}

py::array_t<std::int64_t> intervals(const Source& source) {
    RecordingStats stats;
    const RecordingAnalysis analysis = analyse(source, stats);
    // Sized by the same collection that forEach walks below. `p` moves on once per value, so the
    // two must agree on the number or the write runs past the array.
    auto out = vector1<std::int64_t>(static_cast<std::size_t>(analysis.intervals().size()));
    std::int64_t* p = out.mutable_data();
    analysis.intervals().forEach([&](std::int64_t v) { *p++ = v; });
    return out;
}

std::string infoText(const Source& source, const std::string& name) {
    RecordingStats stats;
    analyse(source, stats);
    return infoJson(name, stats);
}

// The rows `blocktool csv` writes for blocks first..last: the words of each column (a mask
// marks the fields a row leaves empty), and per row its block, group index and stamp.
py::tuple table(const Source& source, unsigned columns, std::uint64_t first, std::uint64_t last) {
    const CsvRows layout(columns);
    std::uint64_t rows = 0;
    {
        py::gil_scoped_release unlocked;
        // A first pass only to learn the row count. The lock is taken back between the passes
        // because the numpy arrays cannot be made without it, and both passes must get the same
        // layout and range for the rows to fit.
        rows = source.bytes().csvRowCount(layout, first, last);
    }
    const auto n = static_cast<py::ssize_t>(rows);
    // Column by column, so a column's words lie side by side: with 3 columns and 1000 rows, the
    // third column starts at element 2000. The mask has the same shape.
    py::array_t<std::uint16_t> values({static_cast<py::ssize_t>(columns), n});
    py::array_t<bool> missing({static_cast<py::ssize_t>(columns), n});
    auto blocks = vector1<std::int64_t>(rows);
    auto index = vector1<std::int64_t>(rows);
    auto stamp = vector1<std::int64_t>(rows);
    bool anyMissing = false;
    {
        const CsvColumns out{rows,
                             values.mutable_data(),
                             missing.mutable_data(),
                             blocks.mutable_data(),
                             index.mutable_data(),
                             stamp.mutable_data()};
        py::gil_scoped_release unlocked;
        anyMissing = source.bytes().csvColumns(layout, first, last, out);
    }
    source.check();
    return py::make_tuple(values, anyMissing ? py::object(missing) : py::object(py::none()), blocks,
                          index, stamp);
}

// stats, spectrum and find over blocks [first, last] (first <= last < blocks, checked by the
// package), as blocktool computes them.
template <typename Take>
void eachBlock(const Source& source, std::uint64_t first, std::uint64_t last, Take&& take) {
    // Both ends are included, so first == last visits one block. The blocks come in rising order,
    // and the walk touches no Python object, so callers run it without the lock.
    const RecordingBytes bytes = source.bytes();
    for (std::uint64_t b = first; b <= last; ++b) {
        take(b, bytes.block(b).data());
    }
}

std::string statsOf(const Source& source, const std::string& name, unsigned columns,
                    std::uint64_t first, std::uint64_t last) {
    std::string text;
    {
        py::gil_scoped_release unlocked;
        StatsAccumulator stats;
        eachBlock(source, first, last,
                  [&](std::uint64_t, const std::uint8_t* block) { stats.addBlock(block); });
        text = statsJson(name, first, last, columns, stats.series(columns));
    }
    source.check();
    return text;
}

// (rate_hz, segments, freq_hz, magnitude); ValueError with the reason where there is none.
py::tuple spectrumOf(const Source& source, unsigned columns, unsigned column, unsigned size,
                     std::uint64_t first, std::uint64_t last) {
    Spectrum s;
    {
        py::gil_scoped_release unlocked;
        SpectrumAccumulator spectrum(columns, column, size);
        eachBlock(source, first, last, [&](std::uint64_t index, const std::uint8_t* block) {
            spectrum.addBlock(index, block);
        });
        std::optional<std::int64_t> after;
        std::int64_t median = 0;
        // `after` stays empty where the range ends with the recording: of 10 blocks, last = 8
        // reads the stamp of block 9, while last = 9 reads none and leaves the median at 0.
        if (last + 1 < source.blocks()) {
            after = blockStamp64(decodeBlock(source.bytes().block(last + 1)));
            // Only a range of one block needs the recording's.
            median = first == last ? medianInterval(source.bytes()) : 0;
        }
        s = spectrum.finish(after, median);
    }
    // Checked before the reason is looked at, so a file that shrank raises OSError and not a
    // ValueError drawn from the zeros read in its place.
    source.check();
    if (!s.reason.empty()) {
        throw py::value_error(s.reason);
    }
    auto freq = vector1<double>(s.freqHz.size());
    auto magnitude = vector1<double>(s.magnitude.size());
    std::copy(s.freqHz.begin(), s.freqHz.end(), freq.mutable_data());
    std::copy(s.magnitude.begin(), s.magnitude.end(), magnitude.mutable_data());
    return py::make_tuple(s.rateHz, s.segments, freq, magnitude);
}

// (block, word, time_us, value) arrays of the crossings, the time in Unix microseconds: the
// arrays made at the size the first pass counts, filled by the second.
py::tuple findCrossings(const Source& source, unsigned columns, unsigned column, bool above,
                        double level, std::uint64_t first, std::uint64_t last) {
    // One object for both passes: count() leaves each piece's first row, the blocks with crossings
    // and the median in it, and fill() relies on them. The constructor sizes its marks as last -
    // first + 1, so first must not be above last.
    FindPasses scan(source.bytes(), columns, column, Threshold{above, level}, first, last);
    std::uint64_t count = 0;
    {
        py::gil_scoped_release unlocked;
        count = scan.count();
    }
    auto blocks = vector1<std::int64_t>(count);
    auto words = vector1<std::int64_t>(count);
    auto times = vector1<std::int64_t>(count);
    auto values = vector1<std::uint16_t>(count);
    if (count > 0) {
        // Each array has exactly `count` elements, and fill() writes or zeroes them all, even when
        // the bytes change between the passes.
        const FindPasses::Columns out{blocks.mutable_data(), words.mutable_data(),
                                      times.mutable_data(), values.mutable_data()};
        py::gil_scoped_release unlocked;
        scan.fill(out);
    }
    source.check();
    return py::make_tuple(blocks, words, times, values);
}

// The description in force for the recording at `path` (blocktool's reader) as a dict, None
// where it has none, and its warnings; a broken one raises ValueError with the reason.
py::tuple descriptionOf(const std::string& path) {
    const DescriptionLoad load = loadDescription(path);
    if (load.failed()) {
        throw py::value_error(load.error);
    }
    py::list warnings;
    for (const std::string& w : load.warnings) {
        warnings.append(w);
    }
    const Description& d = load.description;
    if (!d.present()) {
        return py::make_tuple(py::none(), warnings);
    }
    // Keeps a limit that was not given (None) apart from one given as 0.
    const auto optional = [](const std::optional<double>& v) -> py::object {
        return v ? py::object(py::float_(*v)) : py::object(py::none());
    };
    py::list series;
    for (const SeriesDescription& s : d.series) {
        py::dict entry;
        entry["name"] = s.name;
        entry["unit"] = s.unit;
        entry["scale"] = s.scale;
        entry["offset"] = s.offset;
        entry["min"] = optional(s.min);
        entry["max"] = optional(s.max);
        entry["description"] = s.description;
        series.append(entry);
    }
    py::dict out;
    out["file"] = d.source;
    out["title"] = d.title;
    out["columns"] = d.columns ? py::object(py::int_(*d.columns)) : py::object(py::none());
    out["series"] = series;
    return py::make_tuple(out, warnings);
}

// histogram and xy over blocks [first, last], as blocktool computes them: (lo, hi, count);
// ValueError with the reason for a range refused.
py::tuple histogramOf(const Source& source, unsigned columns, unsigned column, unsigned bins,
                      bool ranged, double lo, double hi, std::uint64_t first, std::uint64_t last) {
    // Without `ranged` this stays empty, and lo and hi are not looked at. Both refusals below come
    // before any block is read.
    std::optional<ValueRange> range;
    if (ranged) {
        range = ValueRange{lo, hi};
        if (const auto reason = checkValueRange(*range)) {
            throw py::value_error(*reason);
        }
    }
    if (const auto reason = checkHistogramBins(bins)) {
        throw py::value_error(*reason);
    }
    Histogram h;
    {
        py::gil_scoped_release unlocked;
        // The blocks are walked once to count the values, and the bins are made from those counts
        // afterwards, so no second walk is needed when the range is left to histogram().
        ValueCounts counts(columns, column);
        eachBlock(source, first, last,
                  [&](std::uint64_t, const std::uint8_t* block) { counts.addBlock(block); });
        h = histogram(counts.counts(), bins, range);
    }
    source.check();
    // These have `bins` elements while the copies run to the length of h's vectors, so histogram()
    // has to give `bins` entries in each.
    auto los = vector1<double>(bins);
    auto his = vector1<double>(bins);
    auto count = vector1<std::uint64_t>(bins);
    std::copy(h.lo.begin(), h.lo.end(), los.mutable_data());
    std::copy(h.hi.begin(), h.hi.end(), his.mutable_data());
    std::copy(h.count.begin(), h.count.end(), count.mutable_data());
    return py::make_tuple(los, his, count);
}

// (x_lo, x_hi, y_lo, y_hi, n, count as height rows of width from the lowest y).
py::tuple xyOf(const Source& source, unsigned columns, unsigned x, unsigned y, unsigned width,
               unsigned height, std::uint64_t first, std::uint64_t last) {
    // The name travels with the size so that the refusal can say which one is wrong. Width is
    // tried first, and no block is read before both pass.
    for (const auto& [what, cells] : {std::pair{"width", width}, std::pair{"height", height}}) {
        if (const auto reason = checkXySize(what, cells)) {
            throw py::value_error(*reason);
        }
    }
    XyGrid g;
    {
        py::gil_scoped_release unlocked;
        XyCounter counter(columns, x, y, width, height);
        // The range is walked twice in a fixed order: bound() has to see each block before
        // startCounting(), and count() has to see the same blocks after it.
        eachBlock(source, first, last,
                  [&](std::uint64_t, const std::uint8_t* block) { counter.bound(block); });
        counter.startCounting();
        eachBlock(source, first, last,
                  [&](std::uint64_t, const std::uint8_t* block) { counter.count(block); });
        g = counter.finish();
    }
    source.check();
    // Row by row: in a grid 4 wide, the cell in row 2, column 1 is element 2 * 4 + 1 = 9, and
    // g.count is copied in that order.
    py::array_t<std::uint64_t> count(
        {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
    std::copy(g.count.begin(), g.count.end(), count.mutable_data());
    return py::make_tuple(g.xLo, g.xHi, g.yLo, g.yHi, g.n, count);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The recordings library under the blockdump package.";
    m.attr("BLOCK_SIZE") = BLOCK_SIZE;
    m.attr("DATA_WORDS") = DATA_WORDS;
    m.attr("HEADER_SIZE") = HEADER_SIZE;
    // What stamp 0 comes to in Unix microseconds, taken from unixMicros so that Python shares the
    // library's offset.
    m.attr("UNIX_OFFSET_US") = unixMicros(0);

    // Python owns the objects that open_file and from_buffer return and deletes them with the last
    // reference. The free functions bound as methods get the Source as their first argument.
    py::class_<Source>(m, "Source", py::buffer_protocol())
        .def_static("open_file", &Source::openFile, py::arg("path"))
        .def_static("from_buffer", &Source::fromBuffer, py::arg("buffer"), py::arg("name"))
        .def_buffer([](Source& s) {
            // A view of the bytes without a copy. The cast is there because buffer_info takes a
            // plain pointer; the final `true` marks the buffer read-only, as the file is mapped
            // for reading only. A view holds a reference to the Source, so the mapping lasts as
            // long as the view. For an empty recording data() still gives a valid address, with
            // size 0.
            return py::buffer_info(const_cast<std::uint8_t*>(s.data()), 1,
                                   py::format_descriptor<std::uint8_t>::format(), 1,
                                   {static_cast<py::ssize_t>(s.size())}, {py::ssize_t{1}}, true);
        })
        .def_property_readonly("name", &Source::name)
        .def_property_readonly("size", &Source::size)
        .def_property_readonly("blocks", &Source::blocks)
        .def_property_readonly("trailing_bytes", &Source::trailingBytes)
        .def_property_readonly("mapped", &Source::mapped)
        .def("check", &Source::check)
        .def("stamps", &stamps)
        .def("intervals", &intervals)
        .def("info_json", &infoText, py::arg("name"))
        .def("table", &table, py::arg("columns"), py::arg("first"), py::arg("last"))
        .def("stats_json", &statsOf, py::arg("name"), py::arg("columns"), py::arg("first"),
             py::arg("last"))
        .def("spectrum", &spectrumOf, py::arg("columns"), py::arg("column"), py::arg("size"),
             py::arg("first"), py::arg("last"))
        .def("find", &findCrossings, py::arg("columns"), py::arg("column"), py::arg("above"),
             py::arg("level"), py::arg("first"), py::arg("last"))
        .def("histogram", &histogramOf, py::arg("columns"), py::arg("column"), py::arg("bins"),
             py::arg("ranged"), py::arg("lo"), py::arg("hi"), py::arg("first"), py::arg("last"))
        .def("xy", &xyOf, py::arg("columns"), py::arg("x"), py::arg("y"), py::arg("width"),
             py::arg("height"), py::arg("first"), py::arg("last"));

    m.def("description", &descriptionOf, py::arg("path"));

    addNoteFunctions(m);
    // Done at import, before any Source can map a file.
    installMappingGuard();
}
