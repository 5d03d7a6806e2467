#include "util/secrets.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "util/ansi.hpp"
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

// What a text becomes inside a single-quoted shell word.
std::string quotedBody(std::string_view text) {
  std::string quoted = shellQuote(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) {
      out += kAlphabet[(v >> shift) & 63];
    }
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) {
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    }
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The characters of the base64 of a longer text that depend on the secret
// alone, for the secret starting at each of the three offsets of a group.
std::vector<std::string> base64Cores(std::string_view secret) {
  std::vector<std::string> cores;
  for (size_t offset = 0; offset < 3; ++offset) {
    std::string padded(offset, '\0');
    padded.append(secret);
    size_t whole = padded.size() / 3 * 4;  // characters of complete groups
    size_t partial = padded.size() % 3;    // then 1 or 2 bytes: 1 or 2 characters fixed
    std::string encoded = base64(padded);
    size_t end = whole + (partial == 0 ? 0 : partial);
    size_t begin = offset == 0 ? 0 : offset + 1;
    if (end > begin + 3) {
      cores.push_back(encoded.substr(begin, end - begin));
    }
  }
  return cores;
}

// The forms in which a program may print a secret: JSON-escaped (also with
// "\/"), percent-encoded (upper- and lower-case digits, "+" for a space) and
// base64 (whole, and inside a longer encoded text).
std::vector<std::string> encodedForms(const std::string& secret) {
  std::vector<std::string> forms;
  std::string json = Json(secret).dump(-1, ' ', false, Json::error_handler_t::replace);
  json = json.substr(1, json.size() - 2);
  forms.push_back(json);
  std::string slashes = json;
  replaceAll(slashes, "/", "\\/");
  forms.push_back(slashes);
  for (bool lower : {false, true}) {
    for (bool plus : {false, true}) {
      forms.push_back(percentEncoded(secret, lower ? HexCase::Lower : HexCase::Upper, plus));
    }
  }
  forms.push_back(base64(secret));
  for (auto& core : base64Cores(secret)) {
    forms.push_back(std::move(core));
  }
  std::erase(forms, secret);
  return forms;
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
  std::vector<std::string> forms;
  for (const auto& secret : secrets) {
    if (secret.empty()) {
      continue;
    }
    forms.push_back(secret);
    // Without a quote inside, a quoted form holds the secret whole.
    if (secret.find('\'') != std::string::npos) {
      std::string once = quotedBody(secret);
      forms.push_back(quotedBody(once));
      forms.push_back(std::move(once));
    }
    for (auto& form : encodedForms(secret)) {
      forms.push_back(std::move(form));
    }
    // Text masked line by line holds a secret with a line break in pieces.
    if (secret.find('\n') != std::string::npos) {
      for (auto line : split(secret, '\n')) {
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        if (!line.empty()) {
          forms.push_back(std::move(line));
        }
      }
    }
  }
  std::stable_sort(forms.begin(), forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string masked(text);
  for (const auto& form : forms) {
    replaceAll(masked, form, mask);
  }
  return masked;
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
