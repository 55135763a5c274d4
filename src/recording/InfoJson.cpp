/*
 * Writes the statistics of a recording as one JSON object, in a fixed member order, through a
 * single JsonWriter. infoJson fills the outer object and hands the same writer to jsonList for the
 * gap and backward lists, and to jsonDescription for the optional last member. The writer holds
 * the nesting, so each key must be followed by one value and each begin by its end, in the helpers
 * too.
 */
#include "InfoJson.h"

#include <vector>

#include "Json.h"
#include "TimeText.h"

namespace {

void jsonList(JsonWriter& j, const std::vector<BlockInterval>& list) {
    j.beginArray();
    for (const BlockInterval& b : list) {
        j.beginObject().key("block").number(b.block).key("interval_us").number(b.intervalUs);
        j.endObject();
    }
    j.endArray();
}

void jsonDescription(JsonWriter& j, const Description& d) {
    j.beginObject(JsonWriter::Layout::Lines);
    j.key("file").string(d.source);
    j.key("title").string(d.title);
    j.key("columns").number(d.columns);
    j.key("series").beginArray(JsonWriter::Layout::Lines);
    for (const SeriesDescription& s : d.series) {
        j.beginObject().key("name").string(s.name).key("unit").string(s.unit);
        j.key("scale").real(s.scale).key("offset").real(s.offset);
        j.key("min");
        // A limit that is not set becomes null, so a series has both keys whatever its description
        // gives.
        s.min ? j.real(*s.min) : j.null();
        j.key("max");
        s.max ? j.real(*s.max) : j.null();
        j.key("description").string(s.description).endObject();
    }
    j.endArray();
    j.endObject();
}

}  // namespace

std::string infoJson(const std::string& file, const RecordingStats& s,
                     const Description& description) {
    using Layout = JsonWriter::Layout;
    // Without blocks there is no first or last stamp and no least or greatest count, so these
    // members become null and keep their keys.
    const bool any = s.blocks > 0;
    JsonWriter j;
    j.beginObject(Layout::Lines);
    j.key("file").string(file);
    j.key("bytes").number(s.bytes);
    j.key("blocks").number(s.blocks);
    j.key("trailing_bytes").number(s.trailingBytes);
    j.key("first_time");
    any ? j.string(utcText(s.firstStamp)) : j.null();
    j.key("last_time");
    any ? j.string(utcText(s.lastStamp)) : j.null();
    j.key("span_us").number(s.spanUs());
    j.key("count").beginObject();
    j.key("min");
    any ? j.number(s.countMin) : j.null();
    j.key("max");
    any ? j.number(s.countMax) : j.null();
    j.endObject();
    j.key("oversized").beginObject();
    j.key("blocks").number(s.oversizedBlocks).key("first_block").number(s.firstOversized);
    j.endObject();
    j.key("overrun").beginObject();
    j.key("blocks").number(s.overrunBlocks).key("total").number(s.overrunTotal);
    j.key("max").number(s.overrunMax).key("first_block").number(s.firstOverrun);
    j.endObject();
    j.key("interval_us");
    // Tests whether there is a median, not whether it is zero: a median of 0 us still gives the
    // object.
    if (s.intervalMedian) {
        j.beginObject().key("min").number(s.intervalMin).key("median").number(s.intervalMedian);
        j.key("max").number(s.intervalMax).endObject();
    } else {
        j.null();
    }
    j.key("gaps").beginObject().key("blocks").number(s.gapBlocks).key("list");
    jsonList(j, s.gaps);
    j.endObject();
    j.key("backwards").beginObject().key("blocks").number(s.backwardBlocks).key("list");
    jsonList(j, s.backwards);
    j.endObject();
    // Unlike the members above, this one is left out rather than written as null.
    if (description.present()) {
        j.key("description");
        jsonDescription(j, description);
    }
    j.endObject();
    return j.text() + "\n";
}
