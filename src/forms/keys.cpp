/*
 * Turns a terminal's byte stream into single keys. readKey() waits for a first byte and decides by
 * it: control bytes map straight to keys, ESC may open a sequence that readSequence() consumes,
 * and a UTF-8 lead byte draws in the bytes that complete its character. A byte that belongs to the
 * next key is handed back to the terminal, so the following call reads it first.
 */
#include "forms/keys.hpp"

namespace gorv::forms {

namespace {

// The bytes of one key arrive in a burst, while nothing follows an Escape pressed alone.
constexpr int kEscapePauseMs = 50;

Key key(KeyKind kind) {
  return Key{kind, ""};
}

// CSI and SS3 sequences: ESC [ params final, ESC O final.
Result<Key> readSequence(Terminal& terminal, int introducer) {
  std::string params;
  for (;;) {
    auto byte = terminal.nextByte(kEscapePauseMs);
    if (!byte) {
      return tl::unexpected(byte.error());
    }
    // Negative means that nothing came within the pause: the sequence was cut short.
    if (*byte < 0) {
      return key(KeyKind::Other);
    }
    int c = *byte;
    if (c < 0x20 || c > 0x7e) {
      // Not part of a sequence: it starts the next key.
      terminal.handBack(c);
      return key(KeyKind::Other);
    }
    // This range ends a sequence, lower bytes are parameters. ESC [ 5 ~ leaves "5" in params and
    // gives PageUp; ESC [ 1 ; 5 A gives Up, as letters ignore their parameters.
    if (c >= 0x40 && c <= 0x7e) {
      switch (c) {
        case 'A':
          return key(KeyKind::Up);
        case 'B':
          return key(KeyKind::Down);
        case 'C':
          return key(KeyKind::Right);
        case 'D':
          return key(KeyKind::Left);
        case 'H':
          return key(KeyKind::Home);
        case 'F':
          return key(KeyKind::End);
        case '~':
          if (introducer == '[') {
            // Terminals differ in the numbers they send for Home and End, so both pairs count.
            if (params == "1" || params == "7") {
              return key(KeyKind::Home);
            }
            if (params == "4" || params == "8") {
              return key(KeyKind::End);
            }
            if (params == "3") {
              return key(KeyKind::Delete);
            }
            if (params == "5") {
              return key(KeyKind::PageUp);
            }
            if (params == "6") {
              return key(KeyKind::PageDown);
            }
          }
          return key(KeyKind::Other);
        default:
          return key(KeyKind::Other);
      }
    }
    // After 17 parameter bytes the next one gives up, so params cannot grow without end.
    if (params.size() > 16) {
      return key(KeyKind::Other);
    }
    params += static_cast<char>(c);
  }
}

// The length of a character by its lead byte: 0xc3 gives 2, 0xe2 gives 3, 0xf0 gives 4. Zero marks
// a byte that cannot lead, such as a stray continuation byte.
size_t utf8Length(int lead) {
  if ((lead & 0xe0) == 0xc0) {
    return 2;
  }
  if ((lead & 0xf0) == 0xe0) {
    return 3;
  }
  if ((lead & 0xf8) == 0xf0) {
    return 4;
  }
  return 0;
}

}  // namespace

Result<Key> readKey(Terminal& terminal) {
  auto first = terminal.nextByte(-1);
  if (!first) {
    return tl::unexpected(first.error());
  }
  int c = *first;
  switch (c) {
    case 0x03:
      return key(KeyKind::Interrupt);
    case '\r':
    case '\n':
      return key(KeyKind::Enter);
    // Terminals send one or the other for the backspace key.
    case 0x7f:
    case 0x08:
      return key(KeyKind::Backspace);
    case 0x15:
      return key(KeyKind::ClearLine);
    // Ctrl-A and Ctrl-E, and Ctrl-N and Ctrl-P below, act as in a shell's line editor.
    case 0x01:
      return key(KeyKind::Home);
    case 0x05:
      return key(KeyKind::End);
    case 0x0e:
      return key(KeyKind::Down);
    case 0x10:
      return key(KeyKind::Up);
    default:
      break;
  }
  if (c == 0x1b) {
    auto next = terminal.nextByte(kEscapePauseMs);
    if (!next) {
      return tl::unexpected(next.error());
    }
    if (*next == '[' || *next == 'O') {
      return readSequence(terminal, *next);
    }
    // A lone escape; what followed it is the next key.
    if (*next >= 0) {
      terminal.handBack(*next);
    }
    return key(KeyKind::Other);
  }
  // Other control bytes, Tab among them, must not get into the typed text.
  if (c < 0x20) {
    return key(KeyKind::Other);
  }
  if (c < 0x80) {
    return Key{KeyKind::Char, std::string(1, static_cast<char>(c))};
  }
  size_t length = utf8Length(c);
  if (length == 0) {
    return key(KeyKind::Other);
  }
  std::string text(1, static_cast<char>(c));
  while (text.size() < length) {
    auto more = terminal.nextByte(kEscapePauseMs);
    if (!more) {
      return tl::unexpected(more.error());
    }
    if (*more < 0) {
      return key(KeyKind::Other);
    }
    // The broken character is dropped, but not the byte that broke it: 0xc3 and then "a" give
    // Other, then "a".
    if ((*more & 0xc0) != 0x80) {
      terminal.handBack(*more);
      return key(KeyKind::Other);
    }
    text += static_cast<char>(*more);
  }
  // C1 control characters (U+0080 to U+009F) are not text; some terminals obey them.
  if (static_cast<unsigned char>(text[0]) == 0xc2 && static_cast<unsigned char>(text[1]) < 0xa0) {
    // 0xc2 0x9b ends here, while 0xc2 0xa0 is passed on as text.
    return key(KeyKind::Other);
  }
  return Key{KeyKind::Char, text};
}

}  // namespace gorv::forms
