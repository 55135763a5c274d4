#include "FileIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "WindowsApi.h"

#ifdef _WIN32
#include <share.h>
#else
#include <unistd.h>
#endif

namespace io {

namespace {

// Temporary files that a signal removes before the program ends. The handler reads only
// lock-free atomics and fixed buffers, as a handler may.
constexpr int SLOTS = 8;
constexpr std::size_t NAME_ROOM = 4096;
struct Slot {
    std::atomic<int> used{0};
    std::atomic<int> fd{-1};
    char name[NAME_ROOM];
};
Slot slots[SLOTS];
std::atomic<bool> handlersInstalled{false};

void removeAll() {
    for (Slot& s : slots) {
        if (s.used.load() == 1) {
#ifdef _WIN32
            // Windows deletes no file that is open.
            const int fd = s.fd.exchange(-1);
            if (fd >= 0) {
                _close(fd);
            }
            DeleteFileA(s.name);
#else
            unlink(s.name);
#endif
        }
    }
}

extern "C" void onTerminatingSignal(int signal) {
    removeAll();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installHandlers() {
    if (handlersInstalled.exchange(true)) {
        return;
    }
#ifdef _WIN32
    for (int s : {SIGINT, SIGTERM}) {
        // A signal the program ignores stays ignored.
        if (std::signal(s, onTerminatingSignal) == SIG_IGN) {
            std::signal(s, SIG_IGN);
        }
    }
#else
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) {
            continue;  // ignored, or the program's own handler
        }
        struct sigaction action {};
        action.sa_handler = onTerminatingSignal;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
#endif
}

int claimSlot(const std::string& name, int fd) {
    if (name.size() >= NAME_ROOM) {
        return -1;
    }
    for (int i = 0; i < SLOTS; ++i) {
        int expected = 0;
        if (slots[i].used.compare_exchange_strong(expected, 2)) {
            std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
            slots[i].fd.store(fd);
            slots[i].used.store(1);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int& slot) {
    if (slot >= 0) {
        slots[slot].fd.store(-1);
        slots[slot].used.store(0);
        slot = -1;
    }
}

// The folder part of a path, with its separator ("" for a bare name).
std::string folderOf(const std::string& path) {
#ifdef _WIN32
    const std::size_t cut = path.find_last_of("/\\:");
#else
    const std::size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

#ifdef _WIN32
int errorOfLastCall() {
    switch (GetLastError()) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        default:
            return EIO;
    }
}

FileId identifyHandle(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    // The 128-bit identity first: Wine answers it for an inherited standard input, where it
    // refuses the older call.
    FILE_ID_INFO id;
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, id.FileId.Identifier, 8);
        std::memcpy(&high, id.FileId.Identifier + 8, 8);
        return {true, id.VolumeSerialNumber ^ (high * 0x9E3779B97F4A7C15u), low,
                id.VolumeSerialNumber != 0};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        return {};
    }
    return {true, info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}
#endif

int errnoOr(int fallback) {
    return errno != 0 ? errno : fallback;
}

}  // namespace

void setBinary([[maybe_unused]] std::FILE* stream) {
#ifdef _WIN32
    std::fflush(stream);  // no effect on an input stream
    _setmode(_fileno(stream), _O_BINARY);
#endif
}

bool isTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

FileInfo inspect(std::FILE* stream) {
#ifdef _WIN32
    struct _stat64 info;
    if (_fstat64(_fileno(stream), &info) != 0) {
        return {};
    }
    const bool folder = (info.st_mode & _S_IFDIR) != 0;
    const bool regular = (info.st_mode & _S_IFREG) != 0;
#else
    struct stat info;
    if (fstat(fileno(stream), &info) != 0) {
        return {};
    }
    const bool folder = S_ISDIR(info.st_mode);
    const bool regular = S_ISREG(info.st_mode);
#endif
    return {true, folder, regular, regular ? static_cast<std::uint64_t>(info.st_size) : 0};
}

std::optional<std::uint64_t> tell(std::FILE* stream) {
#ifdef _WIN32
    const __int64 at = _ftelli64(stream);
#else
    const off_t at = ftello(stream);
#endif
    if (at < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(at);
}

bool seek(std::FILE* stream, std::uint64_t offset) {
#ifdef _WIN32
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) {
        errno = EOVERFLOW;
        return false;
    }
    if (_fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) != 0) {
        return false;
    }
    // A seek ends the end-of-file state, but this C runtime keeps its flag set on an unbuffered
    // stream that has been read to the end.
    std::clearerr(stream);
    return true;
#else
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EOVERFLOW;
        return false;
    }
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

FileId identify(std::FILE* stream) {
#ifdef _WIN32
    return identifyHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
#else
    struct stat info;
    if (fstat(fileno(stream), &info) != 0) {
        return {};
    }
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
#endif
}

FileId identify(const std::string& path) {
#ifdef _WIN32
    const HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    const FileId id = identifyHandle(handle);
    CloseHandle(handle);
    return id;
#else
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
#endif
}

bool sameFile(const FileId& a, const FileId& b) {
    return a.known && b.known && a.inode == b.inode &&
           (a.device == b.device || !a.deviceKnown || !b.deviceKnown);
}

bool exists(const std::string& path) {
#ifdef _WIN32
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
#endif
}

#ifdef _WIN32
int createNewFile(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int openForWriting(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_BINARY);
}
int truncateToEmpty(int fd) {
    return _chsize_s(fd, 0) == 0 ? 0 : -1;
}
int writeSome(int fd, const char* bytes, std::size_t n) {
    return _write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30)));
}
int syncFile(int fd) {
    return _commit(fd);
}
int closeFile(int fd) {
    return _close(fd);
}
int removeFile(const std::string& path) {
    return _unlink(path.c_str());
}
bool descriptorOpen(int fd) {
    return _get_osfhandle(fd) >= 0;
}
#else
int createNewFile(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
int openForWriting(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CLOEXEC);
}
int truncateToEmpty(int fd) {
    return ftruncate(fd, 0);
}
int writeSome(int fd, const char* bytes, std::size_t n) {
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
#endif

void failWritesPastSizeLimit() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int reportFailure(const char* program, const char* verb, const std::string& name, int error,
                  std::FILE* to) {
    std::fprintf(to, "%s: cannot %s %s: %s\n", program, verb, name.c_str(), std::strerror(error));
    return 1;
}

std::FILE* openTemporary(std::string& folder) {
    errno = 0;
#ifdef _WIN32
    // The C runtime's tmpfile puts its file in the root of the drive, where a user may not
    // write; this one goes to the user's temporary folder and is deleted when closed ("D").
    char path[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD n = GetTempPathA(MAX_PATH + 1, path);
    folder = n > 0 && n <= MAX_PATH ? std::string(path, n) : std::string("the temporary folder");
    if (n == 0 || n > MAX_PATH || GetTempFileNameA(path, "bdp", 0, name) == 0) {
        errno = errorOfLastCall();
        return nullptr;
    }
    std::FILE* file = std::fopen(name, "w+bTD");
    if (file == nullptr) {
        const int error = errnoOr(EACCES);
        DeleteFileA(name);
        errno = error;
    }
    return file;
#else
    const char* tmpdir = std::getenv("TMPDIR");
    folder = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : P_tmpdir;
    std::string name = folder;
    if (name.back() != '/') {
        name += '/';
    }
    name += "blockdump-spool-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // Gone from the folder at once: the space returns when the stream closes, even after a crash.
    unlink(name.c_str());
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        const int error = errnoOr(ENOMEM);
        close(fd);
        errno = error;
    }
    return file;
#endif
}

std::optional<std::string> captureOutput(const std::function<int(std::FILE* out)>& write) {
#ifdef _WIN32
    std::string folder;
    std::FILE* f = openTemporary(folder);
    if (f == nullptr) {
        return std::nullopt;
    }
    const int status = write(f);
    std::string bytes;
    if (status == 0 && std::fflush(f) == 0 && std::fseek(f, 0, SEEK_SET) == 0) {
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            bytes.append(chunk, n);
        }
    }
    const bool ok = status == 0 && !std::ferror(f);
    std::fclose(f);
#else
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    if (f == nullptr) {
        return std::nullopt;
    }
    const int status = write(f);
    const bool ok = std::fclose(f) == 0 && status == 0;
    std::string bytes = ok ? std::string(data, size) : std::string();
    std::free(data);
#endif
    if (!ok) {
        return std::nullopt;
    }
    return bytes;
}

