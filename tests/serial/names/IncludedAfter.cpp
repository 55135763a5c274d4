// The serial link first, then glib's header and the vendor's.
#include "SerialPort.h"

#include <glib.h>

#include "vendor.h"

#include "AppHandles.h"

#include <type_traits>

static_assert(std::is_same_v<DWORD, unsigned long>);
static_assert(std::is_same_v<HANDLE, void*>);
static_assert(sizeof(OVERLAPPED) == sizeof(unsigned long) + sizeof(void*));
static_assert(EVENPARITY == 12);

bool attachAfter(const char* name) {
    SerialPort port(name);
    char buffer[8];
    // Nothing was sent from the far end yet.
    return port.isAttached() && port.receive(buffer, sizeof buffer) == -1 &&
           G_N_ELEMENTS(buffer) == 8;
}

// The program's own calls reach its own functions.
void callOwnFunctions(void* handle) {
    Sleep(7);
    if (CloseHandle(handle) != TRUE) {
        g_error("the program's CloseHandle gave an unexpected result");
    }
}
