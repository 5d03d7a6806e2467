#include "util/ansi.hpp"

#include <re2/re2.h>

namespace gorv::util {

std::string removeAnsi(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos &&
      text.find("\xc2\x9b") == std::string_view::npos) {
    return std::string(text);
  }
  static const RE2 pattern(
      "[\\x1b\\x{9b}][\\[\\]()#;?]*(?:(?:(?:[a-zA-Z\\d]*(?:;[a-zA-Z\\d]*)*)?\\x07)|"
      "(?:(?:\\d{1,4}(?:;\\d{0,4})*)?[\\dA-PRZcf-ntqry=><~]))");
  std::string out(text);
  RE2::GlobalReplace(&out, pattern, "");
  return out;
}

}  // namespace gorv::util
