// Serial ports from sysfs: every tty class entry with a device behind it, and what the USB
// device above it tells about the adapter.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "SerialPortList.h"
#include "SerialPortListOrder.h"

namespace fs = std::filesystem;

namespace comm {
namespace {

// The first line of a sysfs attribute; empty when it is missing.
std::string attribute(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

bool hexWord(const std::string& text, std::uint16_t* value) {
    if (text.empty() || text.size() > 4) {
        return false;
    }
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0') {
        return false;
    }
    *value = static_cast<std::uint16_t>(parsed);
    return true;
}

// The UART types the kernel numbers in a serial_core port's `type` attribute.
std::string uartDescription(const std::string& type) {
    static const char* const kNames[] = {nullptr,  "8250",     "16450", "16550",
                                         "16550A", "Cirrus",   "16650", "16650V2",
                                         "16750",  "Startech", "16C950"};
    char* end = nullptr;
    const unsigned long number = std::strtoul(type.c_str(), &end, 10);
    if (end != type.c_str() && *end == '\0' && number > 0 &&
        number < sizeof kNames / sizeof kNames[0]) {
        return std::string(kNames[number]) + " UART";
    }
    return "UART type " + type;
}

// A serial_core port (ttyS* and kin) shows its UART type; 0 is a slot with no UART found.
bool realPort(const fs::path& entry) {
    std::error_code ec;
    if (!fs::exists(entry / "device", ec)) {
        return false;
    }
    const fs::path type = entry / "type";
    if (!fs::exists(type, ec)) {
        return true;
    }
    const std::string text = attribute(type);
    return !text.empty() && text != "0";
}

// Walks up from the tty's device to the USB device it belongs to, if any.
void addUsbIdentity(const fs::path& device, SerialPortInfo* info) {
    std::error_code ec;
    fs::path at = fs::canonical(device, ec);
    if (ec) {
        return;
    }
    for (int up = 0; up < 4 && !at.empty() && at != at.parent_path(); ++up, at = at.parent_path()) {
        if (!fs::exists(at / "idVendor", ec) || !fs::exists(at / "idProduct", ec)) {
            continue;
        }
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        if (!hexWord(attribute(at / "idVendor"), &vendor) ||
            !hexWord(attribute(at / "idProduct"), &product)) {
            return;
        }
        info->usb = true;
        info->vendorId = vendor;
        info->productId = product;
        info->manufacturer = attribute(at / "manufacturer");
        info->serialNumber = attribute(at / "serial");
        const std::string productName = attribute(at / "product");
        if (!productName.empty()) {
            info->description = productName;
        }
        return;
    }
}

// tty name to its /dev/serial/by-id link; the links point at ../../ttyUSB0 and the like.
std::map<std::string, std::string> byIdLinks(const fs::path& devRoot) {
    std::map<std::string, std::string> links;
    std::error_code ec;
    const fs::path dir = devRoot / "serial" / "by-id";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = fs::read_symlink(it->path(), ec);
        if (ec) {
            ec.clear();
            continue;
        }
        const std::string tty = target.filename().string();
        // The first link in name order stands for a tty with several.
        const std::string link = it->path().string();
        auto [slot, added] = links.emplace(tty, link);
        if (!added && link < slot->second) {
            slot->second = link;
        }
    }
    return links;
}

}  // namespace
}  // namespace comm

std::vector<SerialPortInfo> listSerialPorts(const std::string& sysRoot,
                                            const std::string& devRoot) {
    std::vector<SerialPortInfo> ports;
    const auto links = comm::byIdLinks(devRoot);
    std::error_code ec;
    const fs::path classDir = fs::path(sysRoot) / "class" / "tty";
    for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (!comm::realPort(entry)) {
            continue;
        }
        const std::string tty = entry.filename().string();
        SerialPortInfo info;
        info.name = (fs::path(devRoot) / tty).string();
        std::error_code driverError;
        const fs::path driver = fs::read_symlink(entry / "device" / "driver", driverError);
        const std::string type = comm::attribute(entry / "type");
        info.description = !type.empty()  ? comm::uartDescription(type)
                           : !driverError ? driver.filename().string()
                                          : "serial port";
        comm::addUsbIdentity(entry / "device", &info);
        if (const auto link = links.find(tty); link != links.end()) {
            info.byId = link->second;
        }
        ports.push_back(std::move(info));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return comm::portNameBefore(a.name, b.name);
    });
    return ports;
}

std::vector<SerialPortInfo> listSerialPorts() {
    return listSerialPorts("/sys", "/dev");
}
