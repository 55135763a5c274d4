// blocktool histogram: the recording library's exact value counts (Histogram.h) over the blocks
// a reader hands over in order, so that standard input works as a file does.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "Histogram.h"
#include "Measure.h"
#include "Recording.h"
#include "Status.h"
#include "TextOutput.h"

int runHistogram(const HistogramOptions& options, std::FILE* out) {
    RecordingReader reader;
    if (!reader.open(options.file)) {
        return reportInputFailure("open", reader.displayName(), reader.error());
    }
    ValueCounts counts(options.columns, options.column);
    SampleBlock header;
    const std::uint64_t wanted = options.range.last.value_or(UINT64_MAX);
    if (reader.skipTo(options.range.first)) {
        while (reader.position() <= wanted && reader.nextHeader(header)) {
            counts.addBlock(reader.lastBytes().data());
        }
    }
    if (reader.failed()) {
        return reportInputFailure("read", reader.displayName(), reader.error());
    }
    std::uint64_t last = wanted;
    if (const auto reason = clipRange(reader.position(), options.range.first, last)) {
        std::fprintf(stderr, "blocktool: %s: %s\n", reader.displayName().c_str(), reason->c_str());
        return STATUS_FAILED;
    }
    TextOutput output(out, "standard output");
    output.put(histogramCsv(histogram(counts.counts(), options.bins, options.valueRange)));
    return output.finish() ? STATUS_OK : output.reportFailure();
}
