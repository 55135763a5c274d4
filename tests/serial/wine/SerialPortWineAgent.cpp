// Runs SerialPort on Windows at the bidding of a driver on the host. One command a line on
// standard input, one reply a line on standard output; the driver plays the device on the far
// end of the port and holds every verdict, since only it sees both sides.
//
//   open NAME         the port held for the session: "<<<", what set-up printed, ">>> attached=B"
//   probe NAME        a second object, destroyed at once, reported the same way
//   tryopen NAME      CreateFileA without sharing: "opened 1", or "opened 0 ERROR"
//   send HEX          "sent B"
//   receive MAX       one receive: "got N HEX" (N is -1 when nothing was read)
//   collect N MS      receive until N bytes came or MS passed: "got COUNT HEX"
//   wait MS           one waitForInput: "ready B TOOK" (TOOK in milliseconds)
//   close             destroys the session's port: "closed"
//   list              the port listing: "ports NAME=DESCRIPTION;NAME=DESCRIPTION..."
//
// Standard output stays in text mode, so what set-up prints reaches the driver as a Windows
// program's output would reach a user.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "SerialPort.h"
#include "SerialPortList.h"

namespace {

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char c : bytes) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    return text;
}

bool fromHex(const std::string& text, std::string* bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0') {
            return false;
        }
        bytes->push_back(static_cast<char>(value));
    }
    return true;
}

void reply(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Framed so the driver can take set-up's output byte for byte, line ends included.
std::unique_ptr<SerialPort> openFramed(const std::string& name) {
    reply("<<<");
    auto port = std::make_unique<SerialPort>(name.c_str());
    std::fflush(stdout);
    reply(std::string(">>> attached=") + (port->isAttached() ? "1" : "0"));
    return port;
}

std::string receiveReply(SerialPort* port, std::uint32_t maxBytes) {
    std::string buffer(maxBytes, '\0');
    const int got = port->receive(buffer.data(), maxBytes);
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return "got " + std::to_string(got) + " " + toHex(buffer);
}

std::string collectReply(SerialPort* port, std::size_t wanted, DWORD patienceMs) {
    std::string all;
    char chunk[4096];
    const DWORD start = GetTickCount();
    while (all.size() < wanted && GetTickCount() - start < patienceMs) {
        const int got = port->receive(chunk, sizeof chunk);
        if (got > 0) {
            all.append(chunk, static_cast<std::size_t>(got));
        } else {
            Sleep(1);
        }
    }
    return "got " + std::to_string(all.size()) + " " + toHex(all);
}

std::string tryOpenReply(const std::string& name) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return "opened 0 " + std::to_string(GetLastError());
    }
    CloseHandle(h);
    return "opened 1";
}

}  // namespace

int main() {
    std::unique_ptr<SerialPort> port;
    char line[65536];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        const std::size_t space = text.find(' ');
        const std::string command = text.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : text.substr(space + 1);

        if (command == "open") {
            port = openFramed(rest);
        } else if (command == "probe") {
            openFramed(rest).reset();
        } else if (command == "tryopen") {
            reply(tryOpenReply(rest));
        } else if (command == "list") {
            const auto ports = listSerialPorts();
            std::string text = "ports ";
            for (const SerialPortInfo& p : ports) {
                text += p.name + "=" + p.description + ";";
            }
            reply(text);
        } else if (command == "close") {
            port.reset();
            reply("closed");
        } else if (!port) {
            reply("error no port");
        } else if (command == "send") {
            std::string bytes;
            if (!fromHex(rest, &bytes)) {
                reply("error bad hex");
                continue;
            }
            const bool sent = port->send(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
            reply(std::string("sent ") + (sent ? "1" : "0"));
        } else if (command == "receive") {
            reply(receiveReply(port.get(), static_cast<std::uint32_t>(std::stoul(rest))));
        } else if (command == "wait") {
            const DWORD start = GetTickCount();
            const bool ready = port->waitForInput(static_cast<std::uint32_t>(std::stoul(rest)));
            reply(std::string("ready ") + (ready ? "1 " : "0 ") +
                  std::to_string(GetTickCount() - start));
        } else if (command == "collect") {
            const std::size_t at = rest.find(' ');
            reply(collectReply(port.get(), std::stoul(rest.substr(0, at)),
                               static_cast<DWORD>(std::stoul(rest.substr(at + 1)))));
        } else {
            reply("error unknown command");
        }
    }
    return 0;
}
