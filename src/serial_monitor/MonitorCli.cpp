/*
 * Turns the command line into a MonitorOptions and passes it to runMonitor, or prints a refusal
 * with the usage and returns 2. CLI11 stores the values straight into the options object while it
 * parses, so that object has to live through the parse. A refused number travels by a side path:
 * the validator leaves its text in a shared string, and messageOf prefers that over CLI11's own
 * wording, which puts the option's name in front.
 */
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CliHelp.h"
#include "CliNumber.h"
#include "Monitor.h"
#include "Version.h"

namespace {

constexpr const char* COUNT = "not a count of 0 to 4294967295";

// A count of 0 to 2^32-1 in plain decimal digits; a refusal is kept in `refused` as the program
// says it ("not a count ...: TEXT").
CLI::Validator countIn(std::shared_ptr<std::string> refused) {
    // CLI11 takes an empty result as acceptance and any other text as the refusal.
    return CLI::Validator(
        [refused](std::string& text) {
            std::uint64_t value = 0;
            // The value is held in 64 bits, so 4294967296 is refused here instead of wrapping to 0
            // in the 32-bit option.
            if (!cli::parseDecimal(text, value) || value > UINT32_MAX) {
                *refused = std::string(COUNT) + ": " + text;
                return *refused;
            }
            text = std::to_string(value);  // "010" would be octal to CLI11
            return std::string();
        },
        std::string());
}

void addOptions(CLI::App& app, MonitorOptions& o, const std::shared_ptr<std::string>& refused) {
    cli::setHelp(app, std::string("serial_monitor ") + blockdump::VERSION);
    // On Windows CLI11 would read "/dev/..." as an option.
    app.allow_windows_style_options(false);
    // transform, not check: only a transform passes the rewritten text on to the conversion.
    app.add_option("--seconds", o.seconds, "how long to run (default 10)")
        ->transform(countIn(refused))
        ->option_text("N");
    // The optional stays empty when the option is absent, so "--pulse-dtr 0" still asks for a
    // pulse, of 0 ms.
    app.add_option("--pulse-dtr", o.pulseDtrMs, "raise DTR for MS milliseconds after opening")
        ->transform(countIn(refused))
        ->option_text("MS");
    app.add_flag("--hex", o.hex, "print received bytes as hex instead of raw");
    app.add_option("PORT", o.port, "device name: /dev/ttyUSB0 on Linux, COM5 or COM10 on Windows")
        ->required()
        ->option_text("");
}

// The refusal as the program words it.
std::string messageOf(const CLI::ParseError& e, const CLI::App& app,
                      const std::vector<std::string>& args, const std::string& refused) {
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        return "no port given";
    }
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && !refused.empty()) {
        return refused;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // The exception does not say which argument lacked its value, so the raw arguments are
        // searched: in "--seconds --hex" the next word starts with a dash, which gives "missing
        // value after: --seconds".
        for (std::size_t i = 0; i < args.size(); ++i) {
            const bool takesValue = args[i] == "--seconds" || args[i] == "--pulse-dtr";
            if (takesValue && (i + 1 == args.size() || args[i + 1].rfind('-', 0) == 0)) {
                return "missing value after: " + args[i];
            }
        }
    }
    const std::vector<std::string> extras = app.remaining();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !extras.empty()) {
        const std::string& extra = extras.front();
        // A lone "-" has size 1 and so counts as a second port, not as an option.
        return (extra.size() > 1 && extra[0] == '-' ? "unknown option: "
                                                    : "more than one port given: ") +
               extra;
    }
    return e.what();
}

}  // namespace

int runSerialMonitor(int argc, const char* const* argv) {
    MonitorOptions options;
    auto refused = std::make_shared<std::string>();
    CLI::App app("", "serial_monitor");
    addOptions(app, options, refused);
    const std::string synopsis = cli::synopsis(app);
    cli::setUsage(app, synopsis);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Help and version requests derive from ParseError too, so they must be caught before it,
        // or they would end as usage errors with status 2.
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::vector<std::string> args(argv + 1, argv + argc);
        std::fprintf(stderr, "serial_monitor: %s\n%s\n", messageOf(e, app, args, *refused).c_str(),
                     cli::usageLines(synopsis).c_str());
        return 2;
    }
    return runMonitor(options);
}
