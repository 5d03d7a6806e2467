#pragma once

#include <string>
#include <string_view>

namespace gorv::util {

// Removes terminal escape sequences: colour and cursor commands and
// operating-system commands ended by BEL.
std::string removeAnsi(std::string_view text);

// What may stay of a text on its way to a terminal or a log.
struct Printable {
  bool lineEnds = false;  // "\n"
  bool tabs = false;      // "\t"
  bool colours = false;   // colour sequences: ESC [ digits and semicolons m
};

// Replaces every control character (C0, DEL, C1) and every byte that is not
// valid UTF-8 by U+FFFD, except what `keep` allows. Text from a server, a
// manifest or a command's output passes through this before it is shown, so
// it can never retitle, clear or otherwise command the user's terminal.
std::string printable(std::string_view text, Printable keep = {});

}  // namespace gorv::util
