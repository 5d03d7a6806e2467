// Sequences the form tests type and expect: the arrow keys as a terminal sends
// them, and the focus mark as the prompts draw it (colours on).
#pragma once

#include <string>

namespace gorv::forms {

inline const std::string kUp = "\x1b[A";
inline const std::string kDown = "\x1b[B";
inline const std::string FOCUS = "\x1b[0;1;38;5;37m>\x1b[0m";

}  // namespace gorv::forms
