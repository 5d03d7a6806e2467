/*
 * Checks port text digit by digit; the five-character limit keeps the value at 99999 or less
 * before the range test.
 */
#include "util/port.hpp"

namespace gorv::util {

bool isPort(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    return false;
  }
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

}  // namespace gorv::util
