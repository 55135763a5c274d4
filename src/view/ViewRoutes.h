// The viewer's HTTP interface over one recording (docs/view.md): the access rules before every
// answer, the page and its files, and the endpoints with their parameters.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "View.h"
#include "ViewAccess.h"
#include "ViewModel.h"

class ViewRoutes {
  public:
    // All three outlive the routes.
    ViewRoutes(const ViewOptions& options, const ViewExports& exports, ViewModel& model)
        : options_(options), exports_(exports), model_(model) {}

    // Answers through `server` from now on, letting in only what `access` allows.
    void install(httplib::Server& server, ViewAccess access);

  private:
    // Parameters shared by the range endpoints.
    struct Range {
        std::uint64_t first, last, columns;
    };
    bool range(const httplib::Request& req, Range& r, std::string& error) const;

    void page(httplib::Response& res) const;
    void info(httplib::Response& res);
    void marks(httplib::Response& res) const;
    void data(const httplib::Request& req, httplib::Response& res);
    void csv(const httplib::Request& req, httplib::Response& res) const;
    void plot(const httplib::Request& req, httplib::Response& res) const;
    bool readable(httplib::Response& res) const;

    const ViewOptions& options_;
    const ViewExports& exports_;
    ViewModel& model_;
    ViewAccess access_;

    // info's answer for the file size it was made at: one pass a size, not one a request.
    std::mutex infoLock_;
    std::int64_t infoSize_ = -1;
    FileIdentity infoIdentity_;
    std::string infoBytes_;
};
