// Functions of the program itself that share names with Windows comm calls. Sleep lives in the
// program, CloseHandle in a shared library of it. Each counts its calls.
#pragma once

void Sleep(unsigned milliseconds);
int CloseHandle(void* handle);

struct AppCalls {
    int sleeps;
    unsigned lastSleep;
    int closes;
    void* lastClosed;
};
AppCalls& appCalls();
