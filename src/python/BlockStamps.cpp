/*
 * Finds the median interval between the stamps of neighbouring blocks, in block order, without
 * sorting all of them. Fewer than two blocks give 0.
 */
#include "BlockStamps.h"

#include <algorithm>
#include <cstddef>
#include <vector>

std::int64_t medianInterval(const RecordingBytes& bytes) {
    const std::uint64_t n = bytes.blocks();
    if (n < 2) {
        return 0;
    }
    // Four bytes an interval where they all fit, as the recording's analysis keeps them.
    const auto k = static_cast<std::ptrdiff_t>((n - 2) / 2);
    std::vector<std::int32_t> narrow(static_cast<std::size_t>(n - 1));
    std::int64_t before = stampAt(bytes.block(0).data());
    for (std::uint64_t b = 1; b < n; ++b) {
        const std::int64_t stamp = stampAt(bytes.block(b).data());
        const std::int64_t interval = stamp - before;
        // Stamps may run backwards, so both bounds count. One interval that doesn't fit restarts
        // the work in 64 bits, from the first block.
        if (interval < INT32_MIN || interval > INT32_MAX) {
            narrow = {};
            std::vector<std::int64_t> wide(static_cast<std::size_t>(n - 1));
            for (std::uint64_t i = 1; i < n; ++i) {
                wide[static_cast<std::size_t>(i - 1)] =
                    stampAt(bytes.block(i).data()) - stampAt(bytes.block(i - 1).data());
            }
            std::nth_element(wide.begin(), wide.begin() + k, wide.end());
            return wide[static_cast<std::size_t>(k)];
        }
        narrow[static_cast<std::size_t>(b - 1)] = static_cast<std::int32_t>(interval);
        before = stamp;
    }
    // Only element k has to land in its sorted place. Five blocks with intervals 10, 40, 20, 30
    // give k = 1 and so 20, the lower middle one.
    std::nth_element(narrow.begin(), narrow.begin() + k, narrow.end());
    return narrow[static_cast<std::size_t>(k)];
}
