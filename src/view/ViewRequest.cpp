/*
 * Turns a request's query parameters into checked numbers and block ranges. Each reader returns
 * false with a reason in `error` and sends nothing itself; the route passes that reason to fail().
 * The three range readers share rangeParams and differ in how they treat blocks past the end of
 * the file.
 */
#include "ViewRequest.h"

#include <algorithm>
#include <cstdio>

#include "CliNumber.h"
#include "Measure.h"
#include "OptionLimits.h"
#include "SampleBlock.h"

using httplib::Request;
using httplib::Response;

void fail(Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

bool wholeParam(const Request& req, const char* name, std::optional<std::uint64_t> fallback,
                std::uint64_t lo, std::uint64_t hi, std::uint64_t& out, std::string& error) {
    if (!req.has_param(name)) {
        if (!fallback) {
            error = std::string(name) + " is required";
            return false;
        }
        out = *fallback;
        return true;
    }
    const std::string text = req.get_param_value(name);
    if (!cli::parseDecimal(text, out)) {
        // At most 40 characters of the value are echoed, so a huge parameter does not come back
        // whole.
        error = std::string(name) + " expects a whole number, not '" + text.substr(0, 40) + "'";
        return false;
    }
    // `out` already holds the parsed number when this check refuses it, so callers may use it only
    // after true.
    if (out < lo || out > hi) {
        error = std::string(name) + " must be in " + std::to_string(lo) + ".." + std::to_string(hi);
        return false;
    }
    return true;
}

bool columnsParam(const Request& req, std::uint64_t fallback, std::uint64_t& out,
                  std::string& error) {
    return wholeParam(req, "columns", fallback, limits::COLUMNS_MIN, DATA_WORDS, out, error);
}

bool columnParam(const Request& req, std::uint64_t columns, std::uint64_t& out,
                 std::string& error) {
    // Any 64-bit number passes here, so that checkColumn sets the bound and words the refusal.
    if (!wholeParam(req, "column", std::nullopt, 0, UINT64_MAX, out, error)) {
        return false;
    }
    if (const auto reason = checkColumn(static_cast<unsigned>(columns), out)) {
        error = *reason;
        return false;
    }
    return true;
}

bool recParam(const Request& req, std::optional<std::uint64_t>& out, std::string& error) {
    // True with `out` empty means absent, so the caller has to look at both.
    out.reset();
    std::uint64_t id = 0;
    if (!req.has_param("rec")) {
        return true;
    }
    if (!wholeParam(req, "rec", std::nullopt, 0, UINT64_MAX, id, error)) {
        return false;
    }
    out = id;
    return true;
}

namespace {

// first and last within [0, most], `last` to `lastFallback` when absent, and columns.
bool rangeParams(const Request& req, std::uint64_t most, std::uint64_t lastFallback,
                 std::uint64_t columns, RequestRange& r, std::string& error) {
    // The first failure stops the chain: `error` names that parameter and the later fields stay
    // unset.
    return wholeParam(req, "first", 0, 0, most, r.first, error) &&
           wholeParam(req, "last", lastFallback, 0, most, r.last, error) &&
           columnsParam(req, columns, r.columns, error);
}

bool ordered(const RequestRange& r, std::string& error) {
    if (r.first > r.last) {
        error =
            "first " + std::to_string(r.first) + " is greater than last " + std::to_string(r.last);
        return false;
    }
    return true;
}

}  // namespace

bool viewRange(const Request& req, std::uint64_t blocks, std::uint64_t columns, RequestRange& r,
               std::string& error) {
    // With no blocks, blocks - 1 would wrap to the largest number; the range becomes 0..0 instead.
    const std::uint64_t lastBlock = blocks > 0 ? blocks - 1 : 0;
    // The bound keeps a block number times BLOCK_SIZE within 64 bits. Order is checked before
    // clipping: of 10 blocks, 20..15 is refused, while 12..15 becomes 9..9.
    if (!rangeParams(req, UINT64_MAX / BLOCK_SIZE, lastBlock, columns, r, error) ||
        !ordered(r, error)) {
        return false;
    }
    r.first = std::min(r.first, lastBlock);
    r.last = std::min(r.last, lastBlock);
    return true;
}

bool exportRange(const Request& req, std::uint64_t columns, RequestRange& r, std::string& error) {
    // `last` can be UINT64_MAX here, so adding one to it would wrap to 0.
    return rangeParams(req, UINT64_MAX, UINT64_MAX, columns, r, error) && ordered(r, error);
}

bool measureRange(const Request& req, std::uint64_t blocks, std::uint64_t columns, RequestRange& r,
                  std::string& error) {
    if (!rangeParams(req, UINT64_MAX, blocks > 0 ? blocks - 1 : 0, columns, r, error)) {
        return false;
    }
    if (const auto reason = clipRange(blocks, r.first, r.last)) {
        error = *reason;
        return false;
    }
    return true;
}

void Timing::set(Response& res) const {
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - started_;
    char text[48];
    // Text beyond 47 characters is cut. For a streamed answer, set() runs before the body is sent,
    // so the time covers only the work up to then.
    std::snprintf(text, sizeof text, "%s;dur=%.3f", name_, took.count());
    res.set_header("Server-Timing", text);
}
