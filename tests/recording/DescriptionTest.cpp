/*
 * Checks how the TOML description of a recording is parsed, refused, generated and found. Many
 * tests give text straight to parseDescription with a source name, which comes back at the front
 * of each message; the last ones put files in a scratch folder and go through loadDescription,
 * which picks the file. Both return a load that holds a description, warnings and an error, and a
 * refused text must leave the description empty. The path functions are tested on text alone and
 * need no files.
 */
#include "Description.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ScratchFolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

// ASSERT_TRUE needs a function that returns void, and its failure ends only this helper: the
// calling test goes on.
void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

TEST(Description, ReadsEveryKey) {
    const DescriptionLoad load = parseDescription(R"(title = "Bench 3"
columns = 3
[[series]]
name = "pressure"
unit = "bar"
scale = 0.001
offset = -1.5
min = 0
max = 60
description = "inlet"
[[series]]
name = "temp"
scale = 2
)",
                                                  "RUN.toml");
    ASSERT_FALSE(load.failed()) << load.error;
    EXPECT_TRUE(load.warnings.empty());
    const Description& d = load.description;
    EXPECT_EQ(d.source, "RUN.toml");
    EXPECT_EQ(d.title, "Bench 3");
    EXPECT_EQ(d.columns, 3u);
    ASSERT_EQ(d.series.size(), 2u);
    const SeriesDescription p = d.seriesAt(0);
    EXPECT_EQ(p.label(), "pressure [bar]");
    EXPECT_EQ(p.description, "inlet");
    EXPECT_EQ(p.min, 0.0);
    EXPECT_EQ(p.max, 60.0);
    // A count becomes count * scale + offset, here 2000 * 0.001 - 1.5 = 0.5. The same expression
    // is used on both sides because the doubles are compared exactly.
    EXPECT_EQ(p.physical(2000), 2000 * 0.001 - 1.5);
    EXPECT_EQ(d.seriesAt(1).label(), "temp");
    // The second series has no offset, which then counts as 0: 7 * 2 = 14.
    EXPECT_EQ(d.seriesAt(1).physical(7), 14.0);
    // Past the described series: raw counts under vN.
    const SeriesDescription raw = d.seriesAt(2);
    EXPECT_EQ(raw.label(), "v2");
    EXPECT_TRUE(raw.identity());
    EXPECT_EQ(raw.physical(65535), 65535.0);
}

TEST(Description, SeriesWithoutANameIsVN) {
    const DescriptionLoad load = parseDescription("[[series]]\n[[series]]\nunit = \"V\"\n", "d");
    ASSERT_FALSE(load.failed()) << load.error;
    // The default name takes the index from 0, so the second series is v1, and the unit is added
    // to it as to a given name.
    EXPECT_EQ(load.description.seriesAt(1).label(), "v1 [V]");
}

TEST(Description, NamesLikeTheTablesOwnButNotThemAreKept) {
    // "v0" is allowed here because it is the first series' own default name; on the second series
    // it is refused. The others miss a reserved name by a leading zero, a trailing letter, the
    // case or the lack of a number.
    const DescriptionLoad load = parseDescription(
        "[[series]]\nname = \"v0\"\n[[series]]\nname = \"v01\"\n[[series]]\nname = \"v2x\"\n"
        "[[series]]\nname = \"Time\"\n[[series]]\nname = \"v\"\n",
        "d");
    ASSERT_FALSE(load.failed()) << load.error;
    EXPECT_EQ(load.description.series.size(), 5u);
}

TEST(Description, NamesThatCsvMustQuoteAreKept) {
    // The doubled backslash leaves an escape for TOML to read, so the third name holds a real line
    // break.
    const DescriptionLoad load = parseDescription(
        "[[series]]\nname = \"a,b\"\n[[series]]\nname = 'say \"hi\"'\n[[series]]\n"
        "name = \"two\\nlines\"\n",
        "d");
    ASSERT_FALSE(load.failed()) << load.error;
    EXPECT_EQ(load.description.series[0].name, "a,b");
    EXPECT_EQ(load.description.series[1].name, "say \"hi\"");
    EXPECT_EQ(load.description.series[2].name, "two\nlines");
}

