/*
 * Compares jsonString's escaping and JsonWriter's layouts with exact expected text. Each writer
 * case builds a document in its own scope and stores the finished text, and one loop at the end
 * compares them. A change in spacing or indentation alone is enough to fail a case.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Json.h"

namespace {

TEST(JsonString, EscapesAndReplaces) {
    struct Case {
        // A std::string, so that an input can hold a NUL byte.
        std::string in;
        std::string out;
    };
    // Bytes below 0x20 become escapes, while 0x7F and well-formed UTF-8 pass unchanged. In
    // malformed input, E2 82 before an exclamation mark gives one U+FFFD, but ED A0 80 gives
    // three, since A0 cannot follow ED.
    const std::vector<Case> cases = {
        {"", "\"\""},
        {"plain /path", "\"plain /path\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\0\x01\x1F", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x7F", "\"\x7F\""},
        {"caf\xC3\xA9 \xF0\x9F\x93\x88", "\"caf\xC3\xA9 \xF0\x9F\x93\x88\""},
        {"\xF5\x80\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // never a lead byte
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
        {"\xE2\x82!", "\"\\ufffd!\""},                  // one for the cut sequence
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},             // overlong
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jsonString(c.in), c.out) << c.in;
    }
}

TEST(JsonWriter, LayoutsAndValues) {
    using Layout = JsonWriter::Layout;
    struct Case {
        const char* what;
        std::string text;
        const char* expected;
    };
    std::vector<Case> cases;
    {
        JsonWriter j;
        j.beginObject().endObject();
        cases.push_back({"empty inline object", j.text(), "{}"});
    }
    {
        JsonWriter j;
        j.beginArray(Layout::Lines).endArray();
        cases.push_back({"empty lines array", j.text(), "[]"});
    }
    {
        JsonWriter j;
        // The largest unsigned 64-bit value must keep all its digits, which a detour through
        // double would lose.
        j.beginObject().key("a").number(-1).key("b").number(std::uint64_t{18446744073709551615u});
        j.key("c").null().key("d").string("x").key("e").boolean(true).key("f").boolean(false);
        j.endObject();
        cases.push_back({"inline object", j.text(),
                         "{\"a\": -1, \"b\": 18446744073709551615, \"c\": null, \"d\": \"x\", "
                         "\"e\": true, \"f\": false}"});
    }
    {
        JsonWriter j;
        // An empty optional is written as null. Layout belongs to each container: the list stays
        // inline within this object, while the nested Lines object indents two spaces deeper.
        j.beginObject(Layout::Lines).key("n").number(std::optional<int>());
        j.key("list").beginArray();
        j.beginObject().key("block").number(2).endObject();
        j.beginObject().key("block").number(std::optional<unsigned>(3)).endObject();
        j.endArray().key("nested").beginObject(Layout::Lines).key("x").number(0).endObject();
        j.endObject();
        cases.push_back({"lines object", j.text(),
                         "{\n  \"n\": null,\n  \"list\": [{\"block\": 2}, {\"block\": 3}],\n"
                         "  \"nested\": {\n    \"x\": 0\n  }\n}"});
    }
    {
        JsonWriter j;
        // Keys are escaped as string values are.
        j.beginArray(Layout::Lines).string("a\"").beginObject().key("k\n").null().endObject();
        j.endArray();
        cases.push_back({"lines array", j.text(), "[\n  \"a\\\"\",\n  {\"k\\n\": null}\n]"});
    }
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.expected) << c.what;
    }
}

}  // namespace
