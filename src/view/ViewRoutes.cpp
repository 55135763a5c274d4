#include "ViewRoutes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "Assets.h"
#include "BlockFile.h"
#include "CliNumber.h"
#include "DataJson.h"
#include "FileIo.h"
#include "OptionLimits.h"
#include "ViewMeasureRoutes.h"

namespace {

using httplib::Request;
using httplib::Response;

void fail(Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

void serveAsset(const Asset& asset, Response& res) {
    res.set_content(std::string(asset.bytes),
                    (std::string(asset.type) + "; charset=utf-8").c_str());
}

// A parameter within [lo, hi], read as the command line reads its numbers; the fallback when
// absent.
bool wholeParam(const Request& req, const char* name, std::uint64_t fallback, std::uint64_t lo,
                std::uint64_t hi, std::uint64_t& out, std::string& error) {
    if (!req.has_param(name)) {
        out = fallback;
        return true;
    }
    const std::string text = req.get_param_value(name);
    if (!cli::parseDecimal(text, out)) {
        error = std::string(name) + " expects a whole number, not '" + text.substr(0, 40) + "'";
        return false;
    }
    if (out < lo || out > hi) {
        error = std::string(name) + " must be in " + std::to_string(lo) + ".." + std::to_string(hi);
        return false;
    }
    return true;
}

// The bounds the page keeps its columns and SVG exports in, as the server checks them.
void limitsAnswer(Response& res) {
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    res.set_content("{\"columns\":{\"min\":" + n(limits::COLUMNS_MIN) +
                        ",\"max\":" + n(DATA_WORDS) + ",\"default\":" + n(limits::COLUMNS) +
                        "},\"plot_size\":{\"min\":" + n(limits::PLOT_SIZE_MIN) +
                        ",\"max\":" + n(limits::PLOT_SIZE_MAX) + "}}",
                    "application/json");
}

}  // namespace

void ViewRoutes::install(httplib::Server& server, ViewAccess access) {
    access_ = std::move(access);
    server.set_pre_routing_handler([this](const Request& req, Response& res) {
        // Over a loopback link compression only costs time (brotli: seconds for a wide answer),
        // and the library offers no switch: the request's wish for it is dropped. The request
        // object is the library's own, not a constant.
        const_cast<Request&>(req).headers.erase("Accept-Encoding");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        if (!access_.hostAllowed(req.get_header_value("Host"))) {
            fail(res, 403, "forbidden: unknown Host");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::optional<std::string> query =
            req.has_param("token") ? std::optional(req.get_param_value("token")) : std::nullopt;
        if (!access_.authorised(query, req.get_header_value("Cookie"))) {
            fail(res, 403, "forbidden: no valid token");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            fail(res, 405, "method not allowed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Get("/", [this](const Request& req, Response& res) { page(req, res); });
    for (const Asset* a = VIEW_ASSETS; !a->path.empty(); ++a) {
        if (a->path != "/index.html") {
            const Asset asset = *a;
            server.Get(std::string(asset.path),
                       [asset](const Request&, Response& res) { serveAsset(asset, res); });
        }
    }
    server.Get("/api/info", [this](const Request&, Response& res) { info(res); });
    server.Get("/api/limits", [](const Request&, Response& res) { limitsAnswer(res); });
    server.Get("/api/marks", [this](const Request&, Response& res) { marks(res); });
    server.Get("/api/data", [this](const Request& req, Response& res) { data(req, res); });
    server.Get("/api/csv", [this](const Request& req, Response& res) { csv(req, res); });
    server.Get("/api/plot.svg", [this](const Request& req, Response& res) { plot(req, res); });
    installMeasureRoutes(server, options_, model_);

    server.set_error_handler([](const Request&, Response& res) {
        if (res.body.empty()) {
            res.set_content(res.status == 404 ? "not found\n" : "error\n",
                            "text/plain; charset=utf-8");
        }
    });
}

bool ViewRoutes::range(const Request& req, Range& r, std::string& error) const {
    model_.refresh();
    const std::uint64_t blocks = model_.blocks();
    const std::uint64_t lastBlock = blocks > 0 ? blocks - 1 : 0;
    if (!wholeParam(req, "first", 0, 0, UINT64_MAX / BLOCK_SIZE, r.first, error) ||
        !wholeParam(req, "last", lastBlock, 0, UINT64_MAX / BLOCK_SIZE, r.last, error) ||
        !wholeParam(req, "columns", options_.columns, limits::COLUMNS_MIN, DATA_WORDS, r.columns,
                    error)) {
        return false;
    }
    if (r.first > r.last) {
        error =
            "first " + std::to_string(r.first) + " is greater than last " + std::to_string(r.last);
        return false;
    }
    // A range past the end (the file may have shrunk since the page asked) ends at the last block.
    r.first = std::min(r.first, lastBlock);
    r.last = std::min(r.last, lastBlock);
    return true;
}

void ViewRoutes::page(const Request& req, Response& res) const {
    for (const Asset* a = VIEW_ASSETS; !a->path.empty(); ++a) {
        if (a->path == "/index.html") {
            serveAsset(*a, res);
        }
    }
    if (req.has_param("token")) {
        res.set_header("Set-Cookie", access_.cookie());
    }
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
                   "frame-ancestors 'none'");
    res.set_header("Referrer-Policy", "no-referrer");
}

void ViewRoutes::info(Response& res) {
    model_.refresh();
    const bool removed = model_.removed();
    std::optional<std::string> bytes;
    {
        const std::lock_guard<std::mutex> lock(infoLock_);
        BlockFile probe;
        FileIdentity identity;
        const std::int64_t size =
            probe.open(options_.file, BlockFile::Fifo::NoWait) && probe.identity(identity)
                ? probe.size()
                : -1;
        if (size >= 0 && size == infoSize_ && identity == infoIdentity_) {
            bytes = infoBytes_;
        } else if (size >= 0 && (bytes = io::captureOutput(exports_.info))) {
            infoSize_ = size;
            infoIdentity_ = identity;
            infoBytes_ = *bytes;
        } else if (infoSize_ >= 0) {
            bytes = infoBytes_;  // gone: the last good state
        }
    }
    if (!bytes) {
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    // The view's own state after the report's fields: a shortened or replaced file, a removed one.
    const std::size_t end = bytes->rfind('}');
    if (end != std::string::npos) {
        const auto shortened = model_.shortenedTo();
        const std::string more = std::string(",\n  \"shortened_to\": ") +
                                 (shortened ? std::to_string(*shortened) : "null") +
                                 ",\n  \"removed\": " + (removed ? "true" : "false") + "\n";
        std::size_t at = end;
        while (at > 0 && ((*bytes)[at - 1] == '\n' || (*bytes)[at - 1] == '\r')) {
            --at;
        }
        bytes->replace(at, end - at, more);
    }
    res.set_content(*bytes, "application/json");
}

// What the page needs beyond info: the mode, a shrunk file, the overruns to list.
void ViewRoutes::marks(Response& res) const {
    model_.refresh();
    std::string body = "{\"follow\":";
    body += options_.follow ? "true" : "false";
    body += ",\"columns\":" + std::to_string(options_.columns);
    body += ",\"blocks\":" + std::to_string(model_.blocks());
    const auto shortened = model_.shortenedTo();
    body += ",\"shortened_to\":" + (shortened ? std::to_string(*shortened) : "null");
    body += model_.removed() ? ",\"removed\":true" : ",\"removed\":false";
    body += ",\"overruns\":[";
    const std::vector<std::uint64_t> overruns = model_.overruns(100);
    for (std::size_t i = 0; i < overruns.size(); ++i) {
        if (i) {
            body += ',';
        }
        body += std::to_string(overruns[i]);
    }
    body += "]}";
    res.set_content(body, "application/json");
}

void ViewRoutes::data(const Request& req, Response& res) {
    Range r{};
    std::uint64_t width = 0;
    std::string error;
    if (!range(req, r, error) ||
        !wholeParam(req, "width", limits::PLOT_WIDTH, 1, MAX_DATA_WIDTH, width, error)) {
        fail(res, 400, error);
        return;
    }
    DataBins bins;
    const auto started = std::chrono::steady_clock::now();
    if (!model_.data(r.first, r.last, static_cast<unsigned>(r.columns),
                     static_cast<unsigned>(width), bins)) {
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    std::string body = dataJson(bins, bins.blocks);
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started;
    char timing[48];
    std::snprintf(timing, sizeof timing, "data;dur=%.3f", took.count());
    res.set_header("Server-Timing", timing);
    res.set_content(std::move(body), "application/json");
}

void ViewRoutes::csv(const Request& req, Response& res) const {
    Range r{};
    std::string error;
    if (!range(req, r, error)) {
        fail(res, 400, error);
        return;
    }
    const auto bytes = io::captureOutput([&](std::FILE* out) {
        return exports_.csv(r.first, r.last, static_cast<unsigned>(r.columns), out);
    });
    if (!bytes) {
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    res.set_content(*bytes, "text/csv; charset=utf-8");
}

void ViewRoutes::plot(const Request& req, Response& res) const {
    Range r{};
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string error;
    if (!range(req, r, error) ||
        !wholeParam(req, "width", limits::PLOT_WIDTH, limits::PLOT_SIZE_MIN, limits::PLOT_SIZE_MAX,
                    width, error) ||
        !wholeParam(req, "height", limits::PLOT_HEIGHT, limits::PLOT_SIZE_MIN,
                    limits::PLOT_SIZE_MAX, height, error)) {
        fail(res, 400, error);
        return;
    }
    const auto bytes = io::captureOutput([&](std::FILE* out) {
        return exports_.plot(r.first, r.last, static_cast<unsigned>(r.columns),
                             static_cast<unsigned>(width), static_cast<unsigned>(height), out);
    });
    if (!bytes) {
        fail(res, 500, "cannot read " + options_.file);
        return;
    }
    res.set_content(*bytes, "image/svg+xml");
}
