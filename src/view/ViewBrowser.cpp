/*
 * Hands the URL to a separate program and returns while that may still be running. Outside Windows
 * the child gets /dev/null for its three standard streams, and a detached thread waits for its
 * exit status, so a failure can be reported after openBrowser has returned.
 */
#include "ViewBrowser.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves it to the program to declare this.
extern char** environ;
#endif

void openBrowser(const std::string& url, std::FILE* err) {
#ifdef _WIN32
    (void)err;
    std::system(("start \"\" \"" + url + "\"").c_str());
#else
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
    // argv takes pointers to writable characters, so the constant URL is copied.
    std::string arg = url;
    char* argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    // The error number is the return value, not errno, hence strerror(failed) below.
    const int failed = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    if (failed == 0) {
        // Reaped by its own thread so that no zombie stays behind. xdg-open ends with an
        // error status when it found no browser to start (3) or the start failed (4).
        std::thread([pid, err] {
            // pid and err are captured by value because this thread outlives the call.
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
#endif
}
