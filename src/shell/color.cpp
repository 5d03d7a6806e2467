/*
 * Wraps text in SGR sequences: each named style passes its fixed prefix to style, which appends
 * the text and a full reset. The reset also ends an outer style, so text that follows a styled
 * part inside another style appears plain.
 */
#include "shell/color.hpp"

#include <cstdlib>
#include <cstring>

namespace gorv::color {

namespace {

std::string style(std::string_view prefix, std::string_view text) {
  // Empty text stays empty, so no bare sequences are written for it.
  if (text.empty()) {
    return std::string(text);
  }
  std::string out;
  // The 4 is the length of the reset sequence: the escape byte, "[", "0" and "m".
  out.reserve(prefix.size() + text.size() + 4);
  out += prefix;
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace

bool enabledByEnvironment() {
  const char* value = std::getenv("GORV_CLI_NO_COLORS");
  // The common convention (no-color.org): any non-empty NO_COLOR.
  const char* common = std::getenv("NO_COLOR");
  // The first variable must be exactly "1", so "0" or "true" there leaves colours on.
  bool off = (value != nullptr && std::strcmp(value, "1") == 0) ||
             (common != nullptr && common[0] != '\0');
  return !off;
}

std::string H(std::string_view text) {
  return style("\x1b[0;38;5;37m", text);
}
std::string HB(std::string_view text) {
  return style("\x1b[0;1;38;5;37m", text);
}
std::string R(std::string_view text) {
  return style("\x1b[0;38;5;160m", text);
}
std::string RB(std::string_view text) {
  return style("\x1b[0;1;38;5;160m", text);
}
std::string G(std::string_view text) {
  return style("\x1b[0;38;5;34m", text);
}
std::string GB(std::string_view text) {
  return style("\x1b[0;1;38;5;34m", text);
}
std::string O(std::string_view text) {
  return style("\x1b[0;38;5;208m", text);
}
std::string OB(std::string_view text) {
  return style("\x1b[0;1;38;5;208m", text);
}
std::string B(std::string_view text) {
  return style("\x1b[0;1;39m", text);
}

std::string sgr(std::string_view codes, std::string_view text) {
  std::string prefix = "\x1b[";
  prefix += codes;
  prefix += 'm';
  return style(prefix, text);
}

}  // namespace gorv::color
