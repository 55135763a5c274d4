// Serial ports from the registry: the kernel's serial drivers list each port they serve under
// HARDWARE\DEVICEMAP\SERIALCOMM, the device's name as the value's name and COMn as its data.

#include <algorithm>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "SerialPortList.h"
#include "SerialPortListOrder.h"

std::vector<SerialPortInfo> listSerialPorts() {
    std::vector<SerialPortInfo> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        char device[256];
        DWORD deviceLength = sizeof device;
        BYTE data[256];
        DWORD dataLength = sizeof data - 1;
        DWORD type = 0;
        const LONG result =
            RegEnumValueA(key, index, device, &deviceLength, nullptr, &type, data, &dataLength);
        if (result == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (result != ERROR_SUCCESS || type != REG_SZ) {
            continue;
        }
        // The stored string may or may not carry its terminating zero.
        data[dataLength] = 0;
        SerialPortInfo info;
        info.name = reinterpret_cast<const char*>(data);
        info.description = std::string(device, deviceLength);
        if (!info.name.empty()) {
            ports.push_back(std::move(info));
        }
    }
    RegCloseKey(key);
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return comm::portNameBefore(a.name, b.name);
    });
    return ports;
}
