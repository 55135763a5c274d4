// Talks to whatever is on PORT the way a user's program would: sends every byte value once,
// then prints, in hex, the 256 bytes that come back.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <blockdump/SerialPort.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: serial_consumer PORT\n");
        return 2;
    }
    SerialPort port(argv[1]);
    if (!port.isAttached()) {
        std::fprintf(stderr, "\nserial_consumer: %s not attached\n", argv[1]);
        return 1;
    }
    char out[256];
    // Every value from 0 to 255 goes out once, so a link that alters or swallows control bytes or
    // high bytes shows up in the echo.
    for (int i = 0; i < 256; ++i) {
        out[i] = static_cast<char>(i);
    }
    if (!port.send(out, sizeof out)) {
        std::fprintf(stderr, "serial_consumer: send failed\n");
        return 1;
    }

    std::string in;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char chunk[64];
    // Ends on count or deadline, whichever comes first. The last chunk can carry the total past
    // 256: 250 bytes held plus 10 more make 260, which the final check also refuses.
    while (in.size() < 256 && std::chrono::steady_clock::now() < deadline) {
        const int n = port.receive(chunk, sizeof chunk);
        if (n > 0) {
            in.append(chunk, static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Unsigned, so 0xff prints as ff and not sign-extended as ffffffff.
    for (unsigned char c : in) {
        if (std::printf("%02x", c) < 0) {
            return 1;
        }
    }
    if (std::printf("\n") < 0 || std::fflush(stdout) != 0) {
        return 1;
    }
    // Checked after printing, so a short reply can still be seen; status 3 tells it from a failed
    // open or send.
    if (in.size() != 256) {
        std::fprintf(stderr, "serial_consumer: received %zu of 256 bytes\n", in.size());
        return 3;
    }
    return 0;
}
