// Built into the program's shared library.
#include "AppHandles.h"

AppCalls& appCalls() {
    static AppCalls calls{};
    return calls;
}

int CloseHandle(void* handle) {
    ++appCalls().closes;
    appCalls().lastClosed = handle;
    return 1;
}
