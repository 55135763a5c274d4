// blocktool view: a local web server over one recording or several, for the page that charts it; in
// front until a signal, or behind a capture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OptionLimits.h"

struct ViewOptions {
    std::string file;
    // Several files, or one folder: a viewer over all of them (`file` unused); empty, or one
    // file: the viewer over `file`.
    std::vector<std::string> files;
    unsigned columns = limits::COLUMNS;
    bool follow = false;
    unsigned port = 0;  // 0: any free port
    std::string bind = "127.0.0.1";
    bool open = true;  // start the system's browser
};

// The answers that come from blocktool's own subcommands, written to `out`; each returns the
// subcommand's exit status.
struct ViewExports {
    std::function<int(std::FILE* out)> info;
    std::function<int(std::uint64_t first, std::uint64_t last, unsigned columns, std::FILE* out)>
        csv;
    std::function<int(std::uint64_t first, std::uint64_t last, unsigned columns, unsigned width,
                      unsigned height, std::FILE* out)>
        plot;
    // The same answers for another file, for a viewer over several.
    std::function<ViewExports(const std::string& file)> forFile;
};

// blocktool view: the server until SIGINT or SIGTERM. Exit status.
int runView(const ViewOptions& options, const ViewExports& exports, std::FILE* out, std::FILE* err);

// A viewer in follow mode on its own threads, for capture --view: it never holds anything the
// capture waits for. Ends when destroyed.
class BackgroundViewer {
  public:
    BackgroundViewer(ViewOptions options, ViewExports exports, std::FILE* out, std::FILE* err);
    ~BackgroundViewer();
    BackgroundViewer(const BackgroundViewer&) = delete;
    BackgroundViewer& operator=(const BackgroundViewer&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
