#pragma once

#include <string>
#include <string_view>

namespace gorv::util {

// Removes terminal escape sequences: colour and cursor commands and
// operating-system commands ended by BEL.
std::string removeAnsi(std::string_view text);

}  // namespace gorv::util
