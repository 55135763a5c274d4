// What the portable parts of the module ask of the system, each defined once per system in
// posix/ or win/ (CMake builds one of the two). Private to src/io.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

namespace io::platform {

// The folder part of a path, with its separator ("" for a bare name).
std::string folderOf(const std::string& path);

// Looks at an output target before anything is written: EISDIR for a folder, else 0, with
// `inPlace` set for what must be written where it is (a device, a pipe). A link's target is
// put in `target`, so the link itself stays.
int examineTarget(std::string& target, bool& inPlace);

// The longest name (without its folder) that createBeside may be given in `folder`: what the
// folder's file system holds less the suffix it adds.
std::size_t temporaryStemRoom(const std::string& folder);

// Creates a file named `name` plus a suffix of its own, for writing, with the permissions that
// `target` has (or a new file would have); `name` is then the whole name. -1 with errno set.
int createBeside(std::string& name, const std::string& target);

// A binary output stream over a descriptor; null with errno set.
std::FILE* streamOf(int fd);

// Puts `temporary` in `target`'s place (over it with `replace`, else only where there is no
// target: EEXIST then). 0 when done, else the error.
int moveIntoPlace(const std::string& temporary, const std::string& target, bool replace);

// Removes a temporary file this module made.
void removeTemporary(const std::string& name);

// The same from a signal handler: only calls a handler may make. A descriptor the name still
// has open (in `fd`) is closed first where the system deletes no open file.
void removeTemporaryInHandler(const char* name, std::atomic<int>& fd);

}  // namespace io::platform
