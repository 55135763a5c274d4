// Says hello to the device on a serial port and prints what it answers within two seconds.
//   hello_port [PORT]        PORT: /dev/ttyUSB0 when not given; "COM5" or "COM12" on Windows

#include <chrono>
#include <cstdio>
#include <thread>

#include <blockdump/SerialPort.h>

int main(int argc, char** argv) {
    const char* name = argc > 1 ? argv[1] : "/dev/ttyUSB0";
    // Set-up's messages go to standard output; ended with a newline, ours starts its own line.
    SerialPortOptions options;
    options.endMessageLines = true;
    SerialPort port(name, options);  // opens the port at 230400 baud 8N1, waits 2 s for the device
    if (!port.isAttached()) {
        std::fprintf(stderr, "hello_port: %s not attached\n", name);
        return 1;
    }
    port.pulseDtr(100);  // DTR high for 100 ms; true when the pulse was made
    const char hello[] = "hello";
    if (!port.send(hello, sizeof hello - 1)) {  // true only when every byte was written
        std::fprintf(stderr, "hello_port: cannot send to %s\n", name);
        return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    char buffer[256];
    while (port.isAttached() && std::chrono::steady_clock::now() < end) {
        const int n = port.receive(buffer, sizeof buffer);  // bytes queued, or -1; never waits
        if (n > 0) {
            if (std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout) !=
                static_cast<std::size_t>(n)) {
                return 1;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}  // the port's destructor releases it
