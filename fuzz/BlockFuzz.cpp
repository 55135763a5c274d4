// Any bytes in: each complete 512-byte block is decoded and formatted exactly as the dump prints
// it, and the text is parsed back against properties that hold for every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "BlockText.h"
#include "LocalTimeCache.h"
#include "SampleBlock.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "property broken: %s\n--- text ---\n%.*s\n", what,
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

// Reads a decimal at `at`, advancing it; false if there is none.
bool readNumber(std::string_view text, std::size_t& at, long long& value) {
    bool negative = at < text.size() && text[at] == '-';
    std::size_t i = at + (negative ? 1 : 0);
    const std::size_t digitsStart = i;
    // Up to 19 digits: block numbers reach 2^62 here; unsigned, so a wrong text cannot overflow.
    unsigned long long u = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digitsStart < 19) {
        u = u * 10 + static_cast<unsigned>(text[i++] - '0');
    }
    const auto v = static_cast<long long>(u & 0x7FFF'FFFF'FFFF'FFFFull);
    if (i == digitsStart || (text[digitsStart] == '0' && i - digitsStart > 1)) {
        return false;
    }
    value = negative ? -v : v;
    at = i;
    return true;
}

bool expectLiteral(std::string_view text, std::size_t& at, std::string_view literal) {
    if (text.substr(at, literal.size()) != literal) {
        return false;
    }
    at += literal.size();
    return true;
}

std::size_t lineEnd(std::string_view text, std::size_t from) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) {
        fail("line without newline", text);
    }
    return end;
}

void checkBlock(std::string_view text, std::uint64_t number, const SampleBlock& block,
                std::string_view time, std::uint32_t interval) {
    // Header line: every field parses back to the block's value.
    std::size_t at = 0;
    long long v = 0;
    const auto field = [&](std::string_view label, long long want) {
        if (!expectLiteral(text, at, label) || !readNumber(text, at, v) || v != want) {
            fail("header field", text);
        }
    };
    field("block ", static_cast<long long>(number));
    field(" seconds ", block.seconds);
    field(" micros ", block.micros);
    field(" count ", block.count);
    field(" overrun ", block.overrun);
    if (!expectLiteral(text, at, " (") || !expectLiteral(text, at, time) ||
        !expectLiteral(text, at, ")\n")) {
        fail("header time text", text);
    }

    // Data lines: one to three hex words each, the block's words in order, never past word 249.
    const std::size_t lines = dataLineCount(block.count);
    std::size_t word = 0;
    for (std::size_t line = 0; line < lines; ++line) {
        const std::size_t end = lineEnd(text, at);
        std::size_t inLine = 0;
        while (at < end) {
            char* stop = nullptr;
            const unsigned long w = std::strtoul(text.data() + at, &stop, 16);
            const auto length = static_cast<std::size_t>(stop - (text.data() + at));
            if (length == 0 || length > 4 || (length > 1 && text[at] == '0') ||
                word >= DATA_WORDS || w != block.data[word]) {
                fail("data word", text);
            }
            for (std::size_t i = at; i < at + length; ++i) {
                if (text[i] >= 'A' && text[i] <= 'F') {
                    fail("upper-case hex", text);
                }
            }
            at += length;
            ++word;
            ++inLine;
            if (at < end && text[at++] != ' ') {
                fail("word separator", text);
            }
        }
        const bool lastOfFullArea = line == DATA_WORDS / 3;
        if (inLine != (lastOfFullArea ? 1u : 3u)) {
            fail("words per line", text);
        }
        at = end + 1;
    }

    field("microseconds ", interval);
    if (!expectLiteral(text, at, "\n") || at != text.size()) {
        fail("interval line ends the block", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "EST5EDT", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LocalTimeCache clock;
    std::uint32_t previous = 0;
    // The run's counter starts where the input's trailing bytes say, up to 2^62, so numbers past
    // 2^31 and 2^32 are met as in a file of terabytes.
    BlockCounter counter;
    for (std::size_t i = size / BLOCK_SIZE * BLOCK_SIZE;
         i < size && i < size / BLOCK_SIZE * BLOCK_SIZE + 8; ++i) {
        counter.next = counter.next << 8 | data[i];
    }
    counter.next &= (std::uint64_t{1} << 62) - 1;
    for (std::size_t offset = 0; offset + BLOCK_SIZE <= size; offset += BLOCK_SIZE) {
        // Exact-size heap copies, so any read past the block or its words meets a red zone.
        auto bytes = std::make_unique<std::uint8_t[]>(BLOCK_SIZE);
        std::memcpy(bytes.get(), data + offset, BLOCK_SIZE);
        const auto block = std::make_unique<SampleBlock>(
            decodeBlock(std::span<const std::uint8_t, BLOCK_SIZE>(bytes.get(), BLOCK_SIZE)));

        char cached[TIME_TEXT_SIZE];
        char direct[TIME_TEXT_SIZE];
        const std::size_t n = clock.format(block->seconds, cached);
        if (formatBlockTime(block->seconds, direct) != n || std::memcmp(cached, direct, n) != 0) {
            fail("cached calendar text differs from localtime's", std::string_view(cached, n));
        }

        const std::uint32_t stamp = blockStamp(*block);
        const std::uint32_t interval = stamp - previous;
        if (static_cast<std::uint32_t>(previous + interval) != stamp) {
            fail("interval arithmetic", "");
        }
        auto out = std::make_unique<char[]>(MAX_BLOCK_TEXT);
        const std::uint64_t number = counter.next;
        const char* end = formatNextBlock(out.get(), counter, *block, cached, n);
        if (counter.next != number + 1 || counter.previousStamp != stamp) {
            fail("counter", "");
        }
        checkBlock(std::string_view(out.get(), static_cast<std::size_t>(end - out.get())), number,
                   *block, std::string_view(cached, n), interval);
        previous = stamp;
    }
    return 0;
}
