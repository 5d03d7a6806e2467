// Credentials inside URLs in any surrounding text: the password of
// "scheme://user:password@host" and the token of "https://token@host" never
// survive masking, and masking what is already masked changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "util/secrets.hpp"

namespace {

using namespace gorv;
using fuzz::require;

// Splits the input at the first NUL bytes: text before, user, secret, text after.
std::vector<std::string_view> fields(std::string_view input, size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    size_t nul = input.find('\0');
    if (nul == std::string_view::npos) {
      break;
    }
    out.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  out.push_back(input);
  return out;
}

bool plainToken(std::string_view text) {
  return text.size() >= 6 && fuzz::alnumText(text);
}

bool plainUser(std::string_view text) {
  return fuzz::alnumText(text, ".-_");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string once = util::maskUrlCredentials(input);
  require(util::maskUrlCredentials(once) == once, "masking is idempotent");

  auto parts = fields(input, 4);
  if (parts.size() != 4 || !plainUser(parts[1]) || !plainToken(parts[2])) {
    return 0;
  }
  std::string_view before = parts[0], user = parts[1], secret = parts[2], after = parts[3];
  // Text runs into the URL only through a separator, as in log lines.
  std::string head = std::string(before) + " ";
  std::string tail = "/acme/app.git " + std::string(after);
  // A secret that the case's own text holds (a password "example" and the
  // host gv.example.com) is found there, masked or not.
  std::string fixed = head + "ssh://" + std::string(user) + ":@gv.example.com" + tail + "https://";
  if (fixed.find(secret) != std::string::npos) {
    return 0;
  }
  std::string withPassword =
      head + "ssh://" + std::string(user) + ":" + std::string(secret) + "@gv.example.com" + tail;
  require(util::maskUrlCredentials(withPassword).find(secret) == std::string::npos,
          "a password inside a URL is masked");
  std::string withToken = head + "https://" + std::string(secret) + "@gv.example.com" + tail;
  require(util::maskUrlCredentials(withToken).find(secret) == std::string::npos,
          "a token inside an https URL is masked");
  return 0;
}
