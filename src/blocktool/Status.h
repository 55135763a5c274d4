// Exit statuses of blocktool.
#pragma once

inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_FAILED = 1;    // input not opened or read, output not written
inline constexpr int STATUS_USAGE = 2;     // the command line is wrong
inline constexpr int STATUS_PROBLEMS = 3;  // info --check found the recording not whole
