#include "ViewRoutes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Assets.h"
#include "BlockFile.h"
#include "DataJson.h"
#include "FileIo.h"
#include "InfoJson.h"
#include "OptionLimits.h"
#include "ViewHttp.h"
#include "ViewMeasureRoutes.h"
#include "ViewRequest.h"
#include "ViewSystem.h"

namespace {

using httplib::DataSink;
using httplib::Request;
using httplib::Response;

// The piece of a large answer handed to the socket at a time.
constexpr std::size_t CHUNK = 64 * 1024;
// The rest of a large /api/data answer waits in a file, not in memory, once its client has kept
// the server waiting this long.
constexpr int SPILL_AFTER_MS = 50;
// The values (lo and hi) of one group of series that an /api/data answer holds at a time, and
// what one answer's bins hold besides (the block, word, time, gap and overrun of each, twice
// while a group is made again).
constexpr std::size_t GROUP_BYTES = 1 << 20;
constexpr std::size_t BIN_BYTES = 24;
// What the /api/data answers being made may hold at once; the rest wait for them.
constexpr std::size_t DATA_BUDGET = 16 << 20;
// Answers with at most this many values are made whole and sent with their length.
constexpr std::size_t MADE_WHOLE = 32 * 1024;

// The bytes the /api/data answers being made hold, at most DATA_BUDGET: an answer waits until
// its share fits, or goes alone when it is larger than all.
class DataBudget {
  public:
    static DataBudget& get() {
        static DataBudget budget;
        return budget;
    }
    // Waits for `n` bytes; they go back when the last copy of the result is gone.
    std::shared_ptr<void> take(std::size_t n) {
        std::unique_lock<std::mutex> lock(lock_);
        freed_.wait(lock, [this, n] { return used_ == 0 || used_ + n <= DATA_BUDGET; });
        used_ += n;
        return std::shared_ptr<void>(nullptr, [this, n](void*) {
            {
                const std::lock_guard<std::mutex> lock(lock_);
                used_ -= n;
            }
            freed_.notify_all();
        });
    }

