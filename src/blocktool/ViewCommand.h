// blocktool view, and capture's --view: the subcommand's options and what they start.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace CLI {
class App;
}
struct CaptureOptions;

struct ViewCommand {
    CLI::App* app;
    const char* synopsis;
    std::function<int()> run;
};

// Adds `view` to the command line, and --view to its `capture` subcommand (already added),
// which then fills in capture.startViewer.
ViewCommand addViewCommand(CLI::App& app, CaptureOptions& capture);

// The follow-mode viewer on FILE for a capture; it runs on its own threads until the handle
// is dropped.
std::shared_ptr<void> startCaptureViewer(const std::string& file);
