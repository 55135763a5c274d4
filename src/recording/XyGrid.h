// One series against another over a range of blocks, the one implementation behind `blocktool
// xy`, the viewer's /api/xy: the number of samples in each cell of a W x H grid over the ranges
// of x and y, every row that holds both series counted (the samples `csv` puts on one line).
// The cells are numpy's histogram2d's: edges by linspace over each series' least to greatest
// value (widened by 0.5 each way where they are equal), a cell holding lo <= v < hi, the last
// of each axis also v == hi.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::uint64_t XY_SIZE_MAX = 2048;

// The reason a grid's width or height is refused; nothing for 1 to XY_SIZE_MAX.
std::optional<std::string> checkXySize(const char* what, std::uint64_t cells);

// The least and greatest values of the pairs, gathered in a first pass.
struct XyBounds {
    std::uint64_t n = 0;  // pairs
    std::uint16_t xMin = UINT16_MAX;
    std::uint16_t xMax = 0;
    std::uint16_t yMin = UINT16_MAX;
    std::uint16_t yMax = 0;
};

struct XyGrid {
    double xLo = 0;
    double xHi = 1;
    double yLo = 0;
    double yHi = 1;
    unsigned width = 0;
    unsigned height = 0;
    std::uint64_t n = 0;
    // Row-major, height rows of width: row 0 the lowest y, column 0 the lowest x.
    std::vector<std::uint64_t> count;
    std::uint64_t at(unsigned column, unsigned row) const {
        return count[std::size_t{row} * width + column];
    }
};

// Both passes over the blocks of the range, each block as its 512 bytes: first bounds() over
// them all, then count().
class XyCounter {
  public:
    // x and y below `columns`; width and height as checkXySize allows.
    XyCounter(unsigned columns, unsigned x, unsigned y, unsigned width, unsigned height);
    void bound(const std::uint8_t* bytes);
    void bound(const std::uint8_t* blocks, std::size_t n);
    // Once every block is bounded: the grid's edges.
    void startCounting();
    // Pairs outside the bounds (blocks changed since) are left out of the grid and its n.
    void count(const std::uint8_t* bytes);
    void count(const std::uint8_t* blocks, std::size_t n);
    const XyBounds& bounds() const { return bounds_; }
    XyGrid finish();

  private:
    unsigned columns_;
    unsigned x_;
    unsigned y_;
    XyBounds bounds_;
    XyGrid grid_;
    // The grid column of each x value from xMin, the row offset of each y value from yMin.
    std::vector<std::uint32_t> xCell_;
    std::vector<std::uint32_t> yCell_;
};

// {"x":{"lo":..,"hi":..},"y":{"lo":..,"hi":..},"width":W,"height":H,"count":[[..],..]}, rows
// from the lowest y (newline included), the answer of /api/xy.
std::string xyJson(const XyGrid& g);
