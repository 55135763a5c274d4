// Round tick positions and labels for the axes of a plot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TimeTick {
    std::int64_t unixUs;  // Unix time in microseconds, UTC
    std::string label;
};

// The spacing of time ticks: the smallest round step (1-2-5 microseconds up to half a second,
// then 1, 2, 5, 10, 15, 30 seconds and minutes, 1, 2, 3, 6, 12 hours, 1-2-5 days) that puts at
// most `maxTicks` ticks on a span of `spanUs` microseconds.
std::int64_t timeStep(std::int64_t spanUs, unsigned maxTicks);

// A tick's label in UTC, with as much of the time as the step needs: the date for day steps and
// for ticks at midnight, else HH:MM, HH:MM:SS or HH:MM:SS with decimals.
std::string timeLabel(std::int64_t unixUs, std::int64_t stepUs);

// Ticks at the multiples of the step within [fromUs, toUs].
std::vector<TimeTick> timeTicks(std::int64_t fromUs, std::int64_t toUs, unsigned maxTicks);

// Value ticks: the multiples within [from, to] of the smallest step of 1, 2 or 5 × 10^k (at least
// 1: values are integers) that gives at most `maxTicks` of them.
std::vector<std::int64_t> valueTicks(double from, double to, unsigned maxTicks);
