// blocktool view, and capture's --view: what the viewer's command line starts. The program
// links one of two files: ViewCommand.cpp where the viewer is built, ViewMissing.cpp where it
// is not (the subcommand's options: addViewCommand in CliCommon.h).
#pragma once

#include <memory>
#include <string>

// Why this blocktool has no viewer, for a usage error; null where it has one.
const char* viewMissing();

// The follow-mode viewer on FILE for a capture; it runs on its own threads until the handle
// is dropped.
std::shared_ptr<void> startCaptureViewer(const std::string& file);
