/*
 * Seals and opens text with AES-256-GCM, derives the key for it, and converts bytes to and from
 * hexadecimal. Sealed data is laid out as nonce, cipher text, tag, and Encrypt and Decrypt must
 * agree on that layout. The hexadecimal pair lets callers keep the sealed bytes as text.
 */
#include "session/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "util/strings.hpp"

namespace gorv::crypto {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The unique_ptr frees the context on every return path; the pointer is null if allocation failed,
// which callers test first.
CipherContext newContext() {
  return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

unsigned char* bytes(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

}  // namespace

Result<std::string> Encrypt(std::string_view plain, const Key& key) {
  // Sized once for all three parts, so the pointers into it stay valid. GCM does not pad: 5 plain
  // bytes give kNonceSize + 5 + kTagSize.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  unsigned char* nonce = bytes(out);
  // Each call draws a new nonce, as GCM must not reuse one under the same key; equal texts
  // therefore seal differently.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return fail("Failed to read random bytes for the nonce");
  }
  auto ctx = newContext();
  int length = 0;
  // The order matters: cipher, nonce length, then key and nonce, then data, and the tag can be
  // read only after the final step. The first failure stops the chain.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nonce + kNonceSize, &length, bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), nonce + kNonceSize + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          nonce + kNonceSize + plain.size()) != 1) {
    return fail("Failed to encrypt");
  }
  return out;
}

Result<std::string> Decrypt(std::string_view data, const Key& key) {
  if (data.size() < kNonceSize) {
    return fail("Invalid encrypted text");
  }
  // Long enough for a nonce but not for the tag. Without this check the subtraction below would
  // wrap around.
  if (data.size() < kNonceSize + kTagSize) {
    return fail("message authentication failed");
  }
  std::string_view nonce = data.substr(0, kNonceSize);
  std::string_view sealed = data.substr(kNonceSize, data.size() - kNonceSize - kTagSize);
  // A copy, because the control call takes a non-const pointer.
  std::string tag(data.substr(data.size() - kTagSize));
  std::string plain(sealed.size(), '\0');
  auto ctx = newContext();
  int length = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, bytes(sealed),
                        static_cast<int>(sealed.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          bytes(tag)) != 1) {
    return fail("Failed to decrypt");
  }
  // The tag is checked here, so plain must not be returned before this succeeds.
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &length) != 1) {
    return fail("message authentication failed");
  }
  return plain;
}

Key deriveKey(std::string_view passphrase) {
  // SHA-256 writes 32 bytes, the key length of AES-256, for a passphrase of any length.
  Key key{};
  SHA256(bytes(passphrase), passphrase.size(), key.data());
  return key;
}

const Key& sessionStoreKey() {
  // Derived on first use and then shared. Stored keys open only under the passphrase that sealed
  // them.
  static const Key key = deriveKey(GORV_SESSION_PASSPHRASE);
  return key;
}

std::string hexEncode(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (char ch : data) {
    // Without the cast a negative char would index before the table. Byte 0xAB gives 10 and 11,
    // hence "ab".
    auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

Result<std::string> hexDecode(std::string_view text) {
  if (text.size() % 2 != 0) {
    return fail("odd length hex string");
  }
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = util::hexDigitValue(text[i]);
    int lo = util::hexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return fail("invalid byte in hex string");
    }
    // "4f" gives 4 * 16 + 15 = 79.
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace gorv::crypto
