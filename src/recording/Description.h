// What a recording's series are: names, units and calibration, from a TOML file beside it that
// people write by hand. RUN.toml beside RUN.bin describes that recording; blockdump.toml in its
// folder describes every recording there without one of its own. The block format stays as it
// is; every front end (blocktool, its viewer, Python) reads descriptions through this one reader.
//
//   title = "Test bench 3"
//   columns = 2                  # the default of --columns
//   [[series]]                   # one a column, in word order
//   name = "pressure"
//   unit = "bar"
//   scale = 0.001                # physical = raw * scale + offset, in float64
//   offset = -1.5
//   min = 0                      # the display range (optional)
//   max = 60
//   description = "inlet, sensor P3"
//
// A series without an entry, or an entry without a name, stays raw counts under vN.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct SeriesDescription {
    std::string name;  // never empty: "vN" for an undescribed series
    std::string unit;  // empty: none given
    std::string description;
    double scale = 1;
    double offset = 0;
    std::optional<double> min;
    std::optional<double> max;

    double physical(std::uint16_t raw) const { return raw * scale + offset; }
    // True when the physical values are the counts themselves.
    bool identity() const { return scale == 1 && offset == 0; }
    // "name [unit]", or the name alone without a unit.
    std::string label() const;
};

struct Description {
    // The file it came from; empty when the recording has none.
    std::string source;
    std::string title;
    std::optional<unsigned> columns;
    std::vector<SeriesDescription> series;  // those the file describes, in word order

    bool present() const { return !source.empty(); }
    // Series `index` (0-based): as described, else raw counts under vN.
    SeriesDescription seriesAt(unsigned index) const;
};

// The outcome of reading a description: `error` non-empty when it is broken (the description
// then stays empty), warnings for what was ignored (unknown keys), each naming file, line and
// column.
struct DescriptionLoad {
    Description description;
    std::string error;
    std::vector<std::string> warnings;

    bool failed() const { return !error.empty(); }
};

// Largest description read; a bigger file is refused, not parsed.
inline constexpr std::uint64_t DESCRIPTION_MAX_BYTES = 1024 * 1024;
inline constexpr char FOLDER_DESCRIPTION[] = "blockdump.toml";

// The file that would describe `recording`: RUN.toml beside RUN.bin.
std::string ownDescriptionPath(const std::string& recording);
// The file that describes every recording of `recording`'s folder that has none of its own.
std::string folderDescriptionPath(const std::string& recording);

// The description in force for a recording: its own, else its folder's, else none (standard
// input "-" has none). A name that exists but is no regular file (a folder, a FIFO) is an error.
DescriptionLoad loadDescription(const std::string& recording);
// A description's text, `source` naming it in messages.
DescriptionLoad parseDescription(std::string_view text, const std::string& source);

// A commented description to fill in: `title`, `columns` and a [[series]] of raw counts for
// each of the `columns` series; it reads back as no change to the values. A title that TOML
// cannot hold (not UTF-8) is left empty.
std::string descriptionSkeleton(const std::string& title, unsigned columns);
