// A recording file read at any position, from several threads at once, or mapped whole: how the
// viewer reads the recording it serves and the Python package the recordings it opens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "FileIo.h"
#include "RandomAccess.h"
#include "SampleBlock.h"

// Which file a name or an open file is: another device or inode is another file.
struct FileIdentity {
    io::FileId id;
    bool operator==(const FileIdentity& other) const { return io::sameFile(id, other.id); }
};

class BlockFile {
  public:
    BlockFile() = default;
    ~BlockFile();
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    // How open() treats a FIFO: Wait opens it once a writer comes (and then refuses it as not a
    // regular file), NoWait refuses it at once.
    enum class Fifo { Wait, NoWait };
    // False with errno set when the file cannot be opened or is not a regular file (EISDIR for
    // a folder, EINVAL for another kind of file).
    bool open(const std::string& path, Fifo fifo = Fifo::Wait);
    // Which file was opened, to hold against what a name led to before.
    io::FileId identity() const;
    // The file's size now; -1 when it cannot be told (errno set).
    std::int64_t size() const;
    // The open file's identity; false with errno set where it cannot be told.
    bool identity(FileIdentity& out) const;
    // The identity of the file `path` names now; false with errno set (ENOENT: none there).
    static bool identityOf(const std::string& path, FileIdentity& out);
    // Reads `n` bytes at `offset`; false on a short read or an error.
    bool readAt(std::uint64_t offset, void* bytes, std::size_t n) const;
    // Decodes block `index`; false when the file holds no such block now.
    bool block(std::uint64_t index, SampleBlock& out) const;
    bool header(std::uint64_t index, SampleBlock& out) const;

    // Hands blocks [from, to) to `visit` in runs (a pointer to whole blocks and their number),
    // mapped where the system allows it, so that a pass copies nothing. False on a read error
    // (errno set) or a file that is shorter than `to` blocks by now, also when it is cut short
    // during the visit (`visit` then ends part way: it must hold nothing that needs undoing).
    bool scan(std::uint64_t from, std::uint64_t to,
              const std::function<void(const std::uint8_t* blocks, std::size_t n)>& visit) const;

    // Maps the first `length` bytes of the file into `view`, read-only and read in order; false
    // with errno set where it cannot (or where the system maps no files).
    bool mapWhole(io::MappedView& view, std::size_t length) const;

  private:
    int fd_ = -1;
};
