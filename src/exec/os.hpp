#pragma once

#include <string>

#include "util/result.hpp"

namespace gorv::exec {

// The user's home directory; an error when it is unknown.
Result<std::string> HomeDir();
// The current working directory; an error when it cannot be read.
Result<std::string> Pwd();
// Whether `program` can be started: a name with a slash as it is, any other
// found in a folder of PATH.
bool programFound(const std::string& program);
// The path with "/" separators, as git expects.
std::string UnixPath(const std::string& path);

}  // namespace gorv::exec
