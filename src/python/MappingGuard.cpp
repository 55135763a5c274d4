#include "MappingGuard.h"

#include "MappedFileGuard.h"

// The module's names for io's guard, which BlockFile's scans share: one SIGBUS handler for both.
void installMappingGuard() {
    io::installMappingGuard();
}

bool guardMapping(void* begin, std::size_t length) {
    return io::guardMapping(begin, length);
}

void releaseMapping(void* begin, std::size_t length) {
    io::releaseMapping(begin, length);
}
