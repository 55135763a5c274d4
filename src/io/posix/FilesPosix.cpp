// The module's file calls over POSIX.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "FileIo.h"

namespace io {

void setBinary(std::FILE*) {}

bool isTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

FileInfo inspect(std::FILE* stream) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0) {
        return {};
    }
    const bool folder = S_ISDIR(info.st_mode);
    const bool regular = S_ISREG(info.st_mode);
    // The size stays 0 for other kinds, where st_size does not say how much can be read.
    return {true, folder, regular, regular ? static_cast<std::uint64_t>(info.st_size) : 0};
}

std::optional<std::uint64_t> tell(std::FILE* stream) {
    const off_t at = ftello(stream);
    if (at < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(at);
}

bool seek(std::FILE* stream, std::uint64_t offset) {
    // off_t is signed, so with 64-bit offsets a value of 2^63 would turn negative in the cast
    // below.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EOVERFLOW;
        return false;
    }
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

FileId identify(std::FILE* stream) {
    struct stat info;
    if (fstat(fileno(stream), &info) != 0) {
        return {};
    }
    // deviceKnown keeps its default of true, so sameFile compares both device and inode.
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

FileId identifyDescriptor(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return {};
    }
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

FileId identify(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool exists(const std::string& path) {
    struct stat info;
    // lstat looks at the link itself, so one that leads nowhere still counts as a taken name.
    return lstat(path.c_str(), &info) == 0;
}

int createNewFile(const std::string& path) {
    // O_EXCL makes the check and the creation one step, so two processes cannot both create the
    // name. The umask narrows 0666.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
int openForWriting(const std::string& path) {
    // Without O_TRUNC the old content stays until truncateToEmpty is called.
    return open(path.c_str(), O_WRONLY | O_CLOEXEC);
}
int truncateToEmpty(int fd) {
    return ftruncate(fd, 0);
}
int writeSome(int fd, const char* bytes, std::size_t n) {
    // The cap keeps the count within int. A 3 GiB request writes 1 GiB at most, so the caller
    // loops on what is left.
    return static_cast<int>(write(fd, bytes, std::min<std::size_t>(n, 1u << 30)));
}
int syncFile(int fd) {
    return fsync(fd);
}
int closeFile(int fd) {
    return close(fd);
}
int removeFile(const std::string& path) {
    return unlink(path.c_str());
}
bool descriptorOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

void failWritesPastSizeLimit() {
    // The ignored state passes to programs started through exec.
    std::signal(SIGXFSZ, SIG_IGN);
}

std::FILE* openTemporary(std::string& folder) {
    errno = 0;
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; name.back() below needs a non-empty string.
    folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : P_tmpdir;
    std::string name = folder;
    if (name.back() != '/') {
        name += '/';
    }
    name += "blockdump-spool-XXXXXX";
    // mkostemp writes the chosen suffix into `name` itself, which unlink then uses.
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // Gone from the folder at once: the space returns when the stream closes, even after a crash.
    unlink(name.c_str());
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        // close may change errno, so the reason fdopen gave is kept across it.
        const int error = errno != 0 ? errno : ENOMEM;
        close(fd);
        errno = error;
    }
    return file;
}

std::optional<std::string> captureOutput(const std::function<int(std::FILE* out)>& write) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    if (f == nullptr) {
        return std::nullopt;
    }
    const int status = write(f);
    // fclose comes first in the test so that it runs even when `write` failed. It also brings
    // `data` and `size` up to date, so neither is read before it.
    const bool ok = std::fclose(f) == 0 && status == 0;
    std::string bytes = ok ? std::string(data, size) : std::string();
    // The buffer of a memory stream belongs to the caller and outlives fclose, so it is freed on
    // success and failure alike.
    std::free(data);
    if (!ok) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace io
