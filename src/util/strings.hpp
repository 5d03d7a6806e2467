// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gorv::util {

std::string trim(std::string_view text);
std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
bool contains(const std::vector<std::string>& list, std::string_view item);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
std::string toLower(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
void replaceAll(std::string& text, std::string_view from, std::string_view to);
// The text without any white space: ASCII blanks and the Unicode space
// characters (no-break, ideographic, line and paragraph separators ...),
// wherever they stand. Bytes that are not UTF-8 are kept.
std::string removeWhiteSpace(std::string_view text);
// The text as one single-quoted word of a POSIX shell: the shell takes it
// literally, whatever it holds.
std::string shellQuote(std::string_view text);
// The value of a hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF), as every stored JSON text must be.
bool isValidUtf8(std::string_view text);
// Whether the text holds a control character: a C0 control (NUL, line
// breaks, tab, escape ...), DEL, or a C1 control encoded as UTF-8.
bool hasControlCharacter(std::string_view text);
// The columns a terminal gives the text: two for East Asian wide and
// full-width characters (CJK, Hangul, most emoji), none for combining marks,
// one for every other character. Bytes that are not UTF-8 count one each.
std::size_t displayWidth(std::string_view text);
// The longest start of the text that fits in `columns`, cut at a character
// boundary.
std::string fitDisplayWidth(std::string_view text, std::size_t columns);
// Percent-encoding: every byte but the unreserved characters (letters,
// digits, "-", ".", "_", "~") as "%XX"; with `plusForSpace` a space as "+".
enum class HexCase { Upper, Lower };
std::string percentEncoded(std::string_view text, HexCase hexCase, bool plusForSpace);

}  // namespace gorv::util
