/*
 * Writes the text of one block into the caller's buffer: a header line, the data words in hex,
 * three a line, and the interval line. Each helper writes at the pointer it is given and returns
 * the new end, so the calls follow the printed order. No step checks the room left.
 */
#include "BlockText.h"

#include <cstring>

#include "Decimal.h"

namespace {

char* putText(char* p, const char* text, std::size_t n) {
    std::memcpy(p, text, n);
    return p + n;
}

// The literal's length comes from its type; N - 1 leaves out the terminator.
template <std::size_t N>
char* putText(char* p, const char (&literal)[N]) {
    return putText(p, literal, N - 1);
}

}  // namespace

char* formatBlockText(char* out, std::uint64_t blockNumber, const SampleBlock& block,
                      const char* timeText, std::size_t timeLength, std::uint32_t interval) {
    char* p = putText(out, "block ");
    // Past 2^32 blocks only: the narrow division is the cheaper one.
    p = blockNumber <= UINT32_MAX ? decimal::putUnsigned(p, static_cast<std::uint32_t>(blockNumber))
                                  : decimal::putUnsigned(p, blockNumber);
    p = putText(p, " seconds ");
    p = decimal::putSigned(p, block.seconds);
    p = putText(p, " micros ");
    p = decimal::putSigned(p, block.micros);
    p = putText(p, " count ");
    p = decimal::putUnsigned(p, std::uint32_t{block.count});
    p = putText(p, " overrun ");
    p = decimal::putUnsigned(p, std::uint32_t{block.overrun});
    p = putText(p, " (");
    p = putText(p, timeText, timeLength);
    p = putText(p, ")\n");

    const std::size_t lines = dataLineCount(block.count);
    // Lines are printed whole: a count of 4 gives (4 + 2) / 3 = 2 lines, so six words appear.
    const std::size_t fullLines = lines < DATA_WORDS / 3 ? lines : DATA_WORDS / 3;
    const std::uint16_t* w = block.data.data();
    for (std::size_t i = 0; i < fullLines; ++i, w += 3) {
        p = decimal::putHexWordAndSpace(p, w[0]);
        p = decimal::putHexWordAndSpace(p, w[1]);
        p = decimal::putHexWordAndSpace(p, w[2]);
        // Replaces the space written after the line's last word.
        p[-1] = '\n';
    }
    // A count past the data area ends on the one word left over (DATA_WORDS % 3 == 1).
    if (lines > fullLines) {
        // Reached from a count of 250 on: (250 + 2) / 3 = 84 lines, one more than the 83 full
        // ones.
        p = decimal::putHexWordAndSpace(p, block.data[DATA_WORDS - 1]);
        p[-1] = '\n';
    }

    p = putText(p, "microseconds ");
    p = decimal::putUnsigned(p, interval);
    *p++ = '\n';
    return p;
}
