// blocktool capture: records the raw byte stream of a serial port into a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Commands.h"

struct CaptureOptions {
    std::string port;
    std::string file = DEFAULT_FILE;  // - for standard output
    std::optional<std::uint32_t> seconds;
    std::optional<std::uint64_t> bytes;
    std::optional<std::uint32_t> pulseDtrMs;
    bool force = false;  // replace an existing file
    // Set by --view: starts a viewer on the file, which lives as long as the handle.
    std::function<std::shared_ptr<void>(const std::string& file)> startViewer;
};

// Makes the file first (an existing one is refused without `force`, and emptied only once the
// port attached), then opens the port, optionally pulses DTR, and writes every byte received
// to the file as it arrives, until the time or byte limit, SIGINT or SIGTERM (also during the
// settle wait and the pulse), or the port is lost; the file is flushed and synced before the
// end. The link's set-up messages, progress (on a terminal) and the summary go to `err`.
// Status 0 after a limit or a signal; 1 when the file exists (without `force`) or cannot be
// written, standard output is closed, or the port did not attach or was lost (what was received
// is kept).
int runCapture(const CaptureOptions& options, std::FILE* err);
