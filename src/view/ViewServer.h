// blocktool view: a local web server over one recording, for the page that charts it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

struct ViewOptions {
    std::string file;
    unsigned columns = 3;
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
};

class ViewServer {
  public:
    ViewServer(ViewOptions options, ViewExports exports);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Opens FILE, binds the socket and prints the URL line on `out`; then the first pass.
    // Messages go to `err`; returns the exit status on failure, or -1 when ready to serve.
    int start(std::FILE* out, std::FILE* err);
    // Serves until stop(); returns the exit status.
    int serve();
    // From any thread; serve() then returns soon.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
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