AtomicOutput::~AtomicOutput() {
    discard();
}

bool AtomicOutput::open(const std::string& target) {
    discard();
    error_ = 0;
    target_ = target;
    errno = 0;
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error_ = EISDIR;
        return false;
    }
    // The devices that every folder has.
    const bool inPlace =
        _stricmp(target.c_str(), "NUL") == 0 || _stricmp(target.c_str(), "CON") == 0;
#else
    struct stat info;
    bool inPlace = false;
    if (lstat(target.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            // The link stays: what it leads to is written (or made, for a dangling link).
            char* resolved = realpath(target.c_str(), nullptr);
            if (resolved != nullptr) {
                target_ = resolved;
                std::free(resolved);
            }
            if (stat(target_.c_str(), &info) != 0) {
                info.st_mode = S_IFREG | 0666;
            }
        }
        if (S_ISDIR(info.st_mode)) {
            error_ = EISDIR;
            return false;
        }
        inPlace = !S_ISREG(info.st_mode);
    }
#endif
    if (inPlace) {
        file_ = std::fopen(target_.c_str(), "wb");
        if (file_ == nullptr) {
            error_ = errnoOr(EIO);
            return false;
        }
        return true;
    }

    installHandlers();
    std::string base = target_.substr(folderOf(target_).size());
    temporary_ = folderOf(target_) + "." + base + ".";