  private:
    std::mutex lock_;
    std::condition_variable freed_;
    std::size_t used_ = 0;
};

// The library matches routes as regular expressions: a path's dot is a dot, nothing else.
std::string literal(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

bool isHead(const Request& req) {
    return req.method == "HEAD";
}

// A HEAD answer of an endpoint whose body is made as it is sent: its headers alone, the body
// neither made nor sent.
void headOnly(Response& res, const char* type) {
    res.set_chunked_content_provider(type, [](std::size_t, DataSink&) { return false; });
}

// Makings of a streamed answer that failed before its first byte went out: a file cut short or
// changed under the subcommand (plot reads it twice) is read again as it is now.
constexpr int STREAM_TRIES = 3;

// Streams what `write` puts into a stream, paced by the client: a client that reads slowly or
// not at all holds a chunk, not the answer. A failure after the first bytes ends the connection
// without the closing chunk, which the client sees as an answer cut short; one before them makes
// the answer again. Where the system has no streams over functions, the bytes wait in a
// temporary file.
void streamed(const Request& req, Response& res, const char* type,
              std::function<int(std::FILE* out)> write) {
    // A body of unknown length cannot be cut into ranges: a Range header gets the whole answer
    // (200), not a 206 without Content-Range. The request is the library's own, not a constant.
    const_cast<Request&>(req).ranges.clear();
    res.set_chunked_content_provider(type, [write = std::move(write)](std::size_t, DataSink& sink) {
        for (int attempt = 1;; ++attempt) {
            std::size_t sent = 0;
            bool dropping = false;  // what a failed making left in the stream's buffer
            WriteFunction forward = [&sink, &sent, &dropping](const char* bytes, std::size_t n) {
                if (dropping) {
                    return true;
                }
                sent += n;
                return sink.write(bytes, n);
            };
            std::FILE* out = openWriterStream(&forward);
            if (out == nullptr) {
                break;
            }
            bool ok = std::setvbuf(out, nullptr, _IOFBF, CHUNK) == 0;
            const bool made = write(out) == 0;
            if (!made && sent == 0 && attempt < STREAM_TRIES) {
                dropping = true;
                std::fclose(out);
                continue;
            }
            ok = made && ok;
            ok = std::fclose(out) == 0 && ok;
            if (ok) {
                sink.done();
            }
            return ok;
        }
        for (int attempt = 1;; ++attempt) {
            std::string folder;
            std::FILE* spill = io::openTemporary(folder);
            if (spill == nullptr) {
                return false;
            }
            const bool made = write(spill) == 0;
            if (!made && attempt < STREAM_TRIES) {
                std::fclose(spill);
                continue;
            }
            bool ok = made && std::fflush(spill) == 0 && std::fseek(spill, 0, SEEK_SET) == 0;
            std::vector<char> chunk(CHUNK);
            std::size_t n = 0;
            while (ok && (n = std::fread(chunk.data(), 1, chunk.size(), spill)) > 0) {
                ok = sink.write(chunk.data(), n);
            }
            ok = ok && !std::ferror(spill);
            std::fclose(spill);
            if (ok) {
                sink.done();
            }
            return ok;
        }
    });
}

void serveAsset(const Asset& asset, Response& res) {
    res.set_content(std::string(asset.bytes),
                    (std::string(asset.type) + "; charset=utf-8").c_str());
}

// The page's files other than the page itself: the same for every run, no data in them.
bool isStaticAsset(const std::string& path) {
    for (const Asset* a = VIEW_ASSETS; !a->path.empty(); ++a) {
        if (a->path == path && a->path != "/index.html") {
            return true;
        }
    }
    return false;
}

// The bounds the page keeps its columns and SVG exports in, as the server checks them; and, over
// several recordings, that /api/recordings lists them.
void limitsAnswer(Response& res, bool several) {
    const auto n = [](std::uint64_t v) { return std::to_string(v); };
    res.set_content("{\"columns\":{\"min\":" + n(limits::COLUMNS_MIN) +
                        ",\"max\":" + n(DATA_WORDS) + ",\"default\":" + n(limits::COLUMNS) +
                        "},\"plot_size\":{\"min\":" + n(limits::PLOT_SIZE_MIN) + ",\"max\":" +
                        n(limits::PLOT_SIZE_MAX) + "}" + (several ? ",\"recordings\":true}" : "}"),
                    "application/json");
}

// An /api/data answer made after its first group: what the rest is made of.
struct DataAnswer {
    std::shared_ptr<void> hold;  // its share of the budget
    std::shared_ptr<DataBins> bins;
    unsigned group = 0;
    DataValues values;
};

// A part of it: the whole is made once to learn its length, then again for the part.
bool dataPart(DataAnswer a, Response& res) {
    std::size_t total = 0;
    const DataPut count = [&total](const char*, std::size_t n) {
        total += n;
        return true;
    };
    if (!writeDataJson(*a.bins, a.bins->blocks, a.group, a.values, count)) {
        return false;
    }
    res.set_content_provider(
        total, "application/json",
        [a = std::move(a)](std::size_t offset, std::size_t length, DataSink& sink) {
            std::size_t at = 0;
            bool sent = true;
            const DataPut part = [&](const char* bytes, std::size_t n) {
                const std::size_t from = std::max(at, offset);
                const std::size_t to = std::min(at + n, offset + length);
                sent = from >= to || sink.write(bytes + (from - at), to - from);
                at += n;
                return sent && at < offset + length;  // the rest is not made
            };
            writeDataJson(*a.bins, a.bins->blocks, a.group, a.values, part);
            return sent && at >= offset + length;
        });
    return true;
}

// Written as it is made, as the exports are.
void dataStreamed(DataAnswer a, Response& res) {
    res.set_chunked_content_provider(
        "application/json", [a = std::move(a)](std::size_t, DataSink& sink) mutable {
            std::FILE* spill = nullptr;  // the rest, once the client falls behind
            const DataPut put = [&sink, &spill](const char* bytes, std::size_t n) {
                if (spill == nullptr && !ViewHttp::clientKeepsUp(SPILL_AFTER_MS)) {
                    std::string folder;
                    spill = io::openTemporary(folder);  // none: the client is waited for
                }
                return spill ? std::fwrite(bytes, 1, n, spill) == n : sink.write(bytes, n);
            };
            bool ok = writeDataJson(*a.bins, a.bins->blocks, a.group, a.values, put);
            a.bins.reset();
            a.hold.reset();
            if (spill != nullptr) {
                ok = ok && std::fflush(spill) == 0 && std::fseek(spill, 0, SEEK_SET) == 0;
                std::vector<char> chunk(CHUNK);
                std::size_t n = 0;
                while (ok && (n = std::fread(chunk.data(), 1, chunk.size(), spill)) > 0) {
                    ok = sink.write(chunk.data(), n);
                }
                ok = ok && !std::ferror(spill);
                std::fclose(spill);
            }
            if (ok) {
                sink.done();
            }
            return ok;
        });
}

}  // namespace

// Every endpoint, with the file whose function answers it: a new one is a line here. The page's
// files besides the page come from web/ (Assets.h), and the access rules are admit()'s.
std::vector<ViewRoutes::Endpoint> ViewRoutes::endpoints() {
    const auto forRecording = [this](auto answer) {
        return [this, answer](const Request& req, Response& res) {
            if (const std::shared_ptr<ViewRecording> r = pick_(req, res)) {
                answer(r, req, res);
            }
        };
    };
    const auto forMeasure = [this](MeasureAnswer answer) {
        return [this, answer](const Request& req, Response& res) {
            if (const std::shared_ptr<ViewRecording> r = pick_(req, res)) {
                answer(*r->measure, req, res);
            }
        };
    };
    using R = const std::shared_ptr<ViewRecording>&;
    std::vector<Endpoint> all = {
        // ViewRoutes.cpp
        {"/", [](const Request&, Response& res) { page(res); }},
        {"/api/info", forRecording([](R r, const Request&, Response& res) { info(*r, res); })},
        {"/api/limits", [several = static_cast<bool>(recordings_)](
                            const Request&, Response& res) { limitsAnswer(res, several); }},
        {"/api/marks", forRecording([](R r, const Request&, Response& res) { marks(*r, res); })},
        {"/api/data", forRecording(data)},
        {"/api/csv", forRecording(csv)},
        {"/api/plot.svg", forRecording(plot)},
        // ViewMeasureRoutes.cpp
        {"/api/stats", forMeasure(answerStats)},
        {"/api/spectrum", forMeasure(answerSpectrum)},
        {"/api/find", forMeasure(answerFind)},
        // ViewHistogramRoutes.cpp
        {"/api/histogram", forMeasure(answerHistogram)},
        {"/api/xy", forMeasure(answerXy)},
    };
    if (recordings_) {
        // ViewCollection.cpp, over several recordings
        all.push_back(
            {"/api/recordings", [this](const Request&, Response& res) { recordings_(res); }});
    }
    return all;
}

void ViewRoutes::install(httplib::Server& server, ViewAccess access) {
    access_ = std::move(access);
    server.set_pre_routing_handler(
        [this](const Request& req, Response& res) { return admit(req, res); });
    for (const Endpoint& e : endpoints()) {
        server.Get(literal(e.path), e.answer);
    }
    for (const Asset* a = VIEW_ASSETS; !a->path.empty(); ++a) {
        if (a->path != "/index.html") {
            const Asset asset = *a;
            server.Get(literal(asset.path),
                       [asset](const Request&, Response& res) { serveAsset(asset, res); });
        }
    }
    server.set_error_handler([](const Request&, Response& res) {
        if (res.body.empty()) {
            res.set_content(res.status == 404 ? "not found\n" : "error\n",
                            "text/plain; charset=utf-8");
        }
    });
}

httplib::Server::HandlerResponse ViewRoutes::admit(const Request& req, Response& res) const {
    // Over a loopback link compression only costs time (brotli: seconds for a wide answer), and
    // the library offers no switch: the request's wish for it is dropped. The request object is
    // the library's own, not a constant.
    const_cast<Request&>(req).headers.erase("Accept-Encoding");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // One Host header: with two, a check of the first and a proxy's use of the other (or the
    // reverse) could disagree.
    if (req.get_header_value_count("Host") > 1) {
        fail(res, 400, "bad request: more than one Host header");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (!access_.hostAllowed(req.get_header_value("Host"))) {
        fail(res, 403, "forbidden: unknown Host");
        return httplib::Server::HandlerResponse::Handled;
    }
    const auto value = [&req](const char* name, bool param) -> std::optional<std::string> {
        if (param ? req.has_param(name) : req.has_header(name)) {
            return param ? req.get_param_value(name) : req.get_header_value(name);
        }
        return std::nullopt;
    };
    if (!isStaticAsset(req.path) &&
        !access_.authorised(value("token", true), value(ViewAccess::TOKEN_HEADER, false))) {
        fail(res, 403, "forbidden: no valid token");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        fail(res, 405, "method not allowed");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

void ViewRoutes::page(Response& res) {
    for (const Asset* a = VIEW_ASSETS; !a->path.empty(); ++a) {
        if (a->path == "/index.html") {
            serveAsset(*a, res);
        }
    }
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
                   "frame-ancestors 'none'");
    res.set_header("Referrer-Policy", "no-referrer");
}

void ViewRoutes::info(ViewRecording& rec, Response& res) {
    // The file as it is now, then the model brought up to it: a file cut short in between is
    // answered for as the model took it in, by a pass of its own.
    const auto probe = [&rec](FileIdentity& identity) -> std::int64_t {
        BlockFile file;
        return file.open(rec.options.file, BlockFile::Fifo::NoWait) && file.identity(identity)
                   ? file.size()
                   : -1;
    };
    FileIdentity identity;
    const std::int64_t size = probe(identity);
    rec.model.refresh();
    const bool removed = rec.model.removed();
    std::optional<std::string> bytes;
    const auto remember = [&rec, size, &identity](const std::string& answer) {
        rec.infoSize = size;
        rec.infoIdentity = identity;
        rec.infoBytes = answer;
    };
    // The model's pass already made the report of a file of this size: the usual case, and
    // the first answer of every server, made without reading the file again.
    const std::optional<ViewModel::Report> report = rec.model.report();
    if (size >= 0 && report && report->identity == identity &&
        report->stats.bytes == static_cast<std::uint64_t>(size)) {
        bytes = infoJson(rec.options.file, report->stats);
        // Kept for a file that goes; not waited for while a pass of info's own holds the lock.
        const std::unique_lock<std::mutex> lock(rec.infoLock, std::try_to_lock);
        if (lock.owns_lock()) {
            remember(*bytes);
        }
    } else {
        const std::lock_guard<std::mutex> lock(rec.infoLock);
        if (size >= 0 && size == rec.infoSize && identity == rec.infoIdentity) {
            bytes = rec.infoBytes;
        } else if (size >= 0 && (bytes = io::captureOutput(rec.exports.info))) {
            // Kept only where the file stayed as it was during the pass.
            FileIdentity after;
            if (probe(after) == size && after == identity) {
                remember(*bytes);
            }
        } else if (rec.infoSize >= 0) {
            bytes = rec.infoBytes;  // gone: the last good state
        } else if (report) {
            bytes = infoJson(rec.options.file, report->stats);  // gone before any answer
        }
    }
    if (!bytes) {
        fail(res, 500, "cannot read " + rec.options.file);
        return;
    }
    // The view's own state after the report's fields: a shortened or replaced file, a removed one.
    const std::size_t end = bytes->rfind('}');
    if (end != std::string::npos) {
        const auto shortened = rec.model.shortenedTo();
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
void ViewRoutes::marks(ViewRecording& rec, Response& res) {
    rec.model.refresh();
    std::string body = "{\"follow\":";
    body += rec.options.follow ? "true" : "false";
    body += ",\"columns\":" + std::to_string(rec.options.columns);
    body += ",\"blocks\":" + std::to_string(rec.model.blocks());
    const auto shortened = rec.model.shortenedTo();
    body += ",\"shortened_to\":" + (shortened ? std::to_string(*shortened) : "null");
    body += rec.model.removed() ? ",\"removed\":true" : ",\"removed\":false";
    body += ",\"overruns\":[";
    const std::vector<std::uint64_t> overruns = rec.model.overruns(100);
    for (std::size_t i = 0; i < overruns.size(); ++i) {
        if (i) {
            body += ',';
        }
        body += std::to_string(overruns[i]);
    }
    body += "]}";
    res.set_content(body, "application/json");
}

void ViewRoutes::data(const std::shared_ptr<ViewRecording>& rec, const Request& req,
                      Response& res) {
    rec->model.refresh();
    RequestRange r;
    std::uint64_t width = 0;
    std::string error;
    if (!viewRange(req, rec->model.blocks(), rec->options.columns, r, error) ||
        !wholeParam(req, "width", limits::PLOT_WIDTH, 1, MAX_DATA_WIDTH, width, error)) {
        fail(res, 400, error);
        return;
    }
    if (isHead(req)) {
        headOnly(res, "application/json");
        return;
    }
    const auto columns = static_cast<unsigned>(r.columns);
    const auto w = static_cast<unsigned>(width);
    // An answer has at most `width` bins: the series go in groups whose values fit GROUP_BYTES.
    const unsigned group =
        static_cast<unsigned>(std::clamp<std::uint64_t>(GROUP_BYTES / (4 * width), 1, columns));
    DataAnswer a;
    a.hold = DataBudget::get().take((2 * BIN_BYTES + 4 * group) * width);
    a.bins = std::make_shared<DataBins>();
    a.group = group;
    const Timing timing("data");
    if (!rec->model.data(r.first, r.last, columns, w, 0, group, *a.bins)) {
        fail(res, 500, "cannot read " + rec->options.file);
        return;
    }
    timing.set(res);
    if (group == columns && a.bins->bins() * columns <= MADE_WHOLE) {
        res.set_content(dataJson(*a.bins, a.bins->blocks), "application/json");
        return;
    }
    a.values = [rec, r, columns, w](unsigned from, unsigned to, DataBins& out) {
        return rec->model.data(r.first, r.last, columns, w, from, to, out);
    };
    if (!req.ranges.empty()) {
        if (!dataPart(std::move(a), res)) {
            fail(res, 500, "cannot read " + rec->options.file);
        }
        return;
    }
    dataStreamed(std::move(a), res);
}

void ViewRoutes::csv(const std::shared_ptr<ViewRecording>& rec, const Request& req, Response& res) {
    RequestRange r;
    std::string error;
    if (!exportRange(req, rec->options.columns, r, error)) {
        fail(res, 400, error);
        return;
    }
    if (!readable(*rec, res)) {
        return;
    }
    const char* type = "text/csv; charset=utf-8";
    if (isHead(req)) {
        headOnly(res, type);
        return;
    }
    streamed(req, res, type, [rec, r](std::FILE* out) {
        return rec->exports.csv(r.first, r.last, static_cast<unsigned>(r.columns), out);
    });
}

void ViewRoutes::plot(const std::shared_ptr<ViewRecording>& rec, const Request& req,
                      Response& res) {
    RequestRange r;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string error;
    if (!exportRange(req, rec->options.columns, r, error) ||
        !wholeParam(req, "width", limits::PLOT_WIDTH, limits::PLOT_SIZE_MIN, limits::PLOT_SIZE_MAX,
                    width, error) ||
        !wholeParam(req, "height", limits::PLOT_HEIGHT, limits::PLOT_SIZE_MIN,
                    limits::PLOT_SIZE_MAX, height, error)) {
        fail(res, 400, error);
        return;
    }
    if (!readable(*rec, res)) {
        return;
    }
    if (isHead(req)) {
        headOnly(res, "image/svg+xml");
        return;
    }
    streamed(req, res, "image/svg+xml", [rec, r, width, height](std::FILE* out) {
        return rec->exports.plot(r.first, r.last, static_cast<unsigned>(r.columns),
                                 static_cast<unsigned>(width), static_cast<unsigned>(height), out);
    });
}

// A streamed answer's status goes out before its first byte is made: the file is tried first,
// so that one that cannot be read still gets its 500.
bool ViewRoutes::readable(const ViewRecording& rec, Response& res) {
    BlockFile probe;
    if (!probe.open(rec.options.file)) {
        fail(res, 500, "cannot read " + rec.options.file);
        return false;
    }
    return true;
}
