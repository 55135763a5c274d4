/*
 * Turns the TOML file beside a recording into a Description, or into one error message.
 * loadDescription chooses the file and reads it under a size limit. parseDescription parses the
 * text and hands the root table to a Reader, whose whole() walks the top-level keys and calls
 * series() for the [[series]] tables. The Reader fills the shared DescriptionLoad as it goes, so
 * parseDescription has to empty the description again after a failure. descriptionSkeleton works
 * the other way and reads its own output back through parseDescription.
 */
#include "Description.h"

#include <toml++/toml.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

#include "FileIo.h"
#include "Recording.h"
#include "SampleBlock.h"

namespace {

namespace fs = std::filesystem;

// Built by append: GCC 12 warns of "v" + std::to_string(n) at -O3 where there is nothing wrong.
std::string defaultName(unsigned index) {
    std::string name(1, 'v');
    return name.append(std::to_string(index));
}

std::string at(const std::string& source, const toml::source_region& where) {
    return source + ":" + std::to_string(where.begin.line) + ":" +
           std::to_string(where.begin.column) + ": ";
}

// The names the tables give other columns: block, time, index, and vK of a series K left raw.
bool reserved(const std::string& name, unsigned index) {
    if (name == "block" || name == "time" || name == "index") {
        return true;
    }
    // Only the exact spelling defaultName produces is refused. For series 0, "v3" is reserved,
    // while "v0" is its own name, and "v", "v03" and "v3a" pass because no column gets them by
    // default. The size test lets "v0" count as reserved for the other series although its digit
    // is a 0.
    return name.size() >= 2 && name[0] == 'v' && name != defaultName(index) &&
           name.find_first_not_of("0123456789", 1) == std::string::npos &&
           (name.size() == 2 || name[1] != '0');
}

// A description being read: the first error wins, warnings pile up.
struct Reader {
    // Both members refer to the caller's objects, so a Reader must not outlive them; results and
    // messages land directly in `load`.
    const std::string& source;
    DescriptionLoad& load;

    // Returns false in both cases, so that callers can write "return fail(...)" and the failure
    // travels up through series() and whole().
    bool fail(const toml::source_region& where, const std::string& text) {
        if (load.error.empty()) {
            load.error = at(source, where) + text;
        }
        return false;
    }
    void warn(const toml::source_region& where, const std::string& text) {
        load.warnings.push_back(at(source, where) + text);
    }

    bool text(const toml::node& node, const std::string& key, std::string& into) {
        if (!node.is_string()) {
            return fail(node.source(), "'" + key + "' must be a string");
        }
        into = *node.value<std::string>();
        return true;
    }
    // A finite number, integer or not.
    bool number(const toml::node& node, const std::string& key, double& into) {
        if (!node.is_number()) {
            return fail(node.source(), "'" + key + "' must be a number");
        }
        into = *node.value<double>();
        // TOML has literals for inf and nan, so being a number is not enough for a scale, an
        // offset or a display limit.
        if (!std::isfinite(into)) {
            return fail(node.source(), "'" + key + "' must be finite");
        }
        return true;
    }

    bool series(const toml::table& table, unsigned index, SeriesDescription& into) {
        // Set before the keys are read, so an entry without a name keeps vN; the other fields keep
        // the defaults of SeriesDescription.
        into.name = defaultName(index);
        for (auto&& [key, node] : table) {
            const std::string name(key.str());
            bool ok = true;
            if (name == "name") {
                ok = text(node, name, into.name);
                if (ok && into.name.empty()) {
                    return fail(node.source(), "a series' name must not be empty");
                }
                // The check gets the series' own index: series 2 may call itself "v2" but not
                // "v3", which would clash if series 3 stayed raw.
                if (ok && reserved(into.name, index)) {
                    return fail(node.source(), "'" + into.name +
                                                   "' names another column of the CSV and "
                                                   "the tables");
                }
            } else if (name == "unit") {
                ok = text(node, name, into.unit);
            } else if (name == "description") {
                ok = text(node, name, into.description);
            } else if (name == "scale") {
                ok = number(node, name, into.scale);
                // A scale of 0 would turn every count into the offset.
                if (ok && into.scale == 0) {
                    return fail(node.source(), "'scale' must not be 0");
                }
            } else if (name == "offset") {
                ok = number(node, name, into.offset);
            } else if (name == "min" || name == "max") {
                // The limit is stored even when number() fails. That leftover does not survive,
                // since series() then returns false and parseDescription empties the description.
                double value = 0;
                ok = number(node, name, value);
                (name == "min" ? into.min : into.max) = value;
            } else {
                // `ok` stays true, so the rest of the entry is still read.
                warn(key.source(), "unknown key 'series." + name + "' (ignored)");
            }
            if (!ok) {
                return false;
            }
        }
        // Compared after the loop because either key may be visited first. A single limit is
        // accepted as it is; equal limits are refused, since they leave a display range without
        // width.
        if (into.min && into.max && !(*into.min < *into.max)) {
            return fail(table.source(),
                        "series " + std::to_string(index) + ": 'min' must be less than 'max'");
        }
        return true;
    }

