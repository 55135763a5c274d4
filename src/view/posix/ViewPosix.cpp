// The viewer's token source, browser start and writer streams on POSIX systems.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ViewBrowser.h"
#include "ViewSystem.h"

// Each function here stands alone and shares no state with the others. Random bytes are read from
// the kernel's device, a writer stream wraps a callback in a FILE by whatever means the C library
// offers, and the browser runs as a child process that a detached thread waits for. Failures come
// back as false or null or as a message on the given stream, except that raising the descriptor
// limit reports nothing.
extern char** environ;

#if defined(__GLIBC__)
namespace {
// The cookie is the pointer given to openWriterStream, so the function must outlive the last
// flush, which fclose may make. The function takes all bytes or refuses, so no partial count is
// returned.
ssize_t writeToFunction(void* cookie, const char* bytes, size_t n) {
    if (n > 0 && !(*static_cast<WriteFunction*>(cookie))(bytes, n)) {
        errno = EPIPE;
        return 0;  // glibc's cookie streams take 0 as the failure
    }
    return static_cast<ssize_t>(n);
}
}  // namespace

std::FILE* openWriterStream(WriteFunction* write) {
    cookie_io_functions_t io{};
    io.write = writeToFunction;
    return fopencookie(write, "w", io);
}
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || defined(__OpenBSD__)
namespace {
// Here a refusal is -1, not the 0 of the glibc variant.
int writeToFunction(void* cookie, const char* bytes, int n) {
    if (n > 0 && !(*static_cast<WriteFunction*>(cookie))(bytes, static_cast<std::size_t>(n))) {
        errno = EPIPE;
        return -1;
    }
    return n;
}
}  // namespace

std::FILE* openWriterStream(WriteFunction* write) {
    // With no read, seek or close function the stream only writes, and fclose leaves `*write` to
    // its owner.
    return funopen(write, nullptr, writeToFunction, nullptr, nullptr);
}
#else
std::FILE* openWriterStream(WriteFunction*) {
    return nullptr;
}
#endif

bool randomBytes(unsigned char* bytes, std::size_t n) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t got = 0;
    // A read may give less than asked: with n = 32 and 20 bytes got, the next asks for 12 at
    // offset 20. End of file or an error other than EINTR leaves got below n, hence false.
    while (got < n) {
        const ssize_t r = ::read(fd, bytes + got, n - got);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    return got == n;
}

void openBrowser(const std::string& url, std::FILE* err) {
    // A variable that is set but empty counts as unset.
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "xdg-open";
    // argv takes mutable strings, hence the copies.
    std::string arg = url;
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so the message below uses `failed`, not errno.
    const int failed = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    if (failed == 0) {
        // Reaped by its own thread so that no zombie stays behind. xdg-open ends with an
        // error status when it found no browser to start (3) or the start failed (4).
        std::thread([pid, err] {
            int status = 0;
            if (waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
                std::fprintf(err,
                             "blocktool: xdg-open exited with status %d: no browser may have "
                             "started; open the URL above in one\n",
                             WEXITSTATUS(status));
                std::fflush(err);
            }
        }).detach();
    } else {
        std::fprintf(err,
                     "blocktool: no browser could be started: cannot run xdg-open: %s (Debian's "
                     "xdg-utils has it); open the URL above in one\n",
                     std::strerror(failed));
        std::fflush(err);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) {
        return;
    }
    limit.rlim_cur = limit.rlim_max;
#ifdef __APPLE__
    // macOS refuses a soft limit above OPEN_MAX, whatever the hard one says.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, OPEN_MAX);
#endif
    setrlimit(RLIMIT_NOFILE, &limit);  // kept as it was if refused
}
