// TCP ports as typed or stored.
#pragma once

#include <string_view>

namespace gorv::util {

// Whether the text is a TCP port: decimal digits only, from 1 to 65535.
bool isPort(std::string_view text);

}  // namespace gorv::util