struct BadCase {
    const char* what;
    std::string text;
    const char* error;  // the whole message, file, line and column first
};

TEST(Description, RefusesBadInputWithWhereAndWhy) {
    // Lines and columns count from 1. A bad value is reported where the value starts, as in "title
    // = 3" at column 9, while a conflict between keys or series is reported at the [[series]] line
    // it belongs to. In "columns = = 3" column 11 is the second equals sign.
    const std::vector<BadCase> cases = {
        {"malformed", "title = \"x\"\ncolumns = = 3\n", "RUN.toml:2:11: "},
        {"wrong type of title", "title = 3\n", "RUN.toml:1:9: 'title' must be a string"},
        {"wrong type of scale", "[[series]]\nscale = \"big\"\n",
         "RUN.toml:2:9: 'scale' must be a number"},
        {"wrong type of series", "series = 3\n",
         "RUN.toml:1:10: 'series' must be an array of tables ([[series]])"},
        {"columns zero", "columns = 0\n",
         "RUN.toml:1:11: 'columns' must be a whole number from 1 to 250"},
        {"columns too many", "columns = 251\n",
         "RUN.toml:1:11: 'columns' must be a whole number from 1 to 250"},
        {"columns not whole", "columns = 2.5\n",
         "RUN.toml:1:11: 'columns' must be a whole number from 1 to 250"},
        {"scale zero", "[[series]]\nscale = 0\n", "RUN.toml:2:9: 'scale' must not be 0"},
        {"scale float zero", "[[series]]\nscale = -0.0\n", "RUN.toml:2:9: 'scale' must not be 0"},
        {"scale NaN", "[[series]]\nscale = nan\n", "RUN.toml:2:9: 'scale' must be finite"},
        {"scale infinite", "[[series]]\nscale = -inf\n", "RUN.toml:2:9: 'scale' must be finite"},
        {"offset infinite", "[[series]]\noffset = inf\n", "RUN.toml:2:10: 'offset' must be finite"},
        {"min not below max", "[[series]]\nmin = 5\nmax = 5\n",
         "RUN.toml:1:1: series 0: 'min' must be less than 'max'"},
        {"more series than columns", "columns = 1\n[[series]]\n[[series]]\nname = \"b\"\n",
         "RUN.toml:3:1: more series than 'columns' (1)"},
        {"duplicate names", "[[series]]\nname = \"a\"\n[[series]]\nname = \"a\"\n",
         "RUN.toml:3:1: series 1 has the name of series 0, 'a'"},
        {"duplicate of a default name", "[[series]]\n[[series]]\nname = \"v0\"\n",
         "RUN.toml:3:8: 'v0' names another column of the CSV and the tables"},
        {"empty name", "[[series]]\nname = \"\"\n",
         "RUN.toml:2:8: a series' name must not be empty"},
        {"a name of the tables' own", "[[series]]\nname = \"time\"\n",
         "RUN.toml:2:8: 'time' names another column of the CSV and the tables"},
        {"another series' default name", "[[series]]\nname = \"v1\"\n",
         "RUN.toml:2:8: 'v1' names another column of the CSV and the tables"},
        {"non-UTF-8", "title = \"caf\xe9\"\n", "RUN.toml:1:"},
    };
    for (const BadCase& c : cases) {
        const DescriptionLoad load = parseDescription(c.text, "RUN.toml");
        EXPECT_TRUE(load.failed()) << c.what;
        // Only the start of the message is compared, so the malformed and non-UTF-8 cases can give
        // the position and leave open the words after it.
        EXPECT_EQ(load.error.substr(0, std::string(c.error).size()), c.error)
            << c.what << ": " << load.error;
        // Nothing read before the error may remain: in the case of duplicate names two series come
        // before the refusal, yet the list must be empty.
        EXPECT_FALSE(load.description.present()) << c.what;
        EXPECT_TRUE(load.description.series.empty()) << c.what;
    }
}

