// The bytes of one recording for the bindings: a memory-mapped file or a Python buffer.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "BlockFile.h"
#include "RandomAccess.h"
#include "RecordingBytes.h"

// A file is mapped read-only; its size at open is the recording's size, and every computation
// checks afterwards that the file still holds that many bytes.
class Source {
  public:
    // New objects for pybind11 to own; OSError where the bytes cannot be had.
    static Source* openFile(const std::string& path);
    static Source* fromBuffer(const pybind11::object& object, const std::string& name);

    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source();

    const std::string& name() const { return name_; }
    std::size_t size() const { return size_; }
    std::uint64_t blocks() const { return bytes().blocks(); }
    std::uint64_t trailingBytes() const { return bytes().trailingBytes(); }
    const std::uint8_t* data() const { return data_ != nullptr ? data_ : &EMPTY; }
    bool mapped() const { return map_.data() != nullptr; }
    RecordingBytes bytes() const { return RecordingBytes(data_, size_); }

    // Raises OSError when the file no longer holds the bytes it had at open: what was read
    // past its new end are zeros, not the recording.
    void check() const;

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
