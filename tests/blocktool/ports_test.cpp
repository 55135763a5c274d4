// The ports printer over a made-up list: the text layout, the JSON, and a failed write.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Ports.h"

namespace {

// Lets printPorts write to a temporary file and reads the result back, as the printer takes a
// stream and returns a status. The file vanishes when it is closed.
std::string printed(const std::vector<SerialPortInfo>& ports, bool json, int* status) {
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    *status = printPorts(ports, PortsOptions{json}, out);
    std::string text;
    // Besides going back to the start, this is the repositioning C requires between writing and
    // reading one stream.
    std::rewind(out);
    char chunk[512];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(out);
    return text;
}

// Covers a USB port with every field, a port that is not USB, a USB port without maker or serial
// number, and a description full of characters JSON must escape.
std::vector<SerialPortInfo> sample() {
    SerialPortInfo uno;
    uno.name = "/dev/ttyACM0";
    uno.description = "Arduino Uno";
    uno.byId = "/dev/serial/by-id/usb-Arduino_Uno_85735-if00";
    uno.usb = true;
    uno.vendorId = 0x2341;
    // Has two hex digits, so the expected 0043 shows the padding to four.
    uno.productId = 0x43;
    uno.manufacturer = "Arduino (www.arduino.cc)";
    uno.serialNumber = "85735";
    SerialPortInfo uart;
    uart.name = "/dev/ttyS0";
    uart.description = "16550A UART";
    SerialPortInfo bare;
    bare.name = "/dev/ttyUSB10";
    bare.description = "ch341-uart";
    bare.usb = true;
    bare.vendorId = 0x1a86;
    bare.productId = 0x7523;
    SerialPortInfo odd;
    odd.name = "COM5";
    odd.description = "\\Device\\Serial4 \"x\"\t";
    return {uno, uart, bare, odd};
}

// Columns are as wide as their longest value plus two spaces: /dev/ttyUSB10 has 13 characters, so
// descriptions start at offset 15. A line ends after its last field without padding.
TEST(Ports, TextIsOneAlignedLineAPort) {
    int status = -1;
    EXPECT_EQ(printed(sample(), false, &status),
              "/dev/ttyACM0   Arduino Uno           usb 2341:0043  Arduino (www.arduino.cc)  "
              "serial 85735  /dev/serial/by-id/usb-Arduino_Uno_85735-if00\n"
              "/dev/ttyS0     16550A UART\n"
              "/dev/ttyUSB10  ch341-uart            usb 1a86:7523\n"
              "COM5           \\Device\\Serial4 \"x\"\t\n");
    EXPECT_EQ(status, 0);
}

// A missing by-id path or USB part becomes null, while an empty string inside a USB object stays
// "".
TEST(Ports, JsonIsOneArrayOfObjects) {
    int status = -1;
    EXPECT_EQ(
        printed(sample(), true, &status),
        "[\n"
        "  {\"name\": \"/dev/ttyACM0\", \"description\": \"Arduino Uno\", \"by_id\": "
        "\"/dev/serial/by-id/usb-Arduino_Uno_85735-if00\", \"usb\": {\"vendor_id\": "
        "\"2341\", \"product_id\": \"0043\", \"manufacturer\": \"Arduino (www.arduino.cc)\", "
        "\"serial_number\": \"85735\"}},\n"
        "  {\"name\": \"/dev/ttyS0\", \"description\": \"16550A UART\", \"by_id\": null, "
        "\"usb\": null},\n"
        "  {\"name\": \"/dev/ttyUSB10\", \"description\": \"ch341-uart\", \"by_id\": null, "
        "\"usb\": {\"vendor_id\": \"1a86\", \"product_id\": \"7523\", \"manufacturer\": \"\", "
        "\"serial_number\": \"\"}},\n"
        "  {\"name\": \"COM5\", \"description\": \"\\\\Device\\\\Serial4 \\\"x\\\"\\t\", "
        "\"by_id\": null, \"usb\": null}\n"
        "]\n");
    EXPECT_EQ(status, 0);
}

TEST(Ports, NoPortsPrintNothingOrAnEmptyArray) {
    // Starts at -1 so that the 0 expected below has to come from printPorts.
    int status = -1;
    EXPECT_EQ(printed({}, false, &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(printed({}, true, &status), "[]\n");
    EXPECT_EQ(status, 0);
}

#ifndef _WIN32
TEST(Ports, FailedWriteIsReported) {
    // Linux's /dev/full opens normally and refuses the data with "no space left". Short output may
    // sit in the stream's buffer until a flush, so the status has to cover that too.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    testing::internal::CaptureStderr();
    const int status = printPorts(sample(), PortsOptions{}, full);
    const std::string message = testing::internal::GetCapturedStderr();
    std::fclose(full);
    EXPECT_EQ(status, 1);
    EXPECT_NE(message.find("blocktool: cannot write standard output"), std::string::npos)
        << message;
}
#endif

}  // namespace
