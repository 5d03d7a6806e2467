// Sequences the form tests type and expect: the arrow keys as a terminal sends
// them, and the question mark, message and focus mark as the prompts draw them
// (colours on).
#pragma once

#include <string>

namespace gorv::forms {

inline const std::string kUp = "\x1b[A";
inline const std::string kDown = "\x1b[B";
inline const std::string FOCUS = "\x1b[0;1;38;5;37m>\x1b[0m";
inline const std::string Q = "\x1b[0;1;38;5;37m?\x1b[0m";

inline std::string msg(const std::string& text) {
  return "\x1b[1;99m" + text + "\x1b[0m";
}

}  // namespace gorv::forms
