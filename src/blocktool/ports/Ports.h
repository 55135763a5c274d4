// blocktool ports: the serial ports of this machine, one a line or as JSON.
#pragma once

#include <cstdio>
#include <vector>

#include "SerialPortList.h"

struct PortsOptions {
    bool json = false;
};

// Prints the given ports: as text, a line each (name, description, USB identity, by-id link),
// names aligned; as JSON, one array of objects. Status 1 when the output cannot be written.
int printPorts(const std::vector<SerialPortInfo>& ports, const PortsOptions& options,
               std::FILE* out);

// printPorts over this machine's ports; with none found, text output says so on `err`.
int runPorts(const PortsOptions& options, std::FILE* out, std::FILE* err);
