/*
 * Compares two port names by stem, then trailing number, then whole text, so ttyUSB2 sorts before
 * ttyUSB10.
 */
#include "SerialPortListOrder.h"

#include <cstddef>
#include <utility>

namespace comm {
namespace {

// Splits "ttyUSB10" into "ttyUSB" and 10; a name without trailing digits has no number.
std::pair<std::string, unsigned long long> split(const std::string& name) {
    std::size_t cut = name.size();
    while (cut > 0 && name[cut - 1] >= '0' && name[cut - 1] <= '9') {
        --cut;
    }
    unsigned long long number = 0;
    // Stopping at ten significant digits keeps the number from overflowing; any further digits are
    // ignored here.
    for (std::size_t i = cut; i < name.size() && number < 1000000000ULL; ++i) {
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return {name.substr(0, cut), number};
}

}  // namespace

bool portNameBefore(const std::string& a, const std::string& b) {
    const auto [stemA, numberA] = split(a);
    const auto [stemB, numberB] = split(b);
    if (stemA != stemB) {
        return stemA < stemB;
    }
    if (numberA != numberB) {
        return numberA < numberB;
    }
    // Reached by ttyS01 and ttyS1, both number 1; comparing the text leaves only identical names
    // equal.
    return a < b;
}

}  // namespace comm
