// The public headers bring no platform macro into a user's file, on Windows as elsewhere.
#include <gtest/gtest.h>

#include "JustTheHeaders.h"

TEST(SerialPortHeader, BringsNoPlatformMacro) {
    EXPECT_EQ(platformMacrosSeen(), std::vector<std::string>{});
}
