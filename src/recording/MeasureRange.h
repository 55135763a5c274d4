// The checks of a measurement's range and series, whose reasons every interface gives alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Where a measurement's range lies in a recording of `blocks` blocks: `last` clipped to the last
// block. The reason, for people, when there is no such range (no blocks, first past the end,
// first after last).
std::optional<std::string> clipRange(std::uint64_t blocks, std::uint64_t first,
                                     std::uint64_t& last);
// Whether `column` is one of `columns` series; the reason otherwise.
std::optional<std::string> checkColumn(unsigned columns, std::uint64_t column);
