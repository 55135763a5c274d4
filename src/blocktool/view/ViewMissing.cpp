// The view subcommand of a blocktool built without its viewer. It stays on the command line so
// that `blocktool view` (with any options, --help too) and `capture --view` say that this build
// has none and why, rather than calling `view` an unknown word.
#include <CLI/CLI.hpp>

#include "CliCommon.h"
#include "ViewCommand.h"

// What fetches the viewer's libraries for this kind of build (CMakeLists.txt).
#ifndef BLOCKTOOL_VIEW_FETCH
#define BLOCKTOOL_VIEW_FETCH "scripts/install-deps --view"
#endif

const char* viewMissing() {
#ifdef BLOCKTOOL_VIEW_LEFT_OUT
    return "this blocktool was built without its viewer, on purpose (BLOCKDUMP_VIEW=OFF); "
           "'view' needs a build with cpp-httplib and uPlot";
#else
    return "this blocktool was built without its viewer: 'view' needs cpp-httplib and uPlot "
           "when blocktool is built (" BLOCKTOOL_VIEW_FETCH
           " fetches both; then configure and build again)";
#endif
}

std::shared_ptr<void> startCaptureViewer(const std::string&) {
    return nullptr;
}

Subcommand addViewCommand(CLI::App& root) {
    CLI::App* sub = root.add_subcommand("view", "not in this build: 'blocktool view' says why");
    // Whatever follows, --help included, gets the same answer.
    sub->set_help_flag();
    sub->allow_extras();
    return {sub, ROOT_SYNOPSIS, [] { return usageError(ROOT_SYNOPSIS, viewMissing()); }};
}
