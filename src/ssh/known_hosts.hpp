// What the user's known_hosts file records for an address, read before the
// handshake so that the server is asked only for key types that can be checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace gorv::ssh {

// The name under which OpenSSH records a host: "host" on port 22,
// "[host]:port" on any other.
std::string knownHostsName(std::string_view host, std::string_view port);

// The key types ("ssh-ed25519", "ssh-rsa" ...) recorded for the name, in file
// order without repeats. Plain and hashed ("|1|salt|hash") names and the
// wildcard and negated patterns of OpenSSH are understood; certificate
// authorities and revoked keys are not host keys and are passed over.
std::vector<std::string> recordedKeyTypes(std::string_view knownHosts, std::string_view name);

// The host-key algorithms that verify keys of these types, comma-separated
// (an RSA key with its SHA-2 signatures).
std::string hostKeyAlgorithms(const std::vector<std::string>& keyTypes);

// Whether `name` matches one comma-separated OpenSSH host pattern list.
bool matchesHostPatterns(std::string_view patterns, std::string_view name);

}  // namespace gorv::ssh
