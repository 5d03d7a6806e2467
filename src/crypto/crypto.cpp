/*
 * Seals and opens text with AES-256-GCM, and supplies digests, random values and hex coding. The
 * cryptographic work goes to libcrypto, which is loaded at run time: functions that need it ask
 * cryptoApi() first and, apart from deriveKey, hand a load failure to their caller. Encrypt and
 * Decrypt share one layout of nonce, cipher text and tag in a single string. Passwords and UUIDs
 * are built on randomBytes, while the hex functions work without the library.
 */
#include "crypto/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "util/dynamic_library.hpp"
#include "util/strings.hpp"

namespace gorv::crypto {

namespace {

// The entry points of libcrypto, resolved once by name on first use.
struct CryptoApi {
  // Only the types are taken from the OpenSSL headers, so these pointers match the declared
  // signatures without linking against libcrypto.
  decltype(&EVP_CIPHER_CTX_new) cipherNew;
  decltype(&EVP_CIPHER_CTX_free) cipherFree;
  decltype(&EVP_CIPHER_CTX_ctrl) cipherCtrl;
  decltype(&EVP_aes_256_gcm) aes256Gcm;
  decltype(&EVP_EncryptInit_ex) encryptInit;
  decltype(&EVP_EncryptUpdate) encryptUpdate;
  decltype(&EVP_EncryptFinal_ex) encryptFinal;
  decltype(&EVP_DecryptInit_ex) decryptInit;
  decltype(&EVP_DecryptUpdate) decryptUpdate;
  decltype(&EVP_DecryptFinal_ex) decryptFinal;
  decltype(&RAND_bytes) randomBytes;
  decltype(&SHA256) sha256;
  decltype(&EVP_Q_mac) mac;
};

// An empty error is the sign of success. With an error set, api may be filled only in part and
// must not be used.
struct CryptoLibrary {
  CryptoApi api{};
  std::string error;

  CryptoLibrary() {
    auto opened = util::openLibrary("libcrypto.so.3", "libcrypto");
    if (!opened) {
      error = opened.error().message;
      return;
    }
    void* library = *opened;
    // The chain stops at the first missing symbol, and the pointers after it stay null. A new
    // member of CryptoApi needs its own line here, or it would be null although the load counts as
    // successful. The handle is not closed, because the pointers are valid only while the library
    // stays loaded.
    bool ok = util::resolveSymbol(library, "EVP_CIPHER_CTX_new", api.cipherNew) &&
              util::resolveSymbol(library, "EVP_CIPHER_CTX_free", api.cipherFree) &&
              util::resolveSymbol(library, "EVP_CIPHER_CTX_ctrl", api.cipherCtrl) &&
              util::resolveSymbol(library, "EVP_aes_256_gcm", api.aes256Gcm) &&
              util::resolveSymbol(library, "EVP_EncryptInit_ex", api.encryptInit) &&
              util::resolveSymbol(library, "EVP_EncryptUpdate", api.encryptUpdate) &&
              util::resolveSymbol(library, "EVP_EncryptFinal_ex", api.encryptFinal) &&
              util::resolveSymbol(library, "EVP_DecryptInit_ex", api.decryptInit) &&
              util::resolveSymbol(library, "EVP_DecryptUpdate", api.decryptUpdate) &&
              util::resolveSymbol(library, "EVP_DecryptFinal_ex", api.decryptFinal) &&
              util::resolveSymbol(library, "RAND_bytes", api.randomBytes) &&
              util::resolveSymbol(library, "SHA256", api.sha256) &&
              util::resolveSymbol(library, "EVP_Q_mac", api.mac);
    if (!ok) {
      error = "Failed to load libcrypto: missing entry points";
    }
  }
};

Result<const CryptoApi*> cryptoApi() {
  // The language runs this initialisation once, even with several threads calling. A failed load
  // is kept as well: later calls return the same error without another try.
  static CryptoLibrary library;
  if (!library.error.empty()) {
    return fail(library.error);
  }
  return &library.api;
}

// Owns one cipher context and frees it on every way out of Encrypt and Decrypt. Copying is
// forbidden because two owners would free the same context twice. It tests false when the
// allocation failed, and the CryptoApi it refers to must outlive it.
class CipherContext {
 public:
  explicit CipherContext(const CryptoApi& api) : api_(api), ctx_(api.cipherNew()) {}
  ~CipherContext() { api_.cipherFree(ctx_); }
  CipherContext(const CipherContext&) = delete;
  CipherContext& operator=(const CipherContext&) = delete;
  EVP_CIPHER_CTX* get() const { return ctx_; }
  explicit operator bool() const { return ctx_ != nullptr; }

