/*
 * Decodes base64 by collecting six bits per character and giving out a byte whenever eight are
 * there.
 */
#include "util/base64.hpp"

#include <cstdint>

namespace gorv::util {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+' || c == '-') {
    return 62;
  }
  if (c == '/' || c == '_') {
    return 63;
  }
  return -1;
}

std::string base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = base64Value(c);
    if (value < 0) {
      break;
    }
    // Bits already given out drift off the top of the unsigned buffer. "TQ==" brings in 12 bits:
    // the upper eight are "M", and the last four are dropped when "=" ends the loop.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace gorv::util
