#include "MappedFileGuard.h"

// No file is mapped here (MappedView::map is false): nothing can be cut short under a reader.
namespace io {

bool readMapped(void (*read)(void* context), void* context) {
    read(context);
    return true;
}

void installMappingGuard() {}

bool guardMapping(const void*, std::size_t) {
    return true;
}

void releaseMapping(const void*, std::size_t) {}

}  // namespace io
