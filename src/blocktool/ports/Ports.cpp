/*
 * Prints a list of serial ports as aligned text or as one JSON array. runPorts gets the list from
 * listSerialPorts and passes it to printPorts, which wraps the stream in a TextOutput and lets one
 * of two writers fill it. The writers return nothing, so a failed write shows only when printPorts
 * calls finish and picks the exit status.
 */
#include "Ports.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "Json.h"
#include "Status.h"
#include "TextOutput.h"

namespace {

// The mask limits the value to four digits, so the text and its terminator fit the buffer; 0x403
// gives "0403".
std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

// Takes two passes, since the padding of the first line depends on the longest name and
// description in the list. With names of 4 and 7 characters, the shorter one is followed by 7 - 4
// + 2 = 5 spaces and the longer one by 2.
void writeText(TextOutput& out, const std::vector<SerialPortInfo>& ports) {
    std::size_t nameWidth = 0;
    std::size_t descriptionWidth = 0;
    for (const SerialPortInfo& p : ports) {
        nameWidth = std::max(nameWidth, p.name.size());
        descriptionWidth = std::max(descriptionWidth, p.description.size());
    }
    for (const SerialPortInfo& p : ports) {
        std::string line = p.name;
        line.append(nameWidth - p.name.size() + 2, ' ');
        line += p.description;
        std::string rest;
        if (p.usb) {
            rest += "  usb " + hex4(p.vendorId) + ":" + hex4(p.productId);
            if (!p.manufacturer.empty()) {
                rest += "  " + p.manufacturer;
            }
            if (!p.serialNumber.empty()) {
                rest += "  serial " + p.serialNumber;
            }
        }
        if (!p.byId.empty()) {
            rest += "  " + p.byId;
        }
        // The description is padded only when something follows it, so that padding never ends a
        // line.
        if (!rest.empty()) {
            line.append(descriptionWidth - p.description.size(), ' ');
            line += rest;
        }
        out.put(line);
        out.put('\n');
    }
}

void writeJson(TextOutput& out, const std::vector<SerialPortInfo>& ports) {
    JsonWriter j;
    j.beginArray(JsonWriter::Layout::Lines);
    for (const SerialPortInfo& p : ports) {
        j.beginObject().key("name").string(p.name).key("description").string(p.description);
        j.key("by_id");
        // A missing link is written as null, and so is "usb" below for a port that is not USB:
        // each object has the same four keys.
        p.byId.empty() ? j.null() : j.string(p.byId);
        j.key("usb");
        if (p.usb) {
            j.beginObject().key("vendor_id").string(hex4(p.vendorId));
            j.key("product_id").string(hex4(p.productId));
            j.key("manufacturer").string(p.manufacturer);
            j.key("serial_number").string(p.serialNumber).endObject();
        } else {
            j.null();
        }
        j.endObject();
    }
    j.endArray();
    out.put(j.text());
    out.put('\n');
}

}  // namespace

int printPorts(const std::vector<SerialPortInfo>& ports, const PortsOptions& options,
               std::FILE* out) {
    TextOutput output(out, "standard output");
    if (options.json) {
        writeJson(output, ports);
    } else {
        writeText(output, ports);
    }
    return output.finish() ? STATUS_OK : output.reportFailure();
}

int runPorts(const PortsOptions& options, std::FILE* out, std::FILE* err) {
    const std::vector<SerialPortInfo> ports = listSerialPorts();
    // In JSON the empty array already says this. An empty list is no failure: printPorts still
    // runs and its status is returned.
    if (ports.empty() && !options.json) {
        std::fputs("blocktool: no serial ports found\n", err);
    }
    return printPorts(ports, options, out);
}
