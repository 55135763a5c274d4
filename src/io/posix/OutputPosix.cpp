// What the output file beside its target needs of POSIX: links followed, the target's
// permissions kept, and a rename, or a link where no file may be replaced.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "FileIo.h"
#include "Platform.h"

namespace io::platform {

std::string folderOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

int examineTarget(std::string& target, bool& inPlace) {
    inPlace = false;
    struct stat info;
    if (lstat(target.c_str(), &info) != 0) {
        return 0;
    }
    if (S_ISLNK(info.st_mode)) {
        // The link stays: what it leads to is written (or made, for a dangling link).
        char* resolved = realpath(target.c_str(), nullptr);
        if (resolved != nullptr) {
            target = resolved;
            std::free(resolved);
        }
        if (stat(target.c_str(), &info) != 0) {
            info.st_mode = S_IFREG | 0666;
        }
    }
    if (S_ISDIR(info.st_mode)) {
        return EISDIR;
    }
    inPlace = !S_ISREG(info.st_mode);
    return 0;
}

namespace {

constexpr char SUFFIX[] = "XXXXXX";

// The file system's own limit: some hold fewer than NAME_MAX bytes a name.
std::size_t longestName(const std::string& folder) {
    const long most = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<std::size_t>(most) : NAME_MAX;
}

}  // namespace

std::size_t temporaryStemRoom(const std::string& folder) {
    const std::size_t limit = longestName(folder);
    return limit > sizeof SUFFIX - 1 ? limit - (sizeof SUFFIX - 1) : 0;
}

int createBeside(std::string& name, const std::string& target) {
    // A target that no name can be is refused now, not when it is renamed at the end.
    const std::string folder = folderOf(target);
    if (target.size() - folder.size() > longestName(folder)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    name += SUFFIX;
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    // The permissions the file would have had: the target's, or the usual ones for a new file.
    struct stat info;
    mode_t mode = 0;
    if (stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    return fd;
}

std::FILE* streamOf(int fd) {
    return fdopen(fd, "wb");
}

int moveIntoPlace(const std::string& temporary, const std::string& target, bool replace) {
    if (replace) {
        return std::rename(temporary.c_str(), target.c_str()) != 0 ? (errno != 0 ? errno : EIO) : 0;
    }
    if (link(temporary.c_str(), target.c_str()) != 0) {
        // A link never replaces a file. Where the file system has no links, a check then a
        // rename is the best there is.
        const int error = errno != 0 ? errno : EIO;
        if (error == EEXIST || exists(target)) {
            return EEXIST;
        }
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            return errno != 0 ? errno : error;
        }
        return 0;
    }
    unlink(temporary.c_str());  // the file has its new name as well
    return 0;
}

void removeTemporary(const std::string& name) {
    unlink(name.c_str());
}

void removeTemporaryInHandler(const char* name, std::atomic<int>&) {
    unlink(name);
}

}  // namespace io::platform
