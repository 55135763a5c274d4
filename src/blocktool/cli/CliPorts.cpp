/*
 * Registers the subcommand that lists serial ports; its action needs no checks after parsing and
 * passes both output streams to runPorts.
 */
#include <memory>

#include "CliCommon.h"
#include "CliHelp.h"
#include "Ports.h"

Subcommand addPortsCommand(CLI::App& root) {
    auto options = std::make_shared<PortsOptions>();
    CLI::App* sub = root.add_subcommand("ports", "list the serial ports of this machine");
    sub->add_flag("--json", options->json, "print one JSON array instead of the text list");
    return {sub, cli::synopsis(*sub), [options] { return runPorts(*options, stdout, stderr); }};
}
