// One pseudo-terminal for the C++ suites (POSIX): a program opens `name`, the test holds both
// ends. The slave stays open so that the tty outlives a port on it, as a device node does.
#pragma once

#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    std::string name;
    std::string failure;  // why there is no pty; empty when there is one

    PseudoTerminal() {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            failure = std::string("openpty: ") + std::strerror(errno);
            return;
        }
        char path[256];
        if (ttyname_r(slave, path, sizeof path) != 0) {
            failure = std::string("ttyname_r: ") + std::strerror(errno);
            return;
        }
        name = path;
    }
    ~PseudoTerminal() {
        if (master >= 0) {
            close(master);
        }
        if (slave >= 0) {
            close(slave);
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return failure.empty(); }
};