    bool whole(const toml::table& root) {
        Description& d = load.description;
        // Only remembered during the loop: how many entries are allowed depends on 'columns',
        // which must have been read by then, whatever the order of the keys.
        const toml::node* seriesNode = nullptr;
        for (auto&& [key, node] : root) {
            const std::string name(key.str());
            if (name == "title") {
                if (!text(node, name, d.title)) {
                    return false;
                }
            } else if (name == "columns") {
                // value_exact does no conversion, so 2.0 is refused like "2". The range is tested
                // on the 64-bit value, before the cast to unsigned could cut off high bits.
                const std::optional<std::int64_t> n = node.value_exact<std::int64_t>();
                if (!node.is_integer() || !n || *n < 1 ||
                    *n > static_cast<std::int64_t>(DATA_WORDS)) {
                    return fail(node.source(), "'columns' must be a whole number from 1 to " +
                                                   std::to_string(DATA_WORDS));
                }
                d.columns = static_cast<unsigned>(*n);
            } else if (name == "series") {
                seriesNode = &node;
            } else {
                warn(key.source(), "unknown key '" + name + "' (ignored)");
            }
        }
        if (seriesNode) {
            const toml::array* list = seriesNode->as_array();
            // Also what makes the unchecked as_table() dereference below valid: every element is
            // known to be a table.
            if (!list || !list->is_array_of_tables()) {
                return fail(seriesNode->source(),
                            "'series' must be an array of tables ([[series]])");
            }
            // With columns = 2 the third table (i = 2) is refused; without 'columns' the limit is
            // the number of words in a block, as a series needs at least one. Fewer entries than
            // columns are fine, because seriesAt supplies the rest.
            const std::size_t most = d.columns ? *d.columns : DATA_WORDS;
            for (std::size_t i = 0; i < list->size(); ++i) {
                const toml::table& table = *(*list)[i].as_table();
                if (i >= most) {
                    return fail(table.source(),
                                "more series than " +
                                    (d.columns ? "'columns' (" + std::to_string(most) + ")"
                                               : "a block's " + std::to_string(most) + " words"));
                }
                SeriesDescription s;
                if (!series(table, static_cast<unsigned>(i), s)) {
                    return false;
                }
                // Default names take part too, but cannot collide: reserved() has already kept
                // "v1" from every series except series 1. A match therefore means that two entries
                // were given the same name.
                for (std::size_t j = 0; j < d.series.size(); ++j) {
                    if (d.series[j].name == s.name) {
                        return fail(table.source(), "series " + std::to_string(i) +
                                                        " has the name of series " +
                                                        std::to_string(j) + ", '" + s.name + "'");
                    }
                }
                d.series.push_back(std::move(s));
            }
        }
        return true;
    }
};

// Copied into a string at once, as a later strerror call may overwrite the text it returned.
std::string reasonOf(int error) {
    return std::strerror(error);
}

}  // namespace

std::string SeriesDescription::label() const {
    return unit.empty() ? name : name + " [" + unit + "]";
}

// Returns a copy and accepts any index: with two entries described, index 5 yields "v5" with scale
// 1, offset 0 and no unit. The index is not compared with `columns`.
SeriesDescription Description::seriesAt(unsigned index) const {
    if (index < series.size()) {
        return series[index];
    }
    SeriesDescription raw;
    raw.name = defaultName(index);
    return raw;
}

