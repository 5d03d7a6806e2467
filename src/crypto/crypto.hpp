// Sealing of stored API keys: AES-256-GCM with a fresh 12-byte nonce, the
// nonce written in front of the cipher text and tag.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace gorv::crypto {

using Key = std::array<unsigned char, 32>;

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;

// Nonce, cipher text, tag: 28 bytes more than the plain text.
Result<std::string> Encrypt(std::string_view plain, const Key& key);
// "Invalid encrypted text" for data shorter than a nonce; a failed
// authentication (wrong key, damaged data) is an error as well.
Result<std::string> Decrypt(std::string_view data, const Key& key);

// The SHA-256 digest of a passphrase.
Key deriveKey(std::string_view passphrase);
// The key of the session store, derived once from the installation's passphrase.
const Key& sessionStoreKey();

// HMAC-SHA1 of `data` under `key` (what hashed known_hosts names hold).
Result<std::string> hmacSha1(std::string_view key, std::string_view data);

// `count` bytes from libcrypto's secure generator.
Result<std::string> randomBytes(size_t count);
// A random (version 4) UUID in its lower-case 36-character form.
Result<std::string> newUuidV4();
// A password of `length` characters of which `digits` are decimal digits and
// the rest letters of either case: no symbols, no character used twice, the
// characters in random order.
Result<std::string> randomPassword(size_t length, size_t digits);

std::string hexEncode(std::string_view bytes);
// Either case; odd lengths and non-hex characters are errors.
Result<std::string> hexDecode(std::string_view text);

}  // namespace gorv::crypto
