// serial_monitor: the monitor over the serial link (Monitor.h); the program is only its entry.
#include "Monitor.h"

int main(int argc, char** argv) {
    return runSerialMonitor(argc, argv);
}
