// A program with its own Sleep and CloseHandle, glib's TRUE and FALSE and a vendor's DWORD,
// BOOL, HANDLE and OVERLAPPED, built with SerialPort.h included before and after them. It
// attaches a port on a pty (which sleeps for the settle wait and closes the handle at the end)
// and checks that the link's calls never land in the program's functions, and that the
// program's own calls do.
#include <cstdio>

#include "AppHandles.h"
#include "PseudoTerminal.h"

bool attachBefore(const char* name);
bool attachAfter(const char* name);
void callOwnFunctions(void* handle);

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    const PseudoTerminal pty;
    if (!pty.ok()) {
        std::fprintf(stderr, "%s\n", pty.failure.c_str());
        return 1;
    }
    check(attachBefore(pty.name.c_str()), "port attached where the link's header came last");
    check(attachAfter(pty.name.c_str()), "port attached where the link's header came first");
    check(appCalls().sleeps == 0, "the link's settle wait went to the program's Sleep");
    check(appCalls().closes == 0, "the link's release went to the program's CloseHandle");

    int token = 0;
    callOwnFunctions(&token);
    check(appCalls().sleeps == 1 && appCalls().lastSleep == 7,
          "the program's Sleep was not the one its call reached");
    check(appCalls().closes == 1 && appCalls().lastClosed == &token,
          "the program's CloseHandle was not the one its call reached");
    std::printf("%s\n", failures == 0 ? "names: all checks passed" : "names: checks failed");
    return failures == 0 ? 0 : 1;
}
