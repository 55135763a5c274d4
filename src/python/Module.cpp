// blockdump._core: the bindings of the recordings library over a recording's bytes (a
// memory-mapped file or a buffer), for the Python package beside it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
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
#include "NotesBindings.h"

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

// A block's blockStamp64 from its bytes, inline for the passes over every block.
std::int64_t stampAt(const std::uint8_t* bytes) {
    const auto le32 = [](const std::uint8_t* p) {
        return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    };
    return std::int64_t{le32(bytes + 4)} * 1'000'000 + le32(bytes + 8);
}

// The lower median of a recording's block intervals, as info gives it; 0 for fewer than two
// blocks.
std::int64_t medianInterval(const RecordingBytes& bytes) {
    const std::uint64_t n = bytes.blocks();
    if (n < 2) {
        return 0;
    }
    // Four bytes an interval where they all fit, as the recording's analysis keeps them.
    const auto k = static_cast<std::ptrdiff_t>((n - 2) / 2);
    std::vector<std::int32_t> narrow(static_cast<std::size_t>(n - 1));
    std::int64_t before = stampAt(bytes.block(0).data());
    for (std::uint64_t b = 1; b < n; ++b) {
        const std::int64_t stamp = stampAt(bytes.block(b).data());
        const std::int64_t interval = stamp - before;
        if (interval < INT32_MIN || interval > INT32_MAX) {
            narrow = {};
            std::vector<std::int64_t> wide(static_cast<std::size_t>(n - 1));
            for (std::uint64_t i = 1; i < n; ++i) {
                wide[static_cast<std::size_t>(i - 1)] =
                    stampAt(bytes.block(i).data()) - stampAt(bytes.block(i - 1).data());
            }
            std::nth_element(wide.begin(), wide.begin() + k, wide.end());
            return wide[static_cast<std::size_t>(k)];
        }
        narrow[static_cast<std::size_t>(b - 1)] = static_cast<std::int32_t>(interval);
        before = stamp;
    }
    std::nth_element(narrow.begin(), narrow.begin() + k, narrow.end());
    return narrow[static_cast<std::size_t>(k)];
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
        if (last + 1 < source.blocks()) {
            after = blockStamp64(decodeBlock(source.bytes().block(last + 1)));
            // Only a range of one block needs the recording's.
            median = first == last ? medianInterval(source.bytes()) : 0;
        }
        s = spectrum.finish(after, median);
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

// The last sample of the series in blocks [from, to), -1 where they hold none.
std::int32_t sampleBefore(const RecordingBytes& bytes, unsigned columns, unsigned column,
                          std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t b = to; b-- > from;) {
        const std::uint8_t* block = bytes.block(b).data();
        const std::size_t words = std::min<std::size_t>(decodeCount(block), DATA_WORDS);
        if (words > column) {
            return decodeWord(block, column + (words - 1 - column) / columns * columns);
        }
    }
    return -1;
}

