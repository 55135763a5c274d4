// Calendar-time text for a run of blocks, with localtime called about twice an hour of
// recording instead of once a block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SampleBlock.h"

// Gives the same text as formatBlockTime. It works in aligned windows of one hour: when the
// platform's localtime reports the same UTC offset, daylight-saving flag and zone name at both
// ends of a window, and the cached arithmetic reproduces the platform's own text for the
// window's start, the times inside are derived from that offset by calendar arithmetic. A window
// that fails any of these checks (a zone change inside it, a leap second, a refused time) is
// formatted block by block with formatBlockTime. No zone changes its offset twice within an
// hour, so a change inside a window always shows at its ends.
//
// The process's time zone must not change while a cache is in use.
class LocalTimeCache {
  public:
    std::size_t format(std::int32_t seconds, char (&text)[TIME_TEXT_SIZE]);

    static constexpr std::int64_t WINDOW_SECONDS = 3600;

  private:
    enum class Mode { Empty, Derived, Direct };

    bool loadWindow(std::int64_t start);
    std::size_t derive(std::int64_t unixTime, char* text) const;

    Mode mode_ = Mode::Empty;
    std::int64_t windowStart_ = 0;
    std::int64_t utcOffset_ = 0;
    std::size_t zoneLength_ = 0;
    char zone_[TIME_TEXT_SIZE] = {};
};
