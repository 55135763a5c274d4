// The dump program: prints every complete block of a recording as text.
#pragma once

#include <cstdio>

inline constexpr char BLOCK_FILE_NAME[] = "analog08.bin";

// Exit statuses of runDump.
inline constexpr int DUMP_OK = 0;
inline constexpr int DUMP_FAILED = 1;  // input not opened or not read, or output not written

// Prints the banner and every complete block of `path` to `out`. A failure to open or read the
// file is reported on `out` as the dump's own message; a failure to write `out` ends the run at
// once with one line on standard error. Returns DUMP_OK or DUMP_FAILED.
int runDump(std::FILE* out, const char* path);

// The program's own flow: analog08.bin in the working directory, to standard output.
inline int runDump() {
    return runDump(stdout, BLOCK_FILE_NAME);
}
