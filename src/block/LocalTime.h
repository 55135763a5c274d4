// The platform's local-time conversion as the block library uses it, shared by the one-call
// text and the cache so that both refuse and format the same times.
#pragma once

#include <cstdint>
#include <ctime>

#include "SampleBlock.h"

inline constexpr char BLOCK_TIME_FORMAT[] = "%a %Y-%m-%d %H:%M:%S %Z";

constexpr std::int64_t unixTimeOf(std::int32_t seconds) {
    return std::int64_t{seconds} + EPOCH_2000_OFFSET;
}

// localtime of `unixTime` into `fields`; false where time_t cannot hold the time or the
// platform refuses it.
bool localTimeOf(std::int64_t unixTime, std::tm& fields);
