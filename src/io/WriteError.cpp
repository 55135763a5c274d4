// io::writeError on its own: the text writer that blockdump uses needs it, and an object of its
// own keeps the rest of the module (and with it the C++ runtime library) out of that program.
#include <cerrno>

#include "FileIo.h"
#include "WindowsApi.h"

namespace io {

int writeError([[maybe_unused]] std::FILE* stream) {
    const int error = errno != 0 ? errno : EIO;
#ifdef _WIN32
    // No system error is left to tell a gone reader; on a pipe nothing else gives EINVAL.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (error == EINVAL && GetFileType(handle) == FILE_TYPE_PIPE) {
        return EPIPE;
    }
#endif
    return error;
}

}  // namespace io
