/*
 * Counts pairs of values, words x_ and y_ of each row of columns_ words, into a grid of cells. It
 * takes two passes over the raw blocks: bound() gathers the least and greatest values,
 * startCounting() builds tables from value to cell out of them, and count() fills the cells
 * through those tables. finish() then hands the grid over, and xyJson() writes one as text.
 */
#include "XyGrid.h"

#include <algorithm>
#include <charconv>

#include "Histogram.h"
#include "SampleBlock.h"

std::optional<std::string> checkXySize(const char* what, std::uint64_t cells) {
    if (cells < 1 || cells > XY_SIZE_MAX) {
        return std::string(what) + " " + std::to_string(cells) + " is not from 1 to " +
               std::to_string(XY_SIZE_MAX);
    }
    return std::nullopt;
}

XyCounter::XyCounter(unsigned columns, unsigned x, unsigned y, unsigned width, unsigned height)
    : columns_(columns), x_(x), y_(y) {
    grid_.width = width;
    grid_.height = height;
}

void XyCounter::bound(const std::uint8_t* bytes) {
    const std::size_t words = std::min<std::size_t>(decodeCount(bytes), DATA_WORDS);
    // A partial last row counts only if it holds both words: 250 words in 4 columns leave 2 over,
    // so x 0 and y 1 get a 63rd row, while y 2 gets 62. x_ and y_ must be below columns_.
    const std::size_t rows = words / columns_ + (words % columns_ > std::max(x_, y_) ? 1 : 0);
    XyBounds& b = bounds_;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint16_t vx = decodeWord(bytes, r * columns_ + x_);
        const std::uint16_t vy = decodeWord(bytes, r * columns_ + y_);
        b.xMin = std::min(b.xMin, vx);
        b.xMax = std::max(b.xMax, vx);
        b.yMin = std::min(b.yMin, vy);
        b.yMax = std::max(b.yMax, vy);
    }
    b.n += rows;
}

void XyCounter::bound(const std::uint8_t* blocks, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        bound(blocks + i * BLOCK_SIZE);
    }
}

// Call after the last bound(), as the tables cover just the values from the least to the greatest
// seen.
void XyCounter::startCounting() {
    // numpy's range for no values: 0 to 1.
    ValueRange x{0, 1};
    ValueRange y{0, 1};
    if (bounds_.n > 0) {
        x = widened({static_cast<double>(bounds_.xMin), static_cast<double>(bounds_.xMax)});
        y = widened({static_cast<double>(bounds_.yMin), static_cast<double>(bounds_.yMax)});
    } else {
        bounds_.xMin = bounds_.xMax = bounds_.yMin = bounds_.yMax = 0;
    }
    grid_.xLo = x.lo;
    grid_.xHi = x.hi;
    grid_.yLo = y.lo;
    grid_.yHi = y.hi;
    xCell_ = valueBins(binEdges(x.lo, x.hi, grid_.width), bounds_.xMin, bounds_.xMax);
    yCell_ = valueBins(binEdges(y.lo, y.hi, grid_.height), bounds_.yMin, bounds_.yMax);
    // Holds each row's first cell instead of its number, which saves count() a multiplication: at
    // width 100, row 2 and column 5 add up to cell 205.
    for (auto& row : yCell_) {
        row *= grid_.width;
    }
    grid_.count.assign(std::size_t{grid_.width} * grid_.height, 0);
}

void XyCounter::count(const std::uint8_t* bytes) {
    const std::size_t words = std::min<std::size_t>(decodeCount(bytes), DATA_WORDS);
    const std::size_t rows = words / columns_ + (words % columns_ > std::max(x_, y_) ? 1 : 0);
    const std::uint32_t* xCell = xCell_.data();
    const std::uint32_t* yCell = yCell_.data();
    const unsigned xMin = bounds_.xMin;
    const unsigned yMin = bounds_.yMin;
    const std::size_t xCells = xCell_.size();
    const std::size_t yCells = yCell_.size();
    std::uint64_t* count = grid_.count.data();
    std::uint64_t counted = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        // Unsigned: a value below the bounds wraps past them too.
        const unsigned dx = decodeWord(bytes, r * columns_ + x_) - xMin;
        const unsigned dy = decodeWord(bytes, r * columns_ + y_) - yMin;
        // A sample outside the bounds is left out of n as well, so n grows by just what the cells
        // do.
        if (dx < xCells && dy < yCells) {
            ++count[yCell[dy] + xCell[dx]];
            ++counted;
        }
    }
    grid_.n += counted;
}

void XyCounter::count(const std::uint8_t* blocks, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        count(blocks + i * BLOCK_SIZE);
    }
}

// Moves the cells out, so it is called once, after the last count().
XyGrid XyCounter::finish() {
    return std::move(grid_);
}

std::string xyJson(const XyGrid& g) {
    std::string out;
    out.reserve(g.count.size() * 4 + 128);
    // Enough for each number put() writes: 20 digits for a 64-bit count, 24 characters for a
    // double in its shortest exact form.
    char text[32];
    const auto put = [&](auto v) {
        out.append(text, std::to_chars(text, text + sizeof text, v).ptr);
    };
    out += "{\"x\":{\"lo\":";
    put(g.xLo);
    out += ",\"hi\":";
    put(g.xHi);
    out += "},\"y\":{\"lo\":";
    put(g.yLo);
    out += ",\"hi\":";
    put(g.yHi);
    out += "},\"width\":";
    put(g.width);
    out += ",\"height\":";
    put(g.height);
    out += ",\"n\":";
    put(g.n);
    out += ",\"count\":[";
    for (unsigned r = 0; r < g.height; ++r) {
        out += r ? ",[" : "[";
        for (unsigned c = 0; c < g.width; ++c) {
            if (c) {
                out += ',';
            }
            put(g.at(c, r));
        }
        out += ']';
    }
    out += "]}\n";
    return out;
}
