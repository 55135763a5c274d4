// The viewer's HTTP interface (docs/view.md): the access rules before every answer, the page and
// its files, and the endpoints with their parameters, each answered for the recording the request
// is for.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "View.h"
#include "ViewAccess.h"
#include "ViewMeasureRoutes.h"
#include "ViewModel.h"

// One recording as the endpoints answer for it: its own options (FILE its file), the answers of
// the subcommands on that file, and its model.
struct ViewRecording {
    ViewRecording(ViewOptions o, ViewExports e)
        : options(std::move(o)),
          exports(std::move(e)),
          measure(makeMeasureRecording(options, model)) {}
    ViewOptions options;
    ViewExports exports;
    ViewModel model;
    std::shared_ptr<MeasureRecording> measure;

    // info's last answer, for the file size it was made at: where the model's pass does not
    // fit the file, one pass a size, not one a request (the lock held over it).
    std::mutex infoLock;
    std::int64_t infoSize = -1;
    FileIdentity infoIdentity;
    std::string infoBytes;
};

class ViewRoutes {
  public:
    // The recording a request is for, held while it is answered; null with the answer made.
    using Pick =
        std::function<std::shared_ptr<ViewRecording>(const httplib::Request&, httplib::Response&)>;
    // `recordings`, when given, answers /api/recordings.
    explicit ViewRoutes(Pick pick, std::function<void(httplib::Response&)> recordings = {})
        : pick_(std::move(pick)), recordings_(std::move(recordings)) {}

    // Answers through `server` from now on, letting in only what `access` allows.
    void install(httplib::Server& server, ViewAccess access);

  private:
    struct Endpoint {
        const char* path;
        httplib::Server::Handler answer;
    };
    // The route table: every endpoint with its answer, whichever file holds it.
    std::vector<Endpoint> endpoints();
    // The access rules before every answer.
    httplib::Server::HandlerResponse admit(const httplib::Request& req,
                                           httplib::Response& res) const;

    static void page(httplib::Response& res);
    static void info(ViewRecording& r, httplib::Response& res);
    static void marks(ViewRecording& r, httplib::Response& res);
    static void data(const std::shared_ptr<ViewRecording>& r, const httplib::Request& req,
                     httplib::Response& res);
    static void csv(const std::shared_ptr<ViewRecording>& r, const httplib::Request& req,
                    httplib::Response& res);
    static void plot(const std::shared_ptr<ViewRecording>& r, const httplib::Request& req,
                     httplib::Response& res);
    static bool readable(const ViewRecording& r, httplib::Response& res);

    Pick pick_;
    std::function<void(httplib::Response&)> recordings_;
    ViewAccess access_;
};
