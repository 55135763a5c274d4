// Files the way every program of the project opens, inspects, seeks and writes them: the one
// place that knows how Windows differs. Nothing here prints but reportFailure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace io {

// Puts a stream (standard input or output) into binary mode; streams are binary elsewhere. What
// an output stream holds is written first, in the mode it was written in.
void setBinary(std::FILE* stream);

// The reason of a failed write to `stream` (errno, EIO where it is unset). Windows' C runtime
// reports a pipe whose reader has gone as EINVAL; that is given as EPIPE, as elsewhere.
int writeError(std::FILE* stream);

// True if a stream is a terminal.
bool isTerminal(std::FILE* stream);

// What a stream reads from or writes to.
struct FileInfo {
    bool known = false;  // false: the system could not tell
    bool folder = false;
    bool regular = false;
    std::uint64_t size = 0;  // of a regular file
};
FileInfo inspect(std::FILE* stream);

// Where a stream is, for a regular file; nothing where it cannot tell (a pipe, a terminal).
std::optional<std::uint64_t> tell(std::FILE* stream);
// Moves a stream to a byte offset, with 64-bit offsets on every system. False past what the
// system's offsets hold, or where the stream cannot seek.
bool seek(std::FILE* stream, std::uint64_t offset);

// A file's identity: the same for two names (or a name and an open stream) of one file.
struct FileId {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // False where the system names no volume (Wine, for a standard input it inherits): the
    // inode alone then tells.
    bool deviceKnown = true;
};
FileId identify(std::FILE* stream);
// The file behind a descriptor.
FileId identifyDescriptor(int fd);
// Follows links; unknown when the name does not lead to a file.
FileId identify(const std::string& path);
// True if both are known and name one file.
bool sameFile(const FileId& a, const FileId& b);

// True if a file, a folder or a link (even a dangling one) has this name.
bool exists(const std::string& path);

// Descriptors, for output whose bytes go to a file as they arrive. Binary; each gives what its
// system call does (-1 with errno set on failure).
// A new file: EEXIST if the name is taken.
int createNewFile(const std::string& path);
// An existing file, for writing from its start.
int openForWriting(const std::string& path);
int truncateToEmpty(int fd);
// Writes up to n bytes (at most 1 GiB at a time); the count written.
int writeSome(int fd, const char* bytes, std::size_t n);
int syncFile(int fd);
int closeFile(int fd);
int removeFile(const std::string& path);
// True if a descriptor is open.
bool descriptorOpen(int fd);

// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with EFBIG, which a writer reports
// and cleans up after as on a full disk, rather than end the program by SIGXFSZ with no word
// and its temporary file left. Each program that writes files calls it at start-up; nothing
// where the system has no such signal (Windows).
void failWritesPastSizeLimit();

// Prints "PROGRAM: cannot VERB NAME: REASON" on `to` (standard error unless a caller that
// takes its error stream as a parameter gives it); returns 1, the failure status.
int reportFailure(const char* program, const char* verb, const std::string& name, int error,
                  std::FILE* to = stderr);

// A temporary file for reading back what was written, removed when closed or when the program
// ends. It goes to the folder that TMPDIR names (TMP or TEMP on Windows), else the system's.
// Null with errno set on failure; `folder` tells where it went (or was to go).
std::FILE* openTemporary(std::string& folder);

// The bytes that `write` puts into the stream it is given; nothing when it returns other than 0
// or the stream fails. In memory, or in a temporary file where the system has no memory streams.
std::optional<std::string> captureOutput(const std::function<int(std::FILE* out)>& write);

// An output file that is complete or not there at all. Writes go to a temporary file in the
// target's folder (".NAME." and a suffix, NAME cut short where the whole would be longer than a
// name there may be), which commit() renames over the target; a failure, a destructor before
// commit(), SIGINT or SIGTERM remove it and leave the target as it was. A target that exists and
// is not a regular file (a device, a pipe, /dev/null) is written in place, as renaming over it
// would replace the device with a file. A target that is a link: the file it leads to is
// replaced, the link stays.
class AtomicOutput {
  public:
    AtomicOutput() = default;
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Creates the temporary file for `target`. False with error() set: ENAMETOOLONG at once for
    // a name longer than its folder holds, where names are counted in bytes (POSIX).
    bool open(const std::string& target);
    std::FILE* stream() const { return file_; }

    // Flushes and closes the file, then puts it in the target's place: over it with `replace`,
    // else only if the target does not exist (error() EEXIST otherwise). False with error() set;
    // the temporary file is then gone.
    bool commit(bool replace = true);
    // Removes the temporary file; the target stays as it was.
    void discard();

    int error() const { return error_; }
    // The name the temporary file has (empty for a target written in place).
    const std::string& temporaryName() const { return temporary_; }

  private:
    // The two ways to open, once open() has looked at the target.
    bool openInPlace();
    bool openBeside();

    std::FILE* file_ = nullptr;
    std::string target_;
    std::string temporary_;
    int slot_ = -1;  // in the list that a signal handler removes
    int error_ = 0;
};

}  // namespace io
