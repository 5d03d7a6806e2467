#pragma once

#include <string>

#include "util/result.hpp"

namespace gorv::exec {

// The user's home directory; an error when it is unknown.
Result<std::string> HomeDir();
// The current working directory; an error when it cannot be read.
Result<std::string> Pwd();
// The path with "/" separators, as git expects.
std::string UnixPath(const std::string& path);

}  // namespace gorv::exec
