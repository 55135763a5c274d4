// Name order for ports: the digits at the end of a name compare as a number.
#pragma once

#include <string>

namespace comm {

bool portNameBefore(const std::string& a, const std::string& b);

}  // namespace comm
