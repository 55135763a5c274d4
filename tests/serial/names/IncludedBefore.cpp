// glib's header and the vendor's come first, then the serial link.
#include <glib.h>

#include "vendor.h"

#include "AppHandles.h"
#include "SerialPort.h"

#include <type_traits>

static_assert(std::is_same_v<DWORD, unsigned long>, "the vendor's DWORD stays the vendor's");
static_assert(std::is_same_v<BOOL, int>);
static_assert(TRUE == 1 && FALSE == 0);
static_assert(NOPARITY == 10, "the vendor's enumerator stays the vendor's");

// The program's own Sleep, here in the executable.
void Sleep(unsigned milliseconds) {
    ++appCalls().sleeps;
    appCalls().lastSleep = milliseconds;
}

bool attachBefore(const char* name) {
    OVERLAPPED vendorRecord{};
    vendorRecord.vendorOffset = 1;
    gboolean viaGlib = TRUE;
    const SerialPort port(name);
    return port.isAttached() && viaGlib == TRUE && vendorRecord.vendorOffset == 1;
}
