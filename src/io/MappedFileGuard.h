// A mapped file cut short under its reader faults where a read would come up short (SIGBUS on
// POSIX systems), which would end the process. One handler serves the two ways the project
// takes such a fault: a scan that ends as a failed read, and a long-lived mapping whose lost
// pages read as zeros until its owner's size check reports the shrink. Where the system maps no
// files (Windows here), there is nothing to guard and each call does what it does unguarded.
#pragma once

#include <cstddef>

namespace io {

// Runs `read(context)`, which touches a mapping, and ends it at once, with false, if the file was
// cut short under it. `read` must hold nothing that needs undoing: it does not unwind.
bool readMapped(void (*read)(void* context), void* context);

// The same for any callable, without a copy of it.
template <class Read>
bool readMapped(Read& read) {
    return readMapped([](void* context) { (*static_cast<Read*>(context))(); }, &read);
}

// Installs the handler now (again at each guardMapping, should another have replaced it): a
// fault outside the guarded reads and mappings goes to the handler that was there before.
void installMappingGuard();

// Registers [begin, begin + length) as a mapping whose pages past a shrink read as zeros (false
// when the table of them is full), and removes it before it is unmapped.
bool guardMapping(const void* begin, std::size_t length);
void releaseMapping(const void* begin, std::size_t length);

}  // namespace io
