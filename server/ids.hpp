// Identifiers and secrets the stand-in hands out.
#pragma once

#include <string>

namespace gorv::standin {

std::string newUuid();             // random version 4 UUID
std::string newSecret(int bytes);  // random hexadecimal text, 2 * bytes characters

}  // namespace gorv::standin
