/*
 * Words the closing line of a run and decides its exit status, both from the same totals.
 */
#include "MonitorSummary.h"

std::string summaryLine(const MonitorTotals& totals) {
    std::string line = std::string("serial_monitor: ") + totals.ended + "; sent " +
                       std::to_string(totals.sent) + " bytes, received " +
                       std::to_string(totals.received) + " bytes";
    if (totals.unsent > 0) {
        line += ", " + std::to_string(totals.unsent) + " bytes not sent";
    }
    // An inexact count is a lower bound, hence "at least"; a count of 0 adds nothing here and
    // leaves the status alone.
    if (totals.unread.bytes > 0) {
        line += std::string(", ") + (totals.unread.exact ? "" : "at least ") +
                std::to_string(totals.unread.bytes) + " bytes of input left unread";
    }
    return line + "\n";
}

int summaryStatus(const MonitorTotals& totals) {
    return totals.unsent > 0 || totals.unread.bytes > 0 ? 1 : totals.status;
}
