/*
 * Turns random bytes from OpenSSL into hexadecimal text, for UUIDs and for secrets of a chosen
 * length.
 */
#include "ids.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace gorv::standin {
namespace {

std::vector<unsigned char> randomBytes(int count) {
  std::vector<unsigned char> bytes(static_cast<size_t>(count));
  // Anything but 1 means failure; throwing keeps the zero-filled buffer from being used as an
  // identifier or secret.
  if (RAND_bytes(bytes.data(), count) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  return bytes;
}

std::string hex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace

std::string newUuid() {
  auto bytes = randomBytes(16);
  // Sets the version digit to 4 and the variant bits to binary 10: 0xa7 becomes 0x47 here, and
  // 0xff becomes 0xbf below.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string text = hex(bytes);
  return text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" +
         text.substr(16, 4) + "-" + text.substr(20);
}

std::string newSecret(int bytes) {
  return hex(randomBytes(bytes));
}

}  // namespace gorv::standin