TEST(Description, MoreSeriesThanABlockHoldsIsRefused) {
    std::string text;
    for (int i = 0; i < 251; ++i) {
        text += "[[series]]\n";
    }
    const DescriptionLoad load = parseDescription(text, "d");
    EXPECT_EQ(load.error, "d:251:1: more series than a block's 250 words");
}

TEST(Description, UnknownKeysAreWarnedOfWithWhere) {
    const DescriptionLoad load =
        parseDescription("titel = \"x\"\n[[series]]\nname = \"a\"\nunits = \"V\"\n", "RUN.toml");
    ASSERT_FALSE(load.failed()) << load.error;
    ASSERT_EQ(load.warnings.size(), 2u);
    // The position is that of the key, and a key inside a table is named with the table. An
    // unknown key does not stop the load: the name beside it is still read.
    EXPECT_EQ(load.warnings[0], "RUN.toml:1:1: unknown key 'titel' (ignored)");
    EXPECT_EQ(load.warnings[1], "RUN.toml:4:1: unknown key 'series.units' (ignored)");
    EXPECT_EQ(load.description.series[0].name, "a");
}

TEST(Description, SkeletonReadsBackAsRawCounts) {
    // The quotes and the backslash must be escaped to come back unchanged. The byte 0xE9 alone is
    // not valid UTF-8, which the parser refuses, so that title is expected back empty while the
    // rest still loads.
    for (const std::string title : {"RUN", "say \"hi\" \\ there", "caf\xe9"}) {
        const std::string text = descriptionSkeleton(title, 4);
        const DescriptionLoad load = parseDescription(text, "RUN.toml");
        ASSERT_FALSE(load.failed()) << load.error << "\n" << text;
        EXPECT_TRUE(load.warnings.empty());
        EXPECT_EQ(load.description.title, title == "caf\xe9" ? "" : title);
        EXPECT_EQ(load.description.columns, 4u);
        ASSERT_EQ(load.description.series.size(), 4u);
        for (unsigned c = 0; c < 4; ++c) {
            // One digit is enough for the four columns: c = 2 gives "v2".
            const char name[] = {'v', static_cast<char>('0' + c), '\0'};
            EXPECT_EQ(load.description.series[c].label(), name);
            EXPECT_TRUE(load.description.series[c].identity());
        }
    }
}

TEST(Description, PathsKeepTheTextGiven) {
    // Only the last extension of the file name is replaced, so run.2027.bin keeps its 2027. A dot
    // in a folder's name is no extension, and neither is the leading dot of .bin, so both of those
    // get .toml added.
    const std::vector<std::pair<std::string, std::string>> own = {
        {"logs/RUN.bin", "logs/RUN.toml"},
        {"RUN", "RUN.toml"},
        {"a.b/RUN", "a.b/RUN.toml"},
        {"logs/.bin", "logs/.bin.toml"},
        {"run.2027.bin", "run.2027.toml"},
        {"/abs/x.y.z", "/abs/x.y.toml"},
        {"caf\xc3\xa9.bin", "caf\xc3\xa9.toml"},
    };
    for (const auto& [recording, description] : own) {
        EXPECT_EQ(ownDescriptionPath(recording), description) << recording;
    }
    EXPECT_EQ(folderDescriptionPath("logs/RUN.bin"), "logs/blockdump.toml");
    // Without a folder in the path the result is the bare name, with no "./" before it.
    EXPECT_EQ(folderDescriptionPath("RUN.bin"), "blockdump.toml");
    EXPECT_EQ(folderDescriptionPath("/RUN.bin"), "/blockdump.toml");
#ifdef _WIN32
    EXPECT_EQ(folderDescriptionPath("C:\\logs\\RUN.bin"), "C:\\logs\\blockdump.toml");
    EXPECT_EQ(ownDescriptionPath("C:\\a.b\\RUN"), "C:\\a.b\\RUN.toml");
#endif
}

