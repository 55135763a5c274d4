#include "BlockText.h"

#include <cstring>

namespace {

// Lower-case hex of every 16-bit value without leading zeros, each followed by a space, so a
// data word costs one eight-byte copy. 512 KiB, built once per process.
class HexWords {
  public:
    struct Entry {
        char text[7];
        std::uint8_t length;  // digits plus the space
    };
    static_assert(sizeof(Entry) == 8);

    HexWords() {
        static constexpr char digits[] = "0123456789abcdef";
        for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
            Entry& e = entries_[v];
            std::uint8_t n = v >= 0x1000 ? 4 : v >= 0x100 ? 3 : v >= 0x10 ? 2 : 1;
            for (std::uint32_t i = 0, x = v; i < n; ++i, x >>= 4) {
                e.text[n - 1 - i] = digits[x & 0xF];
            }
            e.text[n] = ' ';
            e.length = static_cast<std::uint8_t>(n + 1);
        }
    }

    char* put(char* p, std::uint16_t v) const {
        std::memcpy(p, &entries_[v], sizeof(Entry));
        return p + entries_[v].length;
    }

  private:
    Entry entries_[0x10000] = {};
};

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
    static const HexWords hex;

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
        p = hex.put(p, w[0]);
        p = hex.put(p, w[1]);
        p = hex.put(p, w[2]);
        p[-1] = '\n';
    }
    // A count past the data area ends on the one word left over.
    static_assert(DATA_WORDS % 3 == 1);
    if (lines > fullLines) {
        p = hex.put(p, block.data[DATA_WORDS - 1]);
        p[-1] = '\n';
    }

    p = putText(p, "microseconds ");
    p = putUnsigned(p, interval);
    *p++ = '\n';
    return p;
}
