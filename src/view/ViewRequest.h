// What every route of the viewer reads from a request, and how it answers a refusal: the
// parameters as the command line reads its numbers and bounds them (src/cli/OptionLimits.h),
// the ranges of blocks, the recording named, the refusal's text and the answer's time.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The status and the reason, one line of plain text.
void fail(httplib::Response& res, int status, const std::string& reason);

// A parameter within [lo, hi]; `fallback` when absent (none: the parameter is required). False
// with the reason in `error`.
bool wholeParam(const httplib::Request& req, const char* name,
                std::optional<std::uint64_t> fallback, std::uint64_t lo, std::uint64_t hi,
                std::uint64_t& out, std::string& error);
// `columns`, as --columns takes it; `fallback` (the recording's own) when absent.
bool columnsParam(const httplib::Request& req, std::uint64_t fallback, std::uint64_t& out,
                  std::string& error);
// `column`, required: one of `columns` series.
bool columnParam(const httplib::Request& req, std::uint64_t columns, std::uint64_t& out,
                 std::string& error);
// `rec`, the recording of a collection a request names; nothing when absent.
bool recParam(const httplib::Request& req, std::optional<std::uint64_t>& out, std::string& error);

// The blocks and series a range endpoint answers for: `first`, `last` and `columns`.
struct RequestRange {
    std::uint64_t first = 0, last = 0, columns = 0;
};
// /api/data's: `last` to the last of `blocks` when absent, both clipped to it (the file may have
// shrunk since the page asked).
bool viewRange(const httplib::Request& req, std::uint64_t blocks, std::uint64_t columns,
               RequestRange& out, std::string& error);
// An export's, as its subcommand takes it: not clipped, no `last` to the end.
bool exportRange(const httplib::Request& req, std::uint64_t columns, RequestRange& out,
                 std::string& error);
// A measurement's, as its subcommand takes it: `last` clipped to the last of `blocks`.
bool measureRange(const httplib::Request& req, std::uint64_t blocks, std::uint64_t columns,
                  RequestRange& out, std::string& error);

// The time of an answer's work from its making to set(), in the Server-Timing header, for the
// page and the benchmarks.
class Timing {
  public:
    explicit Timing(const char* name) : name_(name) {}
    void set(httplib::Response& res) const;

  private:
    const char* name_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};
