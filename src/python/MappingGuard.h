// Keeps a mapped file that shrinks from killing the process: a read past the file's new end
// (SIGBUS) finds zero-filled pages instead, and the owner's size check reports the shrink. The
// module's names for src/io's guard (MappedFileGuard.h), whose one handler serves the scans too.
#pragma once

#include <cstddef>

// Installs the SIGBUS handler (again at each guardMapping, should another have replaced it); a
// SIGBUS outside the guarded mappings goes to the handler that was there before.
void installMappingGuard();

// Registers [begin, begin + length) as guarded (false when the table is full), and removes it
// before it is unmapped.
bool guardMapping(void* begin, std::size_t length);
void releaseMapping(void* begin, std::size_t length);
