// Keys decoded from the raw bytes of a terminal.
#pragma once

#include <string>

#include "forms/terminal.hpp"
#include "util/result.hpp"

namespace gorv::forms {

enum class KeyKind {
  Char,  // a printable character, in `text` (UTF-8)
  Enter,
  Backspace,
  Delete,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  ClearLine,  // Ctrl-U
  Interrupt,  // Ctrl-C
  Other,      // anything the prompts ignore
};

struct Key {
  KeyKind kind = KeyKind::Other;
  std::string text;
};

// Reads one key, waiting for it. A lone escape is told from the start of an
// escape sequence by a short pause.
Result<Key> readKey(Terminal& terminal);

}  // namespace gorv::forms
