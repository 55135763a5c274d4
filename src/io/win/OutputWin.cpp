// What the output file beside its target needs of Windows: the devices every folder has
// written in place, a name of its own found by trying, and a move that may replace.

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>

#include "Platform.h"
#include "WinErrors.h"
#include "WindowsApi.h"

namespace io::platform {

std::string folderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

int examineTarget(std::string& target, bool& inPlace) {
    const DWORD attributes = GetFileAttributesA(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        inPlace = false;
        return EISDIR;
    }
    // The devices that every folder has.
    inPlace = _stricmp(target.c_str(), "NUL") == 0 || _stricmp(target.c_str(), "CON") == 0;
    return 0;
}

namespace {

// Six hexadecimal digits and ".tmp".
constexpr std::size_t SUFFIX_LENGTH = 10;
// Of a name's UTF-16 units, which never outnumber its bytes.
constexpr std::size_t NAME_LIMIT = 255;

}  // namespace

std::size_t temporaryStemRoom(const std::string&) {
    return NAME_LIMIT - SUFFIX_LENGTH;
}

int createBeside(std::string& name, const std::string&) {
    int fd = -1;
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06lx",
                      static_cast<unsigned long>((GetTickCount() * 2654435761u + attempt +
                                                  GetCurrentProcessId() * 40503u) &
                                                 0xFFFFFF));
        const std::string tried = name + suffix + ".tmp";
        if (_sopen_s(&fd, tried.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _SH_DENYNO,
                     _S_IREAD | _S_IWRITE) == 0) {
            name = tried;
        } else if (errno != EEXIST) {
            break;
        }
    }
    return fd;
}

std::FILE* streamOf(int fd) {
    return _fdopen(fd, "wb");
}

int moveIntoPlace(const std::string& temporary, const std::string& target, bool replace) {
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExA(temporary.c_str(), target.c_str(), flags)) {
        return errorOfLastCall();
    }
    return 0;
}

void removeTemporary(const std::string& name) {
    DeleteFileA(name.c_str());
}

void removeTemporaryInHandler(const char* name, std::atomic<int>& fd) {
    // Windows deletes no file that is open.
    const int open = fd.exchange(-1);
    if (open >= 0) {
        _close(open);
    }
    DeleteFileA(name);
}

}  // namespace io::platform
