#pragma once

#include <string>
#include <string_view>

namespace gorv::util {

// Removes terminal escape sequences: colour and cursor commands and
// operating-system commands ended by BEL.
std::string removeAnsi(std::string_view text);
// Removes the colour sequences (ESC [ digits and semicolons m) and keeps every
// other byte, cursor commands included: what streams without colours show.
std::string removeColours(std::string_view text);

inline constexpr std::string_view kReplacementCharacter = "\xef\xbf\xbd";  // U+FFFD

// What may stay of a text on its way to a terminal or a log, and what takes
// the place of the rest.
struct Printable {
  bool lineEnds = false;  // "\n"
  bool tabs = false;      // "\t"
  bool colours = false;   // colour sequences: ESC [ digits and semicolons m
  std::string_view control = kReplacementCharacter;    // a C0 control or DEL
  std::string_view c1Control = kReplacementCharacter;  // a C1 control
  std::string_view invalid = kReplacementCharacter;    // a byte that is not valid UTF-8
};

// Replaces every control character (C0, DEL, C1) and every byte that is not
// valid UTF-8 (by U+FFFD unless `keep` names another text), except what
// `keep` allows. Text from a server, a
// manifest or a command's output passes through this before it is shown, so
// it can never retitle, clear or otherwise command the user's terminal.
std::string printable(std::string_view text, Printable keep = {});

// `printable` for a stream that does or does not show colours: with colours,
// colour sequences stay; without, they are removed (the program's own styles
// are always in the text) and the rest is made printable as above.
std::string printableOn(std::string_view text, Printable keep, bool colours);

}  // namespace gorv::util
