#include "util/secrets.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "util/ansi.hpp"
#include "util/secret_masker.hpp"
#include "util/strings.hpp"

namespace gorv::util {

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool endsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == '\x1b';
}

}  // namespace

std::string maskUrlCredentials(std::string_view text) {
  if (text.find("://") == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    size_t schemeStart = sep;
    while (schemeStart > pos && isSchemeChar(text[schemeStart - 1])) {
      --schemeStart;
    }
    std::string scheme = toLower(text.substr(schemeStart, sep - schemeStart));
    size_t authStart = sep + 3;
    size_t authEnd = authStart;
    while (authEnd < text.size() && !endsAuthority(text[authEnd])) {
      ++authEnd;
    }
    std::string_view authority = text.substr(authStart, authEnd - authStart);
    size_t at = authority.rfind('@');
    out.append(text.substr(pos, authStart - pos));
    if (at == std::string_view::npos || at == 0) {
      out.append(authority);
    } else {
      std::string_view userinfo = authority.substr(0, at);
      size_t colon = userinfo.find(':');
      // The scan back may take in the end of a colour sequence ("...37mhttp").
      bool web = endsWith(scheme, "http") || endsWith(scheme, "https");
      if (colon != std::string_view::npos) {
        out.append(userinfo.substr(0, colon));
        out += ':';
        out.append(kSecretMask);
      } else if (web) {
        out.append(kSecretMask);
      } else {
        out.append(userinfo);
      }
      out.append(authority.substr(at));
    }
    pos = authEnd;
  }
}

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets,
                        std::string_view mask) {
  if (secrets.empty()) {
    return std::string(text);
  }
  return secretMaskerFor(secrets)->mask(text, mask);
}

std::string failureReasonLine(std::string_view text, const std::vector<std::string>& secrets) {
  std::string masked = maskUrlCredentials(maskSecrets(text, secrets));
  // A bare "key" after "." or "/" ends a file name ("id.key: No such file"),
  // not a member.
  static const RE2 member(
      R"((?i)((?:password|passwd|api[_ -]?key|account[_ -]?key|(?:^|[^./])key|token|secret)["']?\s*[:=]\s*["']?)[^\s"',;]+)");
  RE2::GlobalReplace(&masked, member, "\\1" + std::string(kSecretMask));
  std::vector<std::string> lines;
  for (const auto& line : split(masked, '\n')) {
    std::string trimmed = trim(line);
    if (!trimmed.empty()) {
      lines.push_back(std::move(trimmed));
    }
  }
  // Colour sequences stay: our own messages name things in colour. Nothing
  // else that could command the terminal does.
  return printable(join(lines, "; "), {.colours = true});
}

void maskJsonMembers(Json& document, std::initializer_list<std::string_view> names) {
  if (document.is_object()) {
    for (auto it = document.begin(); it != document.end(); ++it) {
      bool secret = false;
      for (auto name : names) {
        // Decoding matches member names without regard to case; so does masking.
        secret = secret || equalsIgnoreCase(it.key(), name);
      }
      if (secret) {
        it.value() = std::string(kSecretMask);
      } else {
        maskJsonMembers(it.value(), names);
      }
    }
  } else if (document.is_array()) {
    for (auto& item : document) {
      maskJsonMembers(item, names);
    }
  }
}

}  // namespace gorv::util
