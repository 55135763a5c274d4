#include "BlockText.h"

#include <cstring>

namespace {

// Lower-case hex of every 16-bit value without leading zeros, each followed by a space, so a
// data word costs one eight-byte copy. Built at compile time: 512 KiB of read-only data, of
// which a run touches only the pages of the values it meets.
struct HexWord {
    char text[7];
    std::uint8_t length;  // digits plus the space
};
static_assert(sizeof(HexWord) == 8);

struct HexWords {
    HexWord entries[0x10000];
};

constexpr HexWords makeHexWords() {
    constexpr char digits[] = "0123456789abcdef";
    HexWords table{};
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
        HexWord& e = table.entries[v];
        const std::uint32_t n = v >= 0x1000 ? 4 : v >= 0x100 ? 3 : v >= 0x10 ? 2 : 1;
        for (std::uint32_t i = 0; i < n; ++i) {
            e.text[n - 1 - i] = digits[(v >> (4 * i)) & 0xF];
        }
        e.text[n] = ' ';
        e.length = static_cast<std::uint8_t>(n + 1);
    }
    return table;
}

constexpr HexWords HEX_WORDS = makeHexWords();

char* putHexWord(char* p, std::uint16_t v) {
    std::memcpy(p, &HEX_WORDS.entries[v], sizeof(HexWord));
    return p + HEX_WORDS.entries[v].length;
}

char* putText(char* p, const char* text, std::size_t n) {
    std::memcpy(p, text, n);
    return p + n;
}

template <std::size_t N>
char* putText(char* p, const char (&literal)[N]) {
    return putText(p, literal, N - 1);
}

char* putUnsigned(char* p, std::uint32_t v) {
    char digits[10];
    std::size_t n = 0;
    do {
        digits[sizeof digits - 1 - n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return putText(p, digits + sizeof digits - n, n);
}

char* putSigned(char* p, std::int32_t v) {
    if (v < 0) {
        *p++ = '-';
        return putUnsigned(p, 0u - static_cast<std::uint32_t>(v));
    }
    return putUnsigned(p, static_cast<std::uint32_t>(v));
}

}  // namespace

char* formatBlockText(char* out, std::int32_t blockNumber, const SampleBlock& block,
                      const char* timeText, std::size_t timeLength, std::uint32_t interval) {
    char* p = putText(out, "block ");
    p = putSigned(p, blockNumber);
    p = putText(p, " seconds ");
    p = putSigned(p, block.seconds);
    p = putText(p, " micros ");
    p = putSigned(p, block.micros);
    p = putText(p, " count ");
    p = putUnsigned(p, block.count);
    p = putText(p, " overrun ");
    p = putUnsigned(p, block.overrun);
    p = putText(p, " (");
    p = putText(p, timeText, timeLength);
    p = putText(p, ")\n");

    const std::size_t lines = dataLineCount(block.count);
    const std::size_t fullLines = lines < DATA_WORDS / 3 ? lines : DATA_WORDS / 3;
    const std::uint16_t* w = block.data.data();
    for (std::size_t i = 0; i < fullLines; ++i, w += 3) {
        p = putHexWord(p, w[0]);
        p = putHexWord(p, w[1]);
        p = putHexWord(p, w[2]);
        p[-1] = '\n';
    }
    // A count past the data area ends on the one word left over (DATA_WORDS % 3 == 1).
    if (lines > fullLines) {
        p = putHexWord(p, block.data[DATA_WORDS - 1]);
        p[-1] = '\n';
    }

    p = putText(p, "microseconds ");
    p = putUnsigned(p, interval);
    *p++ = '\n';
    return p;
}
