// What a file that includes only SerialPort.h and SerialPortList.h sees of the platform.
#pragma once

#include <string>
#include <vector>

// The names of the platform's macros (from <windows.h> and the comm layer) defined there.
std::vector<std::string> platformMacrosSeen();