 private:
  const CryptoApi& api_;
  EVP_CIPHER_CTX* ctx_;
};

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Gives write access to the string's own storage, so the string must already have the size that
// libcrypto will fill.
unsigned char* bytes(std::string& text) {
  return reinterpret_cast<unsigned char*>(text.data());
}

}  // namespace

Result<std::string> Encrypt(std::string_view plain, const Key& key) {
  auto loaded = cryptoApi();
  if (!loaded) {
    return fail(loaded.error());
  }
  const CryptoApi& api = **loaded;
  // The whole output is sized up front and filled in place. For 5 bytes of plain text it has 33
  // bytes: nonce in 0 to 11, cipher text in 12 to 16, tag in 17 to 32.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  unsigned char* nonce = bytes(out);
  // Drawn anew for each call, because GCM loses both secrecy and authentication when a nonce
  // repeats under the same key.
  if (api.randomBytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return fail("Failed to read random bytes for the nonce");
  }
  CipherContext ctx(api);
  int length = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce given. The tag exists only after the final step. GCM does not pad, so the cipher
  // text is as long as the plain text and the tag's place is known beforehand. The first failing
  // call ends the chain.
  if (!ctx || api.encryptInit(ctx.get(), api.aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
      api.cipherCtrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) !=
          1 ||
      api.encryptInit(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      api.encryptUpdate(ctx.get(), nonce + kNonceSize, &length, bytes(plain),
                        static_cast<int>(plain.size())) != 1 ||
      api.encryptFinal(ctx.get(), nonce + kNonceSize + length, &length) != 1 ||
      api.cipherCtrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                     nonce + kNonceSize + plain.size()) != 1) {
    return fail("Failed to encrypt");
  }
  return out;
}

Result<std::string> Decrypt(std::string_view data, const Key& key) {
  if (data.size() < kNonceSize) {
    return fail("Invalid encrypted text");
  }
  // Data of 12 to 27 bytes has a nonce but no room for a full tag, so it is reported like a failed
  // authentication. 28 bytes are valid in length and stand for an empty text.
  if (data.size() < kNonceSize + kTagSize) {
    return fail("message authentication failed");
  }
  std::string_view nonce = data.substr(0, kNonceSize);
  // What lies between nonce and tag: of 33 bytes, the 5 from offset 12.
  std::string_view sealed = data.substr(kNonceSize, data.size() - kNonceSize - kTagSize);
  // Copied because the control call that sets the tag takes a pointer to non-const data.
  std::string tag(data.substr(data.size() - kTagSize));
  std::string plain(sealed.size(), '\0');
  auto loaded = cryptoApi();
  if (!loaded) {
    return fail(loaded.error());
  }
  const CryptoApi& api = **loaded;
  CipherContext ctx(api);
  int length = 0;
  // Follows the steps of Encrypt, except that the expected tag is handed over before the final
  // step, which compares it.
  if (!ctx || api.decryptInit(ctx.get(), api.aes256Gcm(), nullptr, nullptr, nullptr) != 1 ||
      api.cipherCtrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) !=
          1 ||
      api.decryptInit(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1 ||
      api.decryptUpdate(ctx.get(), bytes(plain), &length, bytes(sealed),
                        static_cast<int>(sealed.size())) != 1 ||
      api.cipherCtrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes(tag)) !=
          1) {
    return fail("Failed to decrypt");
  }
  // The text in plain is unverified until this call succeeds, so it must not be returned or used
  // earlier.
  if (api.decryptFinal(ctx.get(), bytes(plain) + length, &length) != 1) {
    return fail("message authentication failed");
  }
  return plain;
}

// Without libcrypto the key stays zero; Encrypt and Decrypt then fail on
// the same missing library, so the zero key is never used.
Key deriveKey(std::string_view passphrase) {
  Key key{};
  // SHA-256 writes 32 bytes, exactly the size of Key, whatever the length of the passphrase.
  if (auto loaded = cryptoApi(); loaded) {
    (*loaded)->sha256(bytes(passphrase), passphrase.size(), key.data());
  }
  return key;
}

