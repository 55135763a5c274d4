/*
 * Lists serial ports on a stream, either as aligned text or as a JSON array. runPorts() gathers
 * the ports and passes them to printPorts(), which picks a writer and turns the outcome of the
 * output into the exit status. Both writers go through one TextOutput, so a failed write shows up
 * at finish() and not at each line.
 */
#include "Ports.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "Status.h"
#include "TextEscape.h"
#include "TextOutput.h"

namespace {

// Pads with zeros to four digits, so 0x403 gives "0403". The mask keeps the result to four digits,
// which fit the buffer with their NUL.
std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

// Needs two passes, as the column widths must be known before the first line goes out.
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
        // The description is padded only when something follows it, so the padding never ends a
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
    out.put("[");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const SerialPortInfo& p = ports[i];
        // The separator goes before each object, which leaves no comma after the last one.
        std::string j = i == 0 ? "\n" : ",\n";
        j += "  {\"name\": " + jsonString(p.name) +
             ", \"description\": " + jsonString(p.description) +
             ", \"by_id\": " + (p.byId.empty() ? std::string("null") : jsonString(p.byId));
        if (p.usb) {
            j += ", \"usb\": {\"vendor_id\": " + jsonString(hex4(p.vendorId)) +
                 ", \"product_id\": " + jsonString(hex4(p.productId)) +
                 ", \"manufacturer\": " + jsonString(p.manufacturer) +
                 ", \"serial_number\": " + jsonString(p.serialNumber) + "}}";
        } else {
            j += ", \"usb\": null}";
        }
        out.put(j);
    }
    // An empty list comes out as "[]" on one line; otherwise the bracket gets its own line.
    out.put(ports.empty() ? "]\n" : "\n]\n");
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
    // With JSON the empty array already tells the caller. In both forms, finding no ports is not a
    // failure.
    if (ports.empty() && !options.json) {
        std::fputs("blocktool: no serial ports found\n", err);
    }
    return printPorts(ports, options, out);
}
