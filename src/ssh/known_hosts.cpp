/*
 * The text of a known_hosts file is turned into the list of host-key algorithms to ask a server
 * for. knownHostsName builds the name to look up, recordedKeyTypes collects the key types of the
 * lines whose host field matches it, and hostKeyAlgorithms turns those types into algorithm names.
 * The functions keep no state and read no file themselves.
 */
#include "ssh/known_hosts.hpp"

#include "crypto/crypto.hpp"
#include "util/base64.hpp"
#include "util/strings.hpp"

namespace gorv::ssh {

namespace {

// The entry must begin with "|1|", which the caller has checked: substr would throw on fewer than
// three characters.
bool hashedNameMatches(std::string_view entry, std::string_view name) {
  // |1|base64(salt)|base64(HMAC-SHA1(salt, name))
  auto parts = util::split(entry.substr(3), '|');
  if (parts.size() != 2) {
    return false;
  }
  auto digest = crypto::hmacSha1(util::base64Decode(parts[0]), name);
  return digest && *digest == util::base64Decode(parts[1]);
}

// OpenSSH wildcards: "*" any run of characters, "?" any one character.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      // Remembers where the star's run begins, at first empty. On a later mismatch the run grows
      // by one character and matching resumes after the star. With "a*c" and "abcc" the run grows
      // from nothing to "b" and then "bc", and the last "c" matches.
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  // The text is used up, so only stars, which can match nothing, may remain.
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace

std::string knownHostsName(std::string_view host, std::string_view port) {
  if (port.empty() || port == "22") {
    return std::string(host);
  }
  return fmt::format("[{}]:{}", host, port);
}

bool matchesHostPatterns(std::string_view patterns, std::string_view name) {
  if (util::startsWith(patterns, "|1|")) {
    return hashedNameMatches(patterns, name);
  }
  std::string lowered = util::toLower(name);
  bool matched = false;
  for (const auto& pattern : util::split(patterns, ',')) {
    bool negated = util::startsWith(pattern, "!");
    std::string_view body = negated ? std::string_view(pattern).substr(1) : pattern;
    if (wildcardMatch(util::toLower(body), lowered)) {
      if (negated) {
        return false;  // a negated match excludes the host whatever else matches
      }
      // The loop goes on because a later negated pattern can still exclude the host:
      // "*.example.com,!db.example.com" accepts web.example.com and refuses db.example.com. A list
      // of negated patterns alone matches nothing.
      matched = true;
    }
  }
  return matched;
}

std::vector<std::string> recordedKeyTypes(std::string_view knownHosts, std::string_view name) {
  std::vector<std::string> types;
  for (const auto& rawLine : util::split(knownHosts, '\n')) {
    std::string line = util::trim(rawLine);
    if (line.empty() || line[0] == '#' || line[0] == '@') {
      continue;
    }
    std::vector<std::string> fields;
    // Fields may be parted by runs of spaces and tabs; the empty pieces these leave are dropped,
    // so the host list is field 0 and the key type field 1.
    for (const auto& field : util::split(line, ' ')) {
      for (const auto& f : util::split(field, '\t')) {
        if (!f.empty()) {
          fields.push_back(f);
        }
      }
    }
    if (fields.size() < 3 || !matchesHostPatterns(fields[0], name)) {
      continue;
    }
    if (!util::contains(types, fields[1])) {
      types.push_back(fields[1]);
    }
  }
  return types;
}

std::string hostKeyAlgorithms(const std::vector<std::string>& keyTypes) {
  std::vector<std::string> algorithms;
  for (const auto& type : keyTypes) {
    if (type == "ssh-rsa") {
      // SHA-1 signatures ("ssh-rsa") are not offered.
      algorithms.insert(algorithms.end(), {"rsa-sha2-512", "rsa-sha2-256"});
    } else {
      algorithms.push_back(type);
    }
  }
  return util::join(algorithms, ",");
}

}  // namespace gorv::ssh