const Key& sessionStoreKey() {
  // Derived on the first call and then shared. Another passphrase gives another key, under which
  // texts sealed before no longer open.
  static const Key key = deriveKey(GORV_SESSION_PASSPHRASE);
  return key;
}

Result<std::string> hmacSha1(std::string_view key, std::string_view data) {
  auto loaded = cryptoApi();
  if (!loaded) {
    return fail(loaded.error());
  }
  // Room for the largest digest libcrypto makes; the resize below cuts it to the length reported,
  // 20 bytes for SHA-1.
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  size_t length = 0;
  if ((*loaded)->mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(), bytes(data),
                     data.size(), bytes(digest), digest.size(), &length) == nullptr) {
    return fail("Failed to compute an HMAC-SHA1");
  }
  digest.resize(length);
  return digest;
}

Result<std::string> randomBytes(size_t count) {
  auto loaded = cryptoApi();
  if (!loaded) {
    return fail(loaded.error());
  }
  std::string out(count, '\0');
  if ((*loaded)->randomBytes(bytes(out), static_cast<int>(count)) != 1) {
    return fail("Failed to read random bytes");
  }
  return out;
}

namespace {

// A uniform index below `bound` (at most 256), by rejection of the bytes that
// would favour the low values.
Result<size_t> randomIndex(size_t bound) {
  // The largest multiple of bound that fits in 256. For 10 it is 250: bytes 250 to 255 are drawn
  // again, and each index keeps exactly 25 bytes. The bound must not be zero, and above 256 the
  // limit would be 0 and the loop would never end.
  const size_t limit = 256 - 256 % bound;
  while (true) {
    auto drawn = randomBytes(1);
    if (!drawn) {
      return fail(drawn.error());
    }
    auto value = static_cast<unsigned char>((*drawn)[0]);
    if (value < limit) {
      return value % bound;
    }
  }
}

// Fisher-Yates over the first `count` places: they end up a uniform random
// choice of distinct characters, in random order.
Result<void> shuffleFront(std::string& text, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Picks among the places from i to the end, so characters already placed are not moved again.
    // The count must not exceed the text's size, or the bound would reach zero.
    auto pick = randomIndex(text.size() - i);
    if (!pick) {
      return fail(pick.error());
    }
    std::swap(text[i], text[i + *pick]);
  }
  return {};
}

}  // namespace

Result<std::string> randomPassword(size_t length, size_t digits) {
  std::string digitPool = "0123456789";
  std::string letterPool = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The first test must stay first: the sizes are unsigned, and length - digits would wrap round
  // if digits were larger. As no character repeats, 10 digits and 52 letters are the most there
  // can be.
  if (digits > length || digits > digitPool.size() || length - digits > letterPool.size()) {
    return failf("Failed to generate a password of {} characters with {} digits", length, digits);
  }
  if (auto shuffled = shuffleFront(digitPool, digits); !shuffled) {
    return fail(shuffled.error());
  }
  if (auto shuffled = shuffleFront(letterPool, length - digits); !shuffled) {
    return fail(shuffled.error());
  }
  // For length 16 with 4 digits this joins 4 digits and 12 letters, still in two blocks; the
  // shuffle below spreads the digits over all places.
  std::string password = digitPool.substr(0, digits) + letterPool.substr(0, length - digits);
  if (auto shuffled = shuffleFront(password, password.size()); !shuffled) {
    return fail(shuffled.error());
  }
  return password;
}

Result<std::string> newUuidV4() {
  auto random = randomBytes(16);
  if (!random) {
    return random;
  }
  std::string& b = *random;
  // Keeps the low four bits and sets the high four to 4, so 0xab becomes 0x4b.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
  // Fixes the top two bits to 10, so 0xff becomes 0xbf and this hex digit is 8, 9, a or b.
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex = hexEncode(b);
  // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string hexEncode(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (char ch : data) {
    // A plain char may be negative, and the shift below would then give an index outside the
    // table.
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
    // A negative value marks a character that is not a hex digit. Otherwise the pair forms one
    // byte: "4f" gives 4 * 16 + 15 = 79.
    if (hi < 0 || lo < 0) {
      return fail("invalid byte in hex string");
    }
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace gorv::crypto