namespace {

// Where the file name of a path starts. Worked out on the text, so that the path keeps the
// separators and the bytes it was given on every system.
std::size_t nameStart(const std::string& path) {
#ifdef _WIN32
    const std::size_t slash = path.find_last_of("/\\");
#else
    const std::size_t slash = path.rfind('/');
#endif
    // "data/RUN.bin" gives 5, a bare "RUN.bin" gives 0, and a path ending in a separator gives its
    // length, meaning an empty name.
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string ownDescriptionPath(const std::string& recording) {
    const std::size_t start = nameStart(recording);
    const std::size_t dot = recording.rfind('.');
    // A name's leading dot starts no extension (".bin" is a name), nor do "." and "..".
    const std::string name = recording.substr(start);
    // The dot must lie inside the name: in "runs.d/RUN" it is at 4 and the name starts at 7, so
    // ".toml" is appended to the whole path. ".." needs its own test because its last dot comes
    // after the start of the name.
    const bool extension = dot != std::string::npos && dot > start && name != "..";
    // Only the last extension is replaced: "a.b.bin" becomes "a.b.toml".
    return (extension ? recording.substr(0, dot) : recording) + ".toml";
}

std::string folderDescriptionPath(const std::string& recording) {
    // The folder part keeps its separator, so "data/RUN.bin" gives "data/blockdump.toml" and a
    // bare name gives a path relative to the working directory.
    return recording.substr(0, nameStart(recording)) + FOLDER_DESCRIPTION;
}

DescriptionLoad parseDescription(std::string_view text, const std::string& source) {
    DescriptionLoad load;
    Reader reader{source, load};
#if TOML_EXCEPTIONS
    // toml++ reports a syntax error by throwing or through its result, depending on how it is
    // built; both branches pass it to fail(). The return value of whole() can be dropped because
    // load.failed() tells the same.
    try {
        const toml::table root = toml::parse(text, source);
        reader.whole(root);
    } catch (const toml::parse_error& e) {
        reader.fail(e.source(), std::string(e.description()));
    }
#else
    const toml::parse_result result = toml::parse(text, source);
    if (!result) {
        reader.fail(result.error().source(), std::string(result.error().description()));
    } else {
        reader.whole(result.table());
    }
#endif
    if (load.failed()) {
        // Drops whatever was read before the error, so callers never see half a description;
        // `source` stays empty and present() is false. Warnings gathered so far are kept.
        load.description = Description();
    } else {
        load.description.source = source;
    }
    return load;
}

DescriptionLoad loadDescription(const std::string& recording) {
    DescriptionLoad load;
    if (recording == STDIN_NAME) {
        return load;
    }
    // The first path that exists decides. A broken own description is returned as an error and
    // does not fall back to the folder's.
    for (const std::string& path :
         {ownDescriptionPath(recording), folderDescriptionPath(recording)}) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        // Tested before `ec`, which may be set for a missing file too; in the other order a
        // recording without a description would end in an error.
        if (status.type() == fs::file_type::not_found) {
            continue;
        }
        if (ec) {
            load.error = path + ": " + ec.message();
            return load;
        }
        // Not opened: a FIFO would block until someone writes to it.
        if (status.type() != fs::file_type::regular) {
            load.error = path + ": not a regular file" +
                         (status.type() == fs::file_type::directory ? " (a folder)" : "");
            return load;
        }
        // The deleter closes the file on every return below.
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                                   &std::fclose);
        if (!file) {
            load.error = path + ": " + reasonOf(errno);
            return load;
        }
        const io::FileInfo info = io::inspect(file.get());
        // Refuses a large file before reading it, and can name its size. Where the size is not
        // known, the bounded read below decides alone.
        if (info.known && info.size > DESCRIPTION_MAX_BYTES) {
            load.error = path + ": larger than 1 MiB (" + std::to_string(info.size) + " bytes)";
            return load;
        }
        // The size read is bounded again, for a file that grows meanwhile.
        std::string text(DESCRIPTION_MAX_BYTES + 1, '\0');
        // The buffer has one byte more than the limit: a file of exactly 1,048,576 bytes passes,
        // while a read of 1,048,577 proves the file too large.
        const std::size_t n = std::fread(text.data(), 1, text.size(), file.get());
        if (std::ferror(file.get())) {
            // fread need not set errno, so EIO stands in for 0, whose text would not describe an
            // error.
            load.error = path + ": " + reasonOf(errno ? errno : EIO);
            return load;
        }
        if (n > DESCRIPTION_MAX_BYTES) {
            load.error = path + ": larger than 1 MiB";
            return load;
        }
        // Cuts off the zero bytes the buffer was filled with, which the parser would otherwise
        // take as part of the text.
        text.resize(n);
        return parseDescription(text, path);
    }
    // Neither file exists: no error and an empty `source`, which callers tell from a failure by
    // failed() and present().
    return load;
}

namespace {

std::string skeletonText(const std::string& title, unsigned columns) {
    std::ostringstream out;
    // The title goes through toml::value so that the formatter quotes it and escapes quotes and
    // backslashes; pasted in raw, it could end the string early.
    out << "# What the series of this recording are, for blocktool and the blockdump package.\n"
           "# physical = raw * scale + offset; a series without an entry stays raw counts vN.\n"
           "# Delete or rename this file to see the raw counts.\n"
        << "title = " << toml::value<std::string>(title) << "\n"
        << "# The default of --columns: data words a sample time, one series each.\n"
        << "columns = " << columns << "\n";
    // Each name equals defaultName(c), so reserved() accepts it when the text is read back.
    for (unsigned c = 0; c < columns; ++c) {
        out << "\n[[series]]\n"
            << "name = \"v" << c << "\"\n"
            << "unit = \"\"        # bar, V, degC, ...\n"
               "scale = 1.0\n"
               "offset = 0.0\n"
               "# min = 0.0       # the display range\n"
               "# max = 65535.0\n"
               "# description = \"\"\n";
    }
    return out.str();
}

}  // namespace

std::string descriptionSkeleton(const std::string& title, unsigned columns) {
    // What TOML cannot hold the formatter drops or garbles: read back, it would differ.
    const std::string text = skeletonText(title, columns);
    // Comparing the titles matters as much as failed(): a title may come back changed from text
    // that parses without an error. In both cases the skeleton is made again with an empty title.
    const DescriptionLoad back = parseDescription(text, "skeleton");
    return !back.failed() && back.description.title == title ? text : skeletonText("", columns);
}
