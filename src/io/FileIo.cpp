// The parts of the module that are the same on every system; posix/ and win/ hold the rest.

#include "FileIo.h"

#include <cstring>

namespace io {

bool sameFile(const FileId& a, const FileId& b) {
    return a.known && b.known && a.inode == b.inode &&
           (a.device == b.device || !a.deviceKnown || !b.deviceKnown);
}

int reportFailure(const char* program, const char* verb, const std::string& name, int error,
                  std::FILE* to) {
    std::fprintf(to, "%s: cannot %s %s: %s\n", program, verb, name.c_str(), std::strerror(error));
    return 1;
}

}  // namespace io
