// The viewer's server from the request's bytes on: the input's bytes up to its first NUL are the
// request (line, headers, query) as a client sends it, read and answered by the HTTP library and
// the viewer's routes (ViewRoutes, ViewMeasureRoutes, ViewCollection, ViewAccess) in memory,
// without a socket; the rest chooses the options and makes the recording (FuzzRecording.h). The
// answer must be one the interface documents: no 500 on a file that reads, and JSON that parses
// wherever an answer says it is JSON.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "FuzzRecording.h"
#include "JsonCheck.h"
#include "ViewAccess.h"
#include "ViewCollection.h"
#include "ViewRequest.h"
#include "ViewRoutes.h"

namespace fs = std::filesystem;

namespace {

using fuzzrec::fail;

// The request from memory, the answer into memory.
class MemoryStream : public httplib::Stream {
  public:
    MemoryStream(const char* bytes, std::size_t n) : in_(bytes), left_(n) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, std::size_t size) override {
        const std::size_t n = std::min(size, left_);
        std::memcpy(ptr, in_, n);
        in_ += n;
        left_ -= n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, std::size_t size) override {
        out.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 40000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = PORT;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    static constexpr int PORT = 8;
    std::string out;

  private:
    const char* in_;
    std::size_t left_;
};

class MemoryServer : public httplib::Server {
  public:
    // The library takes a server without a listening socket for one shutting down, and cuts its
    // streamed answers short: a descriptor of no use stands for the socket.
    MemoryServer() { svr_sock_ = fd_; }
    ~MemoryServer() override {
        svr_sock_ = INVALID_SOCKET;
        close(fd_);
    }
    MemoryServer(const MemoryServer&) = delete;
    MemoryServer& operator=(const MemoryServer&) = delete;
    void answer(httplib::Stream& stream) {
        bool closed = false;
        process_request(stream, true, closed, nullptr);
    }

  private:
    int fd_ = open("/dev/null", O_RDONLY);
};

// blocktool's own subcommands on `file`, as `blocktool view` hands them to the viewer.
ViewExports exportsFor(const std::string& file) {
    ViewExports e;
    e.info = [file](std::FILE* out) {
        InfoOptions o;
        o.file = file;
        o.json = true;
        return runInfo(o, out);
    };
    e.csv = [file](std::uint64_t first, std::uint64_t last, unsigned columns, std::FILE* out) {
        TableOptions o;
        o.file = file;
        o.range.first = first;
        o.range.last = last;
        o.columns = columns;
        return runCsv(o, out);
    };
    e.plot = [file](std::uint64_t first, std::uint64_t last, unsigned columns, unsigned width,
                    unsigned height, std::FILE* out) {
        PlotOptions o;
        o.file = file;
        o.output = "-";
        o.range.first = first;
        o.range.last = last;
        o.columns = columns;
        o.width = width;
        o.height = height;
        return runPlot(o, out);
    };
    e.forFile = [](const std::string& other) { return exportsFor(other); };
    return e;
}

const std::string& folder() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/request_fuzz." +
                        std::to_string(getpid());
        std::error_code ec;
        fs::create_directories(p, ec);
        if (ec) {
            std::abort();
        }
        return p;
    }();
    return path;
}

struct Cleanup {
    ~Cleanup() {
        std::error_code ec;
        fs::remove_all(folder(), ec);
    }
};

// What the routes answer for: one recording, or a collection over the folder.
std::shared_ptr<ViewRecording> single;
ViewCollection* collection = nullptr;

// The routes installed on a server, both kept for the process's life (the handlers hold them).
struct Served {
    explicit Served(bool withList)
        : routes(
              [](const httplib::Request& req,
                 httplib::Response& res) -> std::shared_ptr<ViewRecording> {
                  if (collection == nullptr) {
                      return single;
                  }
                  std::optional<std::uint64_t> rec;
                  std::string error;
                  if (!recParam(req, rec, error)) {
                      ::fail(res, 400, error);
                      return nullptr;
                  }
                  return collection->pick(rec, res);
              },
              withList ? std::function<void(httplib::Response&)>(
                             [](httplib::Response& res) { collection->recordings(res); })
                       : std::function<void(httplib::Response&)>()) {
        routes.install(server, ViewAccess("T", "127.0.0.1", MemoryStream::PORT));
    }
    ViewRoutes routes;
    MemoryServer server;
};

