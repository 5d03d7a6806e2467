/*
 * Strips or replaces the parts of a text that a terminal would obey. One way is a regular
 * expression that deletes whole escape sequences; the other is a byte scanner that copies what may
 * stay and puts a substitute for the rest. The scanner rests on two length helpers that return 0
 * for "not one of these", which makes the caller fall through to its next case. No state is kept
 * between calls.
 */
#include "util/ansi.hpp"

#include <re2/re2.h>

namespace gorv::util {

std::string removeAnsi(std::string_view text) {
  // A match can begin only with ESC or with U+009B, which is c2 9b in UTF-8, so a text with
  // neither skips the regular expression.
  if (text.find('\x1b') == std::string_view::npos &&
      text.find("\xc2\x9b") == std::string_view::npos) {
    return std::string(text);
  }
  // The first alternative takes a string ended by BEL, such as a window title; the second takes
  // numeric parameters and one final character, as in ESC[31m.
  static const RE2 pattern(
      "[\\x1b\\x{9b}][\\[\\]()#;?]*(?:(?:(?:[a-zA-Z\\d]*(?:;[a-zA-Z\\d]*)*)?\\x07)|"
      "(?:(?:\\d{1,4}(?:;\\d{0,4})*)?[\\dA-PRZcf-ntqry=><~]))");
  std::string out(text);
  RE2::GlobalReplace(&out, pattern, "");
  return out;
}

}  // namespace gorv::util

namespace gorv::util {

namespace {

// Length of the colour sequence at the start of `text` (ESC [ params m), or 0.
size_t colourSequenceLength(std::string_view text) {
  if (text.size() < 3 || text[0] != '\x1b' || text[1] != '[') {
    return 0;
  }
  // The search stops after 64 bytes, so a longer run of digits counts as no colour sequence.
  // ESC[1;31m ends at index 6 and gives 7.
  for (size_t i = 2; i < text.size() && i < 64; ++i) {
    char c = text[i];
    if (c == 'm') {
      return i + 1;
    }
    if (!((c >= '0' && c <= '9') || c == ';')) {
      return 0;
    }
  }
  return 0;
}

// Length of the valid UTF-8 character at the start of `text`, or 0.
size_t utf8CharacterLength(std::string_view text) {
  // The text must not be empty, as byte 0 is read at once. The cast keeps bytes from 0x80 up from
  // turning negative where char is signed.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length = 0;
  unsigned int min = 0;
  unsigned int code = 0;
  if (lead < 0x80) {
    return 1;
  }
  if ((lead & 0xe0) == 0xc0) {
    length = 2;
    min = 0x80;
    code = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    min = 0x800;
    code = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    min = 0x10000;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
    code = (code << 6) | (byte(i) & 0x3f);
  }
  bool surrogate = code >= 0xd800 && code <= 0xdfff;
  // Below `min` the character was written with more bytes than it needs, as c0 80 for 0; UTF-8
  // forbids that, as it does surrogates.
  if (code < min || code > 0x10ffff || surrogate) {
    return 0;
  }
  return length;
}

}  // namespace

std::string printable(std::string_view text, Printable keep) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if ((c == '\n' && keep.lineEnds) || (c == '\t' && keep.tabs)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c == 0x1b && keep.colours) {
      // Any other escape falls through to the control case: ESC[2J loses its ESC to the substitute
      // and "[2J" stays as plain text.
      if (size_t length = colourSequenceLength(text.substr(i)); length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    // A C1 control, encoded as two bytes, is replaced as one character.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += keep.c1Control;
      i += 2;
      continue;
    }
    if (c >= 0x80) {
      if (size_t length = utf8CharacterLength(text.substr(i)); length > 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
      // One byte is passed over, not the length its lead byte announced, so e2 82 followed by "A"
      // gives two substitutes and then "A".
      out += keep.invalid;
    } else {
      out += keep.control;
    }
    ++i;
  }
  return out;
}

std::string removeColours(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (size_t length = colourSequenceLength(text.substr(i)); length > 0) {
      i += length;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string printableOn(std::string_view text, Printable keep, bool colours) {
  keep.colours = colours;
  // The colours go first because `printable` would replace just the ESC and leave "[31m" to be
  // read.
  return colours ? printable(text, keep) : printable(removeColours(text), keep);
}

}  // namespace gorv::util
