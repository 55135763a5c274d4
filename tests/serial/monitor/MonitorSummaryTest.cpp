// serial_monitor's summary line and the status it ends with.

#include <gtest/gtest.h>

#include <string>

#include "MonitorSummary.h"

namespace {

// Each row checks the line and the status from the same totals, so the wording and the exit code
// cannot drift apart.
TEST(MonitorSummary, SaysWhatWasSentReceivedUnsentAndUnread) {
    struct Case {
        const char* label;
        MonitorTotals totals;
        const char* line;
        int status;
    };
    // The totals hold the reason, the loop's status, then bytes sent, received and unsent, and
    // last the unread count with whether it is exact. The row with 1, 2, 3 and 4 would expose
    // swapped fields. Status is 1 when the loop failed or anything was left unsent or unread; a
    // zero unread count adds no words, even when inexact. The largest count is 2^64 - 1, which a
    // narrower or signed type would misprint.
    const Case cases[] = {
        {"all sent",
         {"interrupted", 0, 6, 16, 0, {0, true}},
         "serial_monitor: interrupted; sent 6 bytes, received 16 bytes\n",
         0},
        {"the loop failed",
         {"port lost", 1, 0, 10, 0, {0, true}},
         "serial_monitor: port lost; sent 0 bytes, received 10 bytes\n",
         1},
        {"some not sent",
         {"time limit reached", 0, 128, 0, 64, {0, true}},
         "serial_monitor: time limit reached; sent 128 bytes, received 0 bytes, 64 bytes not "
         "sent\n",
         1},
        {"unread, exactly",
         {"time limit reached", 0, 1, 2, 3, {4, true}},
         "serial_monitor: time limit reached; sent 1 bytes, received 2 bytes, 3 bytes not sent, "
         "4 bytes of input left unread\n",
         1},
        {"unread, at least",
         {"terminated", 0, 0, 0, 0, {65536, false}},
         "serial_monitor: terminated; sent 0 bytes, received 0 bytes, at least 65536 bytes of "
         "input left unread\n",
         1},
        {"nothing unread, though not exact",
         {"time limit reached", 0, 18446744073709551615u, 0, 0, {0, false}},
         "serial_monitor: time limit reached; sent 18446744073709551615 bytes, received 0 "
         "bytes\n",
         0},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since all rows share the same two checks.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(summaryLine(c.totals), c.line);
        EXPECT_EQ(summaryStatus(c.totals), c.status);
    }
}

}  // namespace