#ifdef _WIN32
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06lx",
                      static_cast<unsigned long>((GetTickCount() * 2654435761u + attempt +
                                                  GetCurrentProcessId() * 40503u) &
                                                 0xFFFFFF));
        const std::string name = temporary_ + suffix + ".tmp";
        if (_sopen_s(&fd, name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO,
                     _S_IREAD | _S_IWRITE) == 0) {
            temporary_ = name;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error_ = errnoOr(EACCES);
        temporary_.clear();
        return false;
    }
#else
    temporary_ += "XXXXXX";
    const int fd = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd < 0) {
        error_ = errnoOr(EACCES);
        temporary_.clear();
        return false;
    }
    // The permissions the file would have had: the target's, or the usual ones for a new file.
    mode_t mode = 0;
    if (stat(target_.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
#endif
    slot_ = claimSlot(temporary_, fd);
#ifdef _WIN32
    file_ = _fdopen(fd, "wb");
#else
    file_ = fdopen(fd, "wb");
#endif
    if (file_ == nullptr) {
        error_ = errnoOr(ENOMEM);
#ifdef _WIN32
        _close(fd);
#else
        close(fd);
#endif
        discard();
        return false;
    }
    return true;
}

bool AtomicOutput::commit(bool replace) {
    if (file_ == nullptr) {
        error_ = error_ != 0 ? error_ : EBADF;
        return false;
    }
    errno = 0;
    // No fsync: the promise is against failures and signals, not a power cut, and a sync costs
    // more than the whole picture takes to make.
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    if (!ok) {
        error_ = errnoOr(EIO);
    }
    if (slot_ >= 0) {
        slots[slot_].fd.store(-1);
    }
    errno = 0;
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        error_ = errnoOr(EIO);
    }
    file_ = nullptr;
    if (ok && !temporary_.empty()) {
#ifdef _WIN32
        const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
        if (!MoveFileExA(temporary_.c_str(), target_.c_str(), flags)) {
            ok = false;
            error_ = errorOfLastCall();
        }
#else
        if (replace) {
            if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
                ok = false;
                error_ = errnoOr(EIO);
            }
        } else if (link(temporary_.c_str(), target_.c_str()) != 0) {
            // A link never replaces a file. Where the file system has no links, a check then a
            // rename is the best there is.
            const int error = errnoOr(EIO);
            if (error == EEXIST || exists(target_)) {
                ok = false;
                error_ = EEXIST;
            } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
                ok = false;
                error_ = errnoOr(error);
            }
        } else {
            unlink(temporary_.c_str());  // the file has its new name as well
        }
#endif
    }
    if (ok) {
        releaseSlot(slot_);
        temporary_.clear();
    }
    if (!ok) {
        discard();
    }
    return ok;
}

void AtomicOutput::discard() {
    if (file_ != nullptr) {
        if (slot_ >= 0) {
            slots[slot_].fd.store(-1);
        }
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
#ifdef _WIN32
        DeleteFileA(temporary_.c_str());
#else
        unlink(temporary_.c_str());
#endif
        temporary_.clear();
    }
    releaseSlot(slot_);
}

}  // namespace io
