// What the viewer's routes read from a request: the parameters, their bounds and the reasons a
// request is refused for, as the HTTP suites see them through the endpoints.
#include "ViewRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Checks the functions that turn a request's query parameters into bounded numbers and block
// ranges, and those that shape the error and timing answers. requestWith builds each request in
// memory, so no server or socket is needed. The table tests run one call per row with a new output
// and error string, and the three range tests pass the outcome to expectRange. Refusals are
// compared word for word, so rewording a message breaks the tests.
httplib::Request requestWith(const std::vector<std::pair<std::string, std::string>>& params) {
    httplib::Request req;
    for (const auto& [name, value] : params) {
        req.params.emplace(name, value);
    }
    return req;
}

// A refused row fills the three numbers with zeros that are never compared. Its error text also
// labels the row in the failure output.
struct RangeCase {
    std::vector<std::pair<std::string, std::string>> params;
    bool ok;
    std::uint64_t first, last, columns;
    std::string error;
};

TEST(ViewRequest, WholeParamReadsBoundsAndFallsBack) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> params;
        std::optional<std::uint64_t> fallback;
        bool ok;
        std::uint64_t value;
        std::string error;
    };
    // The loop asks for 3..20, both ends allowed for: 20 passes, 2 and 21 do not. A missing
    // parameter takes the fallback 7, or is refused as required when there is none. A bad value is
    // quoted back in the message, but cut to 40 characters, as the 50 nines show.
    const std::vector<Case> cases = {
        {{}, 7, true, 7, ""},
        {{}, std::nullopt, false, 0, "n is required"},
        {{{"n", "12"}}, 7, true, 12, ""},
        {{{"n", "x1"}}, 7, false, 0, "n expects a whole number, not 'x1'"},
        {{{"n", "-1"}}, 7, false, 0, "n expects a whole number, not '-1'"},
        {{{"n", std::string(50, '9')}},
         7,
         false,
         0,
         "n expects a whole number, not '" + std::string(40, '9') + "'"},
        {{{"n", "2"}}, 7, false, 0, "n must be in 3..20"},
        {{{"n", "21"}}, 7, false, 0, "n must be in 3..20"},
        {{{"n", "20"}}, std::nullopt, true, 20, ""},
    };
    for (const Case& c : cases) {
        const httplib::Request req = requestWith(c.params);
        std::uint64_t out = 0;
        std::string error;
        EXPECT_EQ(wholeParam(req, "n", c.fallback, 3, 20, out, error), c.ok) << c.error;
        EXPECT_EQ(error, c.error);
        if (c.ok) {
            EXPECT_EQ(out, c.value);
        }
    }
}

void expectRange(const RangeCase& c, bool ok, const RequestRange& r, const std::string& error) {
    EXPECT_EQ(ok, c.ok) << c.error;
    EXPECT_EQ(error, c.error);
    if (c.ok) {
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.last, c.last);
        EXPECT_EQ(r.columns, c.columns);
    }
}

TEST(ViewRequest, ViewRangeClipsToTheLastBlock) {
    // With 10 blocks the last is number 9, so 4..100 is clipped to 4..9, and 50..60, wholly past
    // the end, becomes 9..9 instead of an error. The refused last, 36028797018963968, is 2 to the
    // power 55, one above the limit.
    const std::vector<RangeCase> cases = {
        {{}, true, 0, 9, 3, ""},
        {{{"first", "4"}, {"last", "100"}, {"columns", "250"}}, true, 4, 9, 250, ""},
        {{{"first", "50"}, {"last", "60"}}, true, 9, 9, 3, ""},
        {{{"first", "5"}, {"last", "4"}}, false, 0, 0, 0, "first 5 is greater than last 4"},
        {{{"columns", "251"}}, false, 0, 0, 0, "columns must be in 1..250"},
        {{{"last", "36028797018963968"}}, false, 0, 0, 0, "last must be in 0..36028797018963967"},
    };
    for (const RangeCase& c : cases) {
        RequestRange r;
        std::string error;
        const bool ok = viewRange(requestWith(c.params), 10, 3, r, error);
        expectRange(c, ok, r, error);
    }
}

