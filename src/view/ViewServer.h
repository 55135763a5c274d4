// The viewer's server: the file checked, the socket bound and the URL printed, the first pass,
// then the answers until stopped.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "View.h"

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
    int startCollection(std::FILE* out, std::FILE* err);
    bool announce(std::FILE* out, std::FILE* err, std::string& token, int& port);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
