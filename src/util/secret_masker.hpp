// Finds secrets in text however a program printed them, in time linear in the
// text: every view of the text that undoes a common encoding (JSON escapes,
// percent-encoding, shell quoting, base64 and base64url at any offset, lines
// of a wrapped block joined) is searched for the secrets and their pieces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gorv::util {

// Secrets shorter than this are masked only where they stand as a whole
// token: a one-character password must not eat the letters of every word.
inline constexpr size_t kShortSecretLength = 6;

// A piece of a secret this long is masked wherever it stands: an encoding
// wrapped over two lines, or cut by a line end, shows the secret in pieces.
inline constexpr size_t kSecretPieceLength = 8;

class SecretMasker {
 public:
  explicit SecretMasker(const std::vector<std::string>& secrets);

  // The text with every place that shows a secret, or a piece of one, in any
  // of the forms replaced by `mask`; line ends are kept.
  std::string mask(std::string_view text, std::string_view mask) const;
  // The text masked with the secrets of every masker given (nulls skipped):
  // each decoding of the text is made once and searched for all of them.
  static std::string maskAll(std::string_view text, std::string_view mask,
                             std::initializer_list<const SecretMasker*> maskers);

  bool empty() const { return pieces_.empty() && shortSecrets_.empty(); }

  // A text as a decoding makes it (defined where it is used).
  struct View;

 private:
  struct ShortSecrets {
    size_t length = 0;
    bool wholeTokenOnly = false;
    std::vector<uint64_t> packed;  // sorted
  };
  struct Span {
    size_t begin;
    size_t end;
  };

  void findIn(const View& view, bool decodedFromBase64, std::vector<Span>& found) const;

  std::vector<uint64_t> pieces_;  // every kSecretPieceLength-byte piece, sorted
  std::vector<ShortSecrets> shortSecrets_;
};

// The masker of a list of secrets, built once and kept for later calls with
// the same list (the few most recent lists are kept).
std::shared_ptr<const SecretMasker> secretMaskerFor(const std::vector<std::string>& secrets);

// The secrets of the configuration the program works on, as it was last
// loaded or saved: the output of every remote command is masked with them
// besides the command's own, so that a command that prints another
// component's password shows it masked. The masker is built when the list
// changes, not per command; null until a list is set.
void setConfigurationSecrets(std::vector<std::string> secrets);
std::shared_ptr<const SecretMasker> configurationSecretMasker();

}  // namespace gorv::util