TEST(ViewRequest, ExportRangeKeepsWhatIsAsked) {
    // exportRange gets no block count, so it cannot clip: 50..60 stays as asked, and a missing
    // last becomes UINT64_MAX.
    const std::vector<RangeCase> cases = {
        {{}, true, 0, UINT64_MAX, 5, ""},
        {{{"first", "50"}, {"last", "60"}}, true, 50, 60, 5, ""},
        {{{"first", "5"}, {"last", "4"}}, false, 0, 0, 0, "first 5 is greater than last 4"},
    };
    for (const RangeCase& c : cases) {
        RequestRange r;
        std::string error;
        const bool ok = exportRange(requestWith(c.params), 5, r, error);
        expectRange(c, ok, r, error);
    }
}

TEST(ViewRequest, MeasureRangeRefusesAFirstPastTheEnd) {
    // last is still clipped, 100 to 9, but a first of 10 is refused, where viewRange would move it
    // back to 9.
    const std::vector<RangeCase> cases = {
        {{}, true, 0, 9, 3, ""},
        {{{"first", "2"}, {"last", "100"}}, true, 2, 9, 3, ""},
        {{{"first", "10"}}, false, 0, 0, 0, "first 10 is past the last block, 9"},
    };
    for (const RangeCase& c : cases) {
        RequestRange r;
        std::string error;
        const bool ok = measureRange(requestWith(c.params), 10, 3, r, error);
        expectRange(c, ok, r, error);
    }
    // With no blocks there is no last block to clip to, so even a request without parameters is
    // refused.
    RequestRange r;
    std::string error;
    EXPECT_FALSE(measureRange(requestWith({}), 0, 3, r, error));
    EXPECT_EQ(error, "the recording holds no blocks");
}

TEST(ViewRequest, ColumnIsRequiredAndOneOfTheSeries) {
    std::uint64_t column = 0;
    std::string error;
    EXPECT_FALSE(columnParam(requestWith({}), 3, column, error));
    EXPECT_EQ(error, "column is required");
    // Cleared so that the next message, or the empty string after the accepted column, must come
    // from the next call and not from this one.
    error.clear();
    EXPECT_FALSE(columnParam(requestWith({{"column", "3"}}), 3, column, error));
    EXPECT_EQ(error, "column 3 is not one of the 3 series (0 to 2)");
    error.clear();
    EXPECT_TRUE(columnParam(requestWith({{"column", "2"}}), 3, column, error));
    EXPECT_EQ(column, 2u);
    EXPECT_EQ(error, "");
}

TEST(ViewRequest, RecNamesARecordingOrNone) {
    // Starts with a value so that the first call has to empty it: a request without rec must not
    // keep an old number.
    std::optional<std::uint64_t> rec = 5;
    std::string error;
    EXPECT_TRUE(recParam(requestWith({}), rec, error));
    EXPECT_FALSE(rec);
    EXPECT_TRUE(recParam(requestWith({{"rec", "12"}}), rec, error));
    EXPECT_EQ(rec, 12u);
    EXPECT_FALSE(recParam(requestWith({{"rec", "a"}}), rec, error));
    EXPECT_EQ(error, "rec expects a whole number, not 'a'");
}

TEST(ViewRequest, FailAnswersTheReasonAsOneLine) {
    httplib::Response res;
    fail(res, 404, "no recording 3");
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, "no recording 3\n");
    EXPECT_EQ(res.get_header_value("Content-Type"), "text/plain; charset=utf-8");
}

TEST(ViewRequest, TimingNamesItsWork) {
    httplib::Response res;
    const Timing timing("data");
    timing.set(res);
    const std::string header = res.get_header_value("Server-Timing");
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(header.rfind("data;dur=", 0), 0u) << header;
    // The prefix is 9 characters long, so the duration starts at index 9; stod throws if no number
    // follows.
    EXPECT_GE(std::stod(header.substr(9)), 0.0);
}

}  // namespace
