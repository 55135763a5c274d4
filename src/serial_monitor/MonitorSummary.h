// What serial_monitor says at the end of a run, and the status it ends with.
#pragma once

#include <cstdint>
#include <string>

#include "WatchedInput.h"

struct MonitorTotals {
    const char* ended = "";
    int status = 0;  // the loop's
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t unsent = 0;  // taken from the input and not sent
    io::Unread unread;         // left in the input
};

// "serial_monitor: ENDED; sent N bytes, received N bytes[, N bytes not sent][, [at least ]N
// bytes of input left unread]\n"
std::string summaryLine(const MonitorTotals& totals);

// The loop's status, or 1 when input was left unsent or unread: sent, not sent and unread add
// up to the input, and a run that did not send all of it failed.
int summaryStatus(const MonitorTotals& totals);
