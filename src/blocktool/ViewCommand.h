// blocktool view, and capture's --view: what the viewer's command line starts.
#pragma once

#include <memory>
#include <string>

// The follow-mode viewer on FILE for a capture; it runs on its own threads until the handle
// is dropped. (The subcommand's options: addViewCommand in CliCommon.h.)
std::shared_ptr<void> startCaptureViewer(const std::string& file);
