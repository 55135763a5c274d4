/*
 * Opens a recording as one run of bytes, from a mapped file or a borrowed Python buffer, and gives
 * it back on destruction. Opening maps the file at its size of that moment, then registers the
 * mapping with the SIGBUS guard; a failure deletes the half-built object before raising. After a
 * computation, check() compares the file's size with the one at open.
 */
#include "Source.h"

#include <cerrno>

#include "MappingGuard.h"

namespace py = pybind11;

namespace {

[[noreturn]] void throwErrno(int error, const std::string& name) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, name.c_str());
    throw py::error_already_set();
}

}  // namespace

Source* Source::openFile(const std::string& path) {
    auto* source = new Source();
    source->name_ = path;
    source->file_ = std::make_unique<BlockFile>();
    BlockFile& file = *source->file_;
    if (!file.open(path, BlockFile::Fifo::NoWait)) {
        // Saved first, as the delete may change errno.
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
    // An empty file cannot be mapped; data_ stays null and data() gives its placeholder.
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
        // Set only once registered, so the destructor removes nothing that was not added.
        source->guarded_ = true;
        source->data_ = source->map_.data();
    }
    return source;
}

Source* Source::fromBuffer(const py::object& object, const std::string& name) {
    auto* source = new Source();
    source->name_ = name;
    // The view is held as long as the Source: a bytearray, say, cannot be resized meanwhile.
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

Source::~Source() {
    // Out of the guard's table before the view unmaps it (the members go after this).
    if (guarded_) {
        releaseMapping(const_cast<std::uint8_t*>(map_.data()), size_);
    }
    if (hasView_) {
        PyBuffer_Release(&view_);
    }
}

void Source::check() const {
    if (!file_) {
        return;
    }
    const std::int64_t now = file_->size();
    if (now < 0) {
        throwErrno(errno, name_);
    }
    // A file that grew passes: the recording stays the bytes it had at open.
    if (static_cast<std::uint64_t>(now) < size_) {
        PyErr_Format(PyExc_OSError, "cannot read %s: the file shrank from %zu to %lld bytes",
                     name_.c_str(), size_, static_cast<long long>(now));
        throw py::error_already_set();
    }
}
