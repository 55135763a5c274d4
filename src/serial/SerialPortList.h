// The serial ports this machine has, for a user to choose one from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SerialPortInfo {
    std::string name;         // what SerialPort opens: /dev/ttyUSB0, COM5
    std::string description;  // the adapter's product name where known, else its driver
    std::string byId;         // Linux: the stable /dev/serial/by-id link to it, if any
    bool usb = false;         // the fields below hold the adapter's USB identity
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string manufacturer;
    std::string serialNumber;
};

// Every port with a device behind it, in name order (COM2 before COM10). Linux: the ttys of
// /sys/class/tty backed by a USB adapter, an ACM modem or a UART of known type. Windows: the
// ports the registry lists under HARDWARE\DEVICEMAP\SERIALCOMM. Empty when none is found.
std::vector<SerialPortInfo> listSerialPorts();

#ifndef _WIN32
// The same over another sysfs root (in place of /sys) and device root (in place of /dev).
std::vector<SerialPortInfo> listSerialPorts(const std::string& sysRoot, const std::string& devRoot);
#endif
