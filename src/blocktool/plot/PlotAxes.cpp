/*
 * Chooses round tick positions for a plot's axes and writes the labels of the time ticks.
 * timeTicks takes its spacing from timeStep, which searches a ladder of steps built once, and
 * hands the same step to timeLabel, so that labels show the detail the spacing needs. valueTicks
 * works apart from these and finds its step by trying growing powers of ten.
 */
#include "PlotAxes.h"

#include <cmath>

#include "Calendar.h"
#include "TimeText.h"

namespace {

constexpr std::int64_t SECOND = 1'000'000;
constexpr std::int64_t MINUTE = 60 * SECOND;
constexpr std::int64_t HOUR = 60 * MINUTE;
constexpr std::int64_t DAY = 24 * HOUR;

// The steps must ascend, because timeStep takes the first that fits.
std::vector<std::int64_t> timeLadder() {
    std::vector<std::int64_t> steps;
    for (std::int64_t decade = 1; decade < SECOND; decade *= 10) {
        for (std::int64_t m : {1, 2, 5}) {
            steps.push_back(m * decade);
        }
    }
    for (std::int64_t unit : {SECOND, MINUTE}) {
        for (std::int64_t m : {1, 2, 5, 10, 15, 30}) {
            steps.push_back(m * unit);
        }
    }
    for (std::int64_t m : {1, 2, 3, 6, 12}) {
        steps.push_back(m * HOUR);
    }
    // Stamps span at most about 2^32 seconds each way, some 10^5 days in all.
    for (std::int64_t decade = DAY; decade <= 1'000'000 * DAY; decade *= 10) {
        for (std::int64_t m : {1, 2, 5}) {
            steps.push_back(m * decade);
        }
    }
    return steps;
}

}  // namespace

std::int64_t timeStep(std::int64_t spanUs, unsigned maxTicks) {
    static const std::vector<std::int64_t> ladder = timeLadder();
    const std::int64_t most = maxTicks < 2 ? 2 : maxTicks;
    for (std::int64_t step : ladder) {
        // The most multiples a span can hold, both ends included: for 60 s and 7 ticks, 5 s gives
        // 13 and is passed over, 10 s gives 7.
        if (spanUs / step + 1 <= most) {
            return step;
        }
    }
    return ladder.back();
}

std::string timeLabel(std::int64_t unixUs, std::int64_t stepUs) {
    char text[MAX_TIME_TEXT];
    // formatTime takes the block's stamp, counted from 2000.
    const std::string full(text, formatTime(TimeMode::Utc, unixUs - unixMicros(0), text));
    const std::size_t t = full.find('T');
    if (stepUs >= DAY || floorDiv(unixUs, DAY) * DAY == unixUs) {
        return full.substr(0, t);
    }
    // Leaves out the T and the last character of the full text.
    const std::string clock = full.substr(t + 1, full.size() - t - 2);  // HH:MM:SS.ffffff
    if (stepUs >= MINUTE) {
        return clock.substr(0, 5);
    }
    if (stepUs >= SECOND) {
        return clock.substr(0, 8);
    }
    std::size_t decimals = 6;
    // One decimal fewer for each factor of ten: a step of 20,000 leaves two.
    for (std::int64_t s = stepUs; s >= 10; s /= 10) {
        --decimals;
    }
    return clock.substr(0, 9 + decimals);
}

std::vector<TimeTick> timeTicks(std::int64_t fromUs, std::int64_t toUs, unsigned maxTicks) {
    const std::int64_t step = timeStep(toUs - fromUs, maxTicks);
    std::vector<TimeTick> ticks;
    // Rounds the start up to a multiple: from 7 with step 5, floorDiv(-7, 5) is -2, so the first
    // tick is 10.
    for (std::int64_t t = -floorDiv(-fromUs, step) * step; t <= toUs; t += step) {
        ticks.push_back({t, timeLabel(t, step)});
    }
    return ticks;
}

std::vector<std::int64_t> valueTicks(double from, double to, unsigned maxTicks) {
    const double most = maxTicks < 2 ? 2 : maxTicks;
    double step = 1;
    for (double decade = 1;; decade *= 10) {
        bool found = false;
        for (double m : {1.0, 2.0, 5.0}) {
            step = m * decade;
            if (std::floor(to / step) - std::ceil(from / step) + 1 <= most) {
                found = true;
                break;
            }
        }
        if (found) {
            break;
        }
    }
    std::vector<std::int64_t> ticks;
    // The step is whole, so the cast loses nothing. A range between two neighbouring integers
    // gives no ticks.
    for (double v = std::ceil(from / step) * step; v <= to; v += step) {
        ticks.push_back(static_cast<std::int64_t>(v));
    }
    return ticks;
}