MemoryServer& server(bool several) {
    static Served one(false);
    static Served many(true);
    return several ? many.server : one.server;
}

// The body of an answer, its chunks joined.
std::string bodyOf(const std::string& answer, std::size_t headEnd, bool chunked) {
    std::string body = answer.substr(headEnd);
    if (!chunked) {
        return body;
    }
    std::string joined;
    std::size_t at = 0;
    for (;;) {
        const std::size_t line = body.find("\r\n", at);
        if (line == std::string::npos) {
            std::fprintf(stderr, "%s\n", answer.substr(0, 600).c_str());
            fail("request: a chunk without its size line");
        }
        const std::size_t n = std::strtoull(body.substr(at, line - at).c_str(), nullptr, 16);
        if (n == 0) {
            return joined;
        }
        if (line + 2 + n > body.size()) {
            fail("request: a chunk cut short");
        }
        joined.append(body, line + 2, n);
        at = line + 2 + n + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string& work = folder();  // made before the cleanup, so gone after it
    static const Cleanup cleanup;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t requestSize = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
    fuzzrec::Input in(data + requestSize, size - requestSize);
    in.byte();  // the NUL
    const std::uint8_t flags = in.byte();
    const std::vector<std::uint8_t> rec = fuzzrec::makeRecording(in, 3000);
    const std::string path = work + "/r.bin";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr ||
            (!rec.empty() && std::fwrite(rec.data(), 1, rec.size(), f) != rec.size()) ||
            std::fclose(f) != 0) {
            std::abort();
        }
    }
    static constexpr unsigned COLUMNS[] = {3, 1, 2, 7, 16, 249, 250, 5};
    ViewOptions options;
    options.file = path;
    options.columns = COLUMNS[(flags >> 1) % 8];
    options.follow = (flags & 16) != 0;
    options.open = false;
    const ViewExports exports = exportsFor(path);
    const bool several = (flags & 1) != 0;
    std::unique_ptr<ViewCollection> c;
    if (several) {
        options.files = {work};
        c = std::make_unique<ViewCollection>(options, exports);
        std::FILE* err = std::fopen("/dev/null", "w");
        const bool scanned = c->scan(err != nullptr ? err : stderr);
        if (err != nullptr) {
            std::fclose(err);
        }
        if (!scanned) {
            fail("request: the folder's scan");
        }
        collection = c.get();
    } else {
        single = std::make_shared<ViewRecording>(options, exports);
        if (!single->model.open(path, options.columns)) {
            fail("request: the model's first pass");
        }
    }

    MemoryStream stream(reinterpret_cast<const char*>(data), requestSize);
    server(several).answer(stream);
    single.reset();
    collection = nullptr;
    c.reset();

    const std::string& answer = stream.out;
    if (answer.empty()) {
        return 0;  // no request line the library took
    }
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) {
        fail("request: no status line");
    }
    const int status = std::atoi(answer.substr(9, 3).c_str());
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        fail("request: headers without their end");
    }
    const std::string head = answer.substr(0, headEnd);
    const bool chunked = head.find("Transfer-Encoding: chunked") != std::string::npos;
    const bool isHead =
        std::string_view(reinterpret_cast<const char*>(data), requestSize).substr(0, 5) == "HEAD ";
    const std::string body = isHead ? std::string() : bodyOf(answer, headEnd + 4, chunked);
    if (status >= 500) {
        std::fprintf(stderr, "%s\n", answer.substr(0, 2000).c_str());
        fail("request: a server error on a file that reads");
    }

    if (status == 200 && !isHead &&
        head.find("Content-Type: application/json") != std::string::npos &&
        !JsonCheck(body).whole()) {
        std::fprintf(stderr, "%s\n", answer.substr(0, 2000).c_str());
        fail("request: an answer that says JSON and is not");
    }
    return 0;
}
