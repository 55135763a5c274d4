// The module's file calls over Windows and its C runtime.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "FileIo.h"
#include "WinErrors.h"
#include "WindowsApi.h"

namespace io {

namespace {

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

}  // namespace

void setBinary(std::FILE* stream) {
    std::fflush(stream);  // no effect on an input stream
    _setmode(_fileno(stream), _O_BINARY);
}

bool isTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

FileInfo inspect(std::FILE* stream) {
    struct _stat64 info;
    if (_fstat64(_fileno(stream), &info) != 0) {
        return {};
    }
    const bool folder = (info.st_mode & _S_IFDIR) != 0;
    const bool regular = (info.st_mode & _S_IFREG) != 0;
    return {true, folder, regular, regular ? static_cast<std::uint64_t>(info.st_size) : 0};
}

std::optional<std::uint64_t> tell(std::FILE* stream) {
    const __int64 at = _ftelli64(stream);
    if (at < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(at);
}

bool seek(std::FILE* stream, std::uint64_t offset) {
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
}

FileId identify(std::FILE* stream) {
    return identifyHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

FileId identifyDescriptor(int fd) {
    return identifyHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

FileId identify(const std::string& path) {
    const HANDLE handle =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    const FileId id = identifyHandle(handle);
    CloseHandle(handle);
    return id;
}

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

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

// Windows has no signal for a write past a size limit.
void failWritesPastSizeLimit() {}

std::FILE* openTemporary(std::string& folder) {
    errno = 0;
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
        const int error = errno != 0 ? errno : EACCES;
        DeleteFileA(name);
        errno = error;
    }
    return file;
}

// No memory streams here: the bytes go through a temporary file.
std::optional<std::string> captureOutput(const std::function<int(std::FILE* out)>& write) {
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
    if (!ok) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace io
