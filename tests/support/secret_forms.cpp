/*
 * Spells one secret the ways programs print it. The encoders take text and return a new string,
 * with no shared state; printedForms runs the secret through them and sets each result in a line
 * of typical output.
 */
#include "support/secret_forms.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace gorv::test {

// Reads three bytes as one 24-bit number and writes it as four 6-bit indexes. A last group of n
// bytes is filled up with zero bits and gives n + 1 characters: "M" (0x4D) becomes "TQ", then "=="
// when pad is set.
std::string base64(std::string_view bytes, bool url, bool pad) {
  const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    size_t n = std::min<size_t>(3, bytes.size() - i);
    unsigned v = 0;
    for (size_t k = 0; k < 3; ++k) {
      // Without the cast a byte above 0x7F could be negative, and its sign bits would spill over
      // the bytes already in v.
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    }
    for (size_t k = 0; k < 4; ++k) {
      if (k <= n) {
        out += alphabet[(v >> (18 - 6 * k)) & 63];
      } else if (pad) {
        out += '=';
      }
    }
  }
  return out;
}

std::string percentEncoded(std::string_view text, std::string_view plain) {
  std::string out;
  for (char c : text) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || plain.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

std::string jsonEscaped(std::string_view text, bool goStyle) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0xC2 && c <= 0xDF && i + 1 < text.size()) {  // two-byte characters
      out += fmt::format("\\u{:04x}", ((c & 0x1F) << 6) | (text[++i] & 0x3F));
    } else if (goStyle && (c == '&' || c == '<' || c == '>')) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string shlexQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
  }
  return out + "'";
}

// width must be above zero, or i never advances.
std::string wrapped(std::string_view text, size_t width) {
  std::string out;
  for (size_t i = 0; i < text.size(); i += width) {
    if (i != 0) {
      out += '\n';
    }
    out.append(text.substr(i, width));
  }
  return out;
}

std::vector<PrintedForm> printedForms(const std::string& secret) {
  std::string formEncoded = percentEncoded(secret, " ");
  // A plus sign in the secret is already %2B here, so a + written now stands for a space.
  std::replace(formEncoded.begin(), formEncoded.end(), ' ', '+');
  // 55 bytes before it: the secret starts on the first line of 76 characters
  // and ends on the second.
  std::string file = std::string(55, 'w') + secret + "\n";
  // 76 base64 characters carry 57 bytes, so after the 55 filler bytes two bytes of the secret
  // still fit on the first line.
  return {
      {"json.dumps", "{\"password\": \"" + jsonEscaped(secret, false) + "\"}"},
      {"Go encoding/json", "{\"password\":\"" + jsonEscaped(secret, true) + "\"}"},
      {"urllib.parse.quote", "GET /login?p=" + percentEncoded(secret, "_.-~/") + "&n=1"},
      {"encodeURIComponent", "p=" + percentEncoded(secret, "-_.!~*'()")},
      {"form encoding", "p=" + formEncoded},
      {"shlex.quote", "export P=" + shlexQuoted(secret)},
      {"base64", "Authorization: Basic " + base64("admin:" + secret)},
      {"base64url", "token=" + base64(secret, true, false) + ".sig"},
      {"base64 wrapped at 76", wrapped(base64(file), 76)},
  };
}

}  // namespace gorv::test