TEST(Description, PathsBesideTheRecording) {
    EXPECT_EQ(std::filesystem::path(ownDescriptionPath("logs/RUN.bin")),
              std::filesystem::path("logs/RUN.toml"));
    EXPECT_EQ(std::filesystem::path(ownDescriptionPath("RUN")), std::filesystem::path("RUN.toml"));
    EXPECT_EQ(std::filesystem::path(folderDescriptionPath("logs/RUN.bin")),
              std::filesystem::path("logs/blockdump.toml"));
}

TEST(Description, OwnFileWinsOverTheFoldersAndNoneIsNoError) {
    ScratchFolder folder;
    const std::string run = folder.file("RUN.bin");
    // The steps build on each other in one folder: first no description, then the folder's, then
    // the recording's own as well. Finding none is neither a failure nor a description.
    DescriptionLoad none = loadDescription(run);
    EXPECT_FALSE(none.failed()) << none.error;
    EXPECT_FALSE(none.description.present());

    write(folder.file("blockdump.toml"), "title = \"folder\"\n");
    DescriptionLoad shared = loadDescription(run);
    ASSERT_FALSE(shared.failed()) << shared.error;
    EXPECT_EQ(shared.description.title, "folder");
    // The source is the path of the file that was read, which shows which of the two was chosen.
    EXPECT_EQ(shared.description.source, folder.file("blockdump.toml"));

    write(folder.file("RUN.toml"), "title = \"own\"\n");
    DescriptionLoad own = loadDescription(run);
    ASSERT_FALSE(own.failed()) << own.error;
    EXPECT_EQ(own.description.title, "own");
    EXPECT_EQ(own.description.source, folder.file("RUN.toml"));
    // Another recording of the folder still has the folder's.
    EXPECT_EQ(loadDescription(folder.file("OTHER.bin")).description.title, "folder");
    // A recording given as "-" gets no description.
    EXPECT_FALSE(loadDescription("-").description.present());
}

TEST(Description, RefusesWhatIsNoSmallRegularFile) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder.path() / "A.toml");
    EXPECT_EQ(loadDescription(folder.file("A.bin")).error,
              folder.file("A.toml") + ": not a regular file (a folder)");

    // One comment line of '#' is valid TOML, so the size alone decides: 1,048,577 bytes is one too
    // many.
    write(folder.file("B.toml"), std::string(DESCRIPTION_MAX_BYTES + 1, '#'));
    EXPECT_EQ(loadDescription(folder.file("B.bin")).error,
              folder.file("B.toml") + ": larger than 1 MiB (1048577 bytes)");
    // 1 MiB exactly is read.
    write(folder.file("C.toml"), std::string(DESCRIPTION_MAX_BYTES, '#'));
    EXPECT_FALSE(loadDescription(folder.file("C.bin")).failed());

    // A broken file of the folder is an error, not a fall-back to none.
    write(folder.file("blockdump.toml"), "title = \n");
    const DescriptionLoad broken = loadDescription(folder.file("D.bin"));
    // The four characters after the path are ":1:9", the place in "title = " where a value should
    // start. D has no description of its own, so the folder's is read.
    EXPECT_EQ(broken.error.substr(0, folder.file("blockdump.toml").size() + 4),
              folder.file("blockdump.toml") + ":1:9");
#ifndef _WIN32
    // Not opened, which would wait for a writer.
    ASSERT_EQ(mkfifo(folder.file("E.toml").c_str(), 0600), 0);
    // The broken blockdump.toml is still in the folder, but the error names E.toml: an own file
    // that is refused also does not fall back to the folder's.
    EXPECT_EQ(loadDescription(folder.file("E.bin")).error,
              folder.file("E.toml") + ": not a regular file");
#endif
}

}  // namespace
