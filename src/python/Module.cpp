// blockdump._core: the bindings of the recordings library over a recording's bytes (a
// memory-mapped file or a buffer), for the Python package beside it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BlockFile.h"
#include "CsvRows.h"
#include "InfoJson.h"
#include "Measure.h"
#include "RandomAccess.h"
#include "RecordingBytes.h"
#include "SampleBlock.h"
#include "TimeText.h"

#include "MappingGuard.h"

namespace py = pybind11;

namespace {

[[noreturn]] void throwErrno(int error, const std::string& name) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.c_str());
    throw py::error_already_set();
}

// The bytes of one recording. A file is mapped read-only; its size at open is the recording's
// size, and every computation checks afterwards that the file still holds that many bytes.
class Source {
  public:
    static Source* openFile(const std::string& path) {
        auto* source = new Source();
        source->name_ = path;
        source->file_ = std::make_unique<BlockFile>();
        BlockFile& file = *source->file_;
        if (!file.open(path, BlockFile::Fifo::NoWait)) {
            const int error = errno;
            delete source;
            // A pipe or device has no size to map; it would read as an empty recording.
            if (error == EINVAL) {
                PyErr_Format(PyExc_OSError,
                             "cannot map %s: not a regular file (read its bytes and pass those)",
                             path.c_str());
                throw py::error_already_set();
            }
            throwErrno(error, path);
        }
        source->size_ = static_cast<std::size_t>(file.size());
        if (source->size_ > 0) {
            if (!file.mapWhole(source->map_, source->size_)) {
                const int error = errno;
                delete source;
                throwErrno(error, path);
            }
            void* map = const_cast<std::uint8_t*>(source->map_.data());
            if (!guardMapping(map, source->size_)) {
                delete source;
                throwErrno(EMFILE, path);
            }
            source->guarded_ = true;
            source->data_ = source->map_.data();
        }
        return source;
    }

    static Source* fromBuffer(const py::object& object, const std::string& name) {
        auto* source = new Source();
        source->name_ = name;
        if (PyObject_GetBuffer(object.ptr(), &source->view_, PyBUF_SIMPLE) != 0) {
            delete source;
            throw py::error_already_set();
        }
        source->hasView_ = true;
        source->size_ = static_cast<std::size_t>(source->view_.len);
        if (source->size_ > 0) {
            source->data_ = static_cast<const std::uint8_t*>(source->view_.buf);
        }
        return source;
    }

    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() {
        // Out of the guard's table before the view unmaps it (the members go after this).
        if (guarded_) {
            releaseMapping(const_cast<std::uint8_t*>(map_.data()), size_);
        }
        if (hasView_) {
            PyBuffer_Release(&view_);
        }
    }

    const std::string& name() const { return name_; }
    std::size_t size() const { return size_; }
    std::uint64_t blocks() const { return bytes().blocks(); }
    std::uint64_t trailingBytes() const { return bytes().trailingBytes(); }
    const std::uint8_t* data() const { return data_ != nullptr ? data_ : &EMPTY; }
    bool mapped() const { return map_.data() != nullptr; }
    RecordingBytes bytes() const { return RecordingBytes(data_, size_); }

    // Raises OSError when the file no longer holds the bytes it had at open: what was read
    // past its new end are zeros, not the recording.
    void check() const {
        if (!file_) {
            return;
        }
        const std::int64_t now = file_->size();
        if (now < 0) {
            throwErrno(errno, name_);
        }
        if (static_cast<std::uint64_t>(now) < size_) {
            PyErr_Format(PyExc_OSError, "cannot read %s: the file shrank from %zu to %lld bytes",
                         name_.c_str(), size_, static_cast<long long>(now));
            throw py::error_already_set();
        }
    }

  private:
    Source() = default;

    static constexpr std::uint8_t EMPTY = 0;
    std::string name_;
    std::unique_ptr<BlockFile> file_;
    io::MappedView map_;
    bool guarded_ = false;
    Py_buffer view_{};
    bool hasView_ = false;
    std::size_t size_ = 0;
    const std::uint8_t* data_ = nullptr;
};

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
    source.check();
    return out;
}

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
        rows = source.bytes().csvRowCount(layout, first, last);
    }
    const auto n = static_cast<py::ssize_t>(rows);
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
        if (last + 1 < source.blocks()) {
            after = blockStamp64(decodeBlock(source.bytes().block(last + 1)));
        }
        s = spectrum.finish(after);
    }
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

// (block, word, time_us, value) arrays of the crossings, the time in Unix microseconds.
py::tuple findCrossings(const Source& source, unsigned columns, unsigned column, bool above,
                        double level, std::uint64_t first, std::uint64_t last) {
    std::vector<Crossing> found;
    std::vector<std::int64_t> times;
    {
        py::gil_scoped_release unlocked;
        RecordingAnalysis analysis;
        const RecordingBytes bytes = source.bytes();
        const std::int64_t median = bytes.analyse(analysis).intervalMedian.value_or(0);
        CrossingScan scan(columns, column, Threshold{above, level});
        eachBlock(source, first, last, [&](std::uint64_t index, const std::uint8_t* block) {
            scan.addBlock(index, block, [&](const Crossing& c) {
                found.push_back(c);
                return true;
            });
        });
        for (const Crossing& c : found) {
            const SampleBlock header = decodeBlock(bytes.block(c.block));
            std::optional<std::int64_t> next;
            if (c.block + 1 < bytes.blocks()) {
                next = blockStamp64(decodeBlock(bytes.block(c.block + 1)));
            }
            times.push_back(unixMicros(
                wordStamp(blockStamp64(header), header.count, next, median, c.word, columns)));
        }
    }
    source.check();
    auto blocks = vector1<std::int64_t>(found.size());
    auto words = vector1<std::int64_t>(found.size());
    auto time = vector1<std::int64_t>(found.size());
    auto values = vector1<std::uint16_t>(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        blocks.mutable_data()[i] = static_cast<std::int64_t>(found[i].block);
        words.mutable_data()[i] = found[i].word;
        time.mutable_data()[i] = times[i];
        values.mutable_data()[i] = found[i].value;
    }
    return py::make_tuple(blocks, words, time, values);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The recordings library under the blockdump package.";
    m.attr("BLOCK_SIZE") = BLOCK_SIZE;
    m.attr("DATA_WORDS") = DATA_WORDS;
    m.attr("HEADER_SIZE") = HEADER_SIZE;
    m.attr("UNIX_OFFSET_US") = unixMicros(0);

    py::class_<Source>(m, "Source", py::buffer_protocol())
        .def_static("open_file", &Source::openFile, py::arg("path"))
        .def_static("from_buffer", &Source::fromBuffer, py::arg("buffer"), py::arg("name"))
        .def_buffer([](Source& s) {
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
             py::arg("level"), py::arg("first"), py::arg("last"));

    installMappingGuard();
}
