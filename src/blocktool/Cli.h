// The blocktool command line: parses the arguments and runs the chosen subcommand.
#pragma once

// Returns the exit status: 0 done, 1 failed, 2 usage, 3 a recording that is not whole.
int runBlocktool(int argc, const char* const* argv);