// Runs piece(i) for each i < n, on threads beside this one where n > 1 (on this one where no
// thread can be made), then rethrows what the first that failed threw.
template <typename Piece>
void onThreads(unsigned n, Piece&& piece) {
    std::vector<std::exception_ptr> failed(n);
    const auto run = [&](unsigned i) {
        try {
            piece(i);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(n);
    unsigned here = 1;
    for (unsigned i = 1; i < n; ++i) {
        try {
            threads.emplace_back(run, i);
        } catch (const std::system_error&) {
            here = i;
            break;
        }
        here = i + 1;
    }
    run(0);
    for (unsigned i = here; i < n; ++i) {
        run(i);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::exception_ptr& e : failed) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
}

// (block, word, time_us, value) arrays of the crossings, the time in Unix microseconds. Two
// passes over the range, each split over a few threads for a long one (the scan is bound by
// memory, which one core does not fill): the first counts the crossings of each piece, so that
// the arrays are made at their size and each piece knows where its rows go, while the median
// interval is found beside it; the second fills them, each block's header read once.
py::tuple findCrossings(const Source& source, unsigned columns, unsigned column, bool above,
                        double level, std::uint64_t first, std::uint64_t last) {
    const RecordingBytes bytes = source.bytes();
    const CrossingBound bound = crossingBound(Threshold{above, level});
    constexpr std::uint64_t PIECE_MIN = 1 << 13;  // blocks: below this a thread costs more
    const std::uint64_t span = last - first + 1;
    const auto pieces = static_cast<unsigned>(std::clamp<std::uint64_t>(
        span / PIECE_MIN, 1, std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
    struct Piece {
        std::uint64_t from = 0;
        std::uint64_t to = 0;  // past the last
        std::uint64_t count = 0;
        std::uint64_t at = 0;  // its first row
    };
    std::vector<Piece> piece(pieces);
    for (unsigned i = 0; i < pieces; ++i) {
        piece[i].from = first + span * i / pieces;
        piece[i].to = first + span * (i + 1) / pieces;
    }
    std::int64_t median = 0;
    std::uint64_t count = 0;
    // Which blocks hold a crossing, so that the second pass reads only those (a byte each: the
    // pieces write theirs at once).
    std::vector<std::uint8_t> crossingBlocks(static_cast<std::size_t>(span));
    {
        py::gil_scoped_release unlocked;
        // The median as one more piece of work, beside the count, where there are pieces.
        onThreads(pieces > 1 ? pieces + 1 : 1, [&](unsigned i) {
            if (i == pieces) {
                median = medianInterval(bytes);
                return;
            }
            std::int32_t previous = sampleBefore(bytes, columns, column, first, piece[i].from);
            std::uint64_t n = 0;
            for (std::uint64_t b = piece[i].from; b < piece[i].to; ++b) {
                const std::size_t k =
                    crossingRows(bytes.block(b).data(), columns, column, bound, previous, nullptr);
                crossingBlocks[static_cast<std::size_t>(b - first)] = k != 0 ? 1 : 0;
                n += k;
            }
            piece[i].count = n;
        });
        for (Piece& p : piece) {
            p.at = count;
            count += p.count;
        }
        if (pieces == 1 && count > 0) {
            median = medianInterval(bytes);
        }
    }
    auto blocks = vector1<std::int64_t>(count);
    auto words = vector1<std::int64_t>(count);
    auto times = vector1<std::int64_t>(count);
    auto values = vector1<std::uint16_t>(count);
    if (count > 0) {
        std::int64_t* const blockColumn = blocks.mutable_data();
        std::int64_t* const wordColumn = words.mutable_data();
        std::int64_t* const timeColumn = times.mutable_data();
        std::uint16_t* const valueColumn = values.mutable_data();
        py::gil_scoped_release unlocked;
        onThreads(pieces, [&](unsigned p) {
            std::int32_t previous = sampleBefore(bytes, columns, column, first, piece[p].from);
            std::uint64_t left = piece[p].count;
            const auto at = static_cast<std::size_t>(piece[p].at);
            std::int64_t* blockOut = blockColumn + at;
            std::int64_t* wordOut = wordColumn + at;
            std::int64_t* timeOut = timeColumn + at;
            std::uint16_t* valueOut = valueColumn + at;
            std::uint8_t rows[DATA_WORDS];
            std::uint64_t after = piece[p].from;  // `previous` is the sample before this block
            for (std::uint64_t b = piece[p].from; b < piece[p].to && left > 0; ++b) {
                // Only the blocks the count found crossings in, the sample before them found
                // again where blocks were passed over.
                if (!crossingBlocks[static_cast<std::size_t>(b - first)]) {
                    continue;
                }
                if (after != b) {
                    const std::int32_t between = sampleBefore(bytes, columns, column, after, b);
                    previous = between >= 0 ? between : previous;
                }
                after = b + 1;
                const std::uint8_t* block = bytes.block(b).data();
                // At most the room counted, should the bytes have changed since.
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(
                    left, crossingRows(block, columns, column, bound, previous, rows)));
                if (k == 0) {
                    continue;
                }
                left -= k;
                // Where the block's samples lie in time, as wordStamp places them: row i of
                // `lines` at stamp + i * spread / lines, here i * q + (i * r) / lines, that
                // division by a multiply (i * r < 2^16, lines <= 250).
                const std::int64_t stamp = stampAt(block);
                std::optional<std::int64_t> next;
                if (b + 1 < bytes.blocks()) {
                    next = stampAt(bytes.block(b + 1).data()) - stamp;
                }
                const std::size_t used = std::min<std::size_t>(decodeCount(block), DATA_WORDS);
                const auto lines = static_cast<std::uint64_t>((used + columns - 1) / columns);
                const auto spread = static_cast<std::uint64_t>(sampleSpread(next, median));
                const std::uint64_t q = spread / lines;
                const std::uint64_t r = spread % lines;
                const std::uint64_t inverse = ((std::uint64_t{1} << 24) + lines - 1) / lines;
                const std::int64_t base = unixMicros(stamp);
                for (std::size_t j = 0; j < k; ++j) {
                    const std::uint64_t i = rows[j];
                    const std::size_t word = column + i * columns;
                    blockOut[j] = static_cast<std::int64_t>(b);
                    wordOut[j] = static_cast<std::int64_t>(word);
                    timeOut[j] =
                        base + static_cast<std::int64_t>(i * q + ((i * r * inverse) >> 24));
                    valueOut[j] = decodeWord(block, word);
                }
                blockOut += k;
                wordOut += k;
                timeOut += k;
                valueOut += k;
            }
            // Rows left unfilled where the bytes changed between the passes: the check after
            // reports a file that shrank; zeros rather than what the memory held.
            std::fill(blockOut, blockOut + left, 0);
            std::fill(wordOut, wordOut + left, 0);
            std::fill(timeOut, timeOut + left, 0);
            std::fill(valueOut, valueOut + left, 0);
        });
    }
    source.check();
    return py::make_tuple(blocks, words, times, values);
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

    addNoteFunctions(m);
    installMappingGuard();
}
