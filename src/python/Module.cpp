// blockdump._core: a recording's bytes (a memory-mapped file or a buffer) and the recordings
// library over them, for the Python package beside it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Analysis.h"
#include "Commands.h"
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
        // Not blocking: a FIFO would wait for a writer here.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            throwErrno(errno, path);
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            ::close(fd);
            throwErrno(error, path);
        }
        if (S_ISDIR(info.st_mode)) {
            ::close(fd);
            throwErrno(EISDIR, path);
        }
        // A pipe or device has no size to map; it would read as an empty recording.
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            PyErr_Format(PyExc_OSError,
                         "cannot map %s: not a regular file (read its bytes and pass those)",
                         path.c_str());
            throw py::error_already_set();
        }
        auto* source = new Source();
        source->name_ = path;
        source->fd_ = fd;
        source->size_ = static_cast<std::size_t>(info.st_size);
        if (source->size_ > 0) {
            void* map = ::mmap(nullptr, source->size_, PROT_READ, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) {
                const int error = errno;
                delete source;
                throwErrno(error, path);
            }
            if (!guardMapping(map, source->size_)) {
                ::munmap(map, source->size_);
                delete source;
                throwErrno(EMFILE, path);
            }
            source->map_ = map;
            source->data_ = static_cast<const std::uint8_t*>(map);
            ::madvise(map, source->size_, MADV_SEQUENTIAL);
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
        if (map_ != nullptr) {
            releaseMapping(map_, size_);
            ::munmap(map_, size_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (hasView_) {
            PyBuffer_Release(&view_);
        }
    }

    const std::string& name() const { return name_; }
    std::size_t size() const { return size_; }
    std::uint64_t blocks() const { return size_ / BLOCK_SIZE; }
    std::uint64_t trailingBytes() const { return size_ % BLOCK_SIZE; }
    const std::uint8_t* data() const { return data_ != nullptr ? data_ : &EMPTY; }
    bool mapped() const { return map_ != nullptr; }

    std::span<const std::uint8_t, BLOCK_SIZE> block(std::uint64_t index) const {
        return std::span<const std::uint8_t, BLOCK_SIZE>(data_ + index * BLOCK_SIZE, BLOCK_SIZE);
    }

    // Raises OSError when the file no longer holds the bytes it had at open: what was read
    // past its new end are zeros, not the recording.
    void check() const {
        if (fd_ < 0) {
            return;
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            throwErrno(errno, name_);
        }
        if (static_cast<std::uint64_t>(info.st_size) < size_) {
            PyErr_Format(PyExc_OSError, "cannot read %s: the file shrank from %zu to %lld bytes",
                         name_.c_str(), size_, static_cast<long long>(info.st_size));
            throw py::error_already_set();
        }
    }

  private:
    Source() = default;

    static constexpr std::uint8_t EMPTY = 0;
    std::string name_;
    int fd_ = -1;
    void* map_ = nullptr;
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
    const std::uint64_t n = source.blocks();
    auto out = vector1<std::int64_t>(n);
    std::int64_t* p = out.mutable_data();
    {
        py::gil_scoped_release unlocked;
        SampleBlock block;
        for (std::uint64_t i = 0; i < n; ++i) {
            decodeHeader(source.block(i), block);
            p[i] = blockStamp64(block);
        }
    }
    source.check();
    return out;
}

RecordingAnalysis analyse(const Source& source, RecordingStats& stats) {
    RecordingAnalysis analysis;
    {
        py::gil_scoped_release unlocked;
        SampleBlock block;
        for (std::uint64_t i = 0; i < source.blocks(); ++i) {
            decodeHeader(source.block(i), block);
            analysis.add(block);
        }
        stats = analysis.finish(source.size(), source.trailingBytes());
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
    std::uint64_t rows = 0;
    SampleBlock block;
    {
        py::gil_scoped_release unlocked;
        for (std::uint64_t i = first; i <= last && i < source.blocks(); ++i) {
            decodeHeader(source.block(i), block);
            const std::size_t words = std::min<std::size_t>(block.count, DATA_WORDS);
            rows += (words + columns - 1) / columns;
        }
    }
    const auto n = static_cast<py::ssize_t>(rows);
    py::array_t<std::uint16_t> values({static_cast<py::ssize_t>(columns), n});
    py::array_t<bool> missing({static_cast<py::ssize_t>(columns), n});
    auto blocks = vector1<std::int64_t>(rows);
    auto index = vector1<std::int64_t>(rows);
    auto stamp = vector1<std::int64_t>(rows);
    bool anyMissing = false;
    {
        std::uint16_t* v = values.mutable_data();
        bool* m = missing.mutable_data();
        std::int64_t* b = blocks.mutable_data();
        std::int64_t* x = index.mutable_data();
        std::int64_t* t = stamp.mutable_data();
        py::gil_scoped_release unlocked;
        std::uint64_t row = 0;
        for (std::uint64_t i = first; i <= last && i < source.blocks() && row < rows; ++i) {
            const auto bytes = source.block(i);
            decodeHeader(bytes, block);
            const std::size_t words = std::min<std::size_t>(block.count, DATA_WORDS);
            const std::int64_t s = blockStamp64(block);
            for (std::size_t start = 0, group = 0; start < words && row < rows;
                 start += columns, ++group, ++row) {
                b[row] = static_cast<std::int64_t>(i);
                x[row] = static_cast<std::int64_t>(group);
                t[row] = s;
                for (unsigned c = 0; c < columns; ++c) {
                    const std::size_t w = start + c;
                    const bool inUse = w < words;
                    const std::uint8_t* word = bytes.data() + HEADER_SIZE + 2 * w;
                    v[c * rows + row] = inUse ? static_cast<std::uint16_t>(word[0] << 8 | word[1])
                                              : std::uint16_t{0};
                    m[c * rows + row] = !inUse;
                    anyMissing = anyMissing || !inUse;
                }
            }
        }
    }
    source.check();
    return py::make_tuple(values, anyMissing ? py::object(missing) : py::object(py::none()), blocks,
                          index, stamp);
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
        .def("table", &table, py::arg("columns"), py::arg("first"), py::arg("last"));

    installMappingGuard();
}
