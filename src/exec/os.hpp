#pragma once

#include <string>

namespace gorv::os {

// The user's home directory; ends the process with status 1 when unknown.
std::string HomeDir();
// The current working directory; ends the process with status 1 when unknown.
std::string Pwd();
// The path with "/" separators, as git expects.
std::string UnixPath(const std::string& path);

}  // namespace gorv::os
