// The output of one remote command: standard output and standard error split
// into lines and merged in the order they arrive, each line logged (masked)
// as it completes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/secret_masker.hpp"

namespace gorv::ssh {

// Longest line kept; a longer one is reported and dropped up to its line feed.
inline constexpr size_t kMaxLineLength = 64 * 1024;

// Every place that shows one of the secrets, or one of the configuration's
// (util::configurationSecretMasker), in any form util::maskSecrets knows,
// replaced by three asterisks.
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

class CommandOutput {
 public:
  enum class Stream { Stdout, Stderr };

  // Lines are masked with the command's secrets and with the configuration's.
  CommandOutput(const std::vector<std::string>& secrets, bool hideOutput)
      : masker_(util::secretMaskerFor(secrets)),
        configurationMasker_(util::configurationSecretMasker()),
        hideOutput_(hideOutput) {}

  // Bytes as they arrive on one stream.
  void add(Stream stream, std::string_view bytes);
  // The end of both streams: unterminated last lines are completed.
  void finish();

  const std::string& text() const { return text_; }

 private:
  struct Pending {
    std::string line;
    bool overlong = false;
    // Lines of a block of base64 (as `base64` wraps it), logged when the
    // block ends: masked together, the lines show no piece of a secret that
    // the wrapping cut.
    std::vector<std::string> block;
    size_t blockBytes = 0;
  };

  void completeLine(Stream stream, Pending& pending);
  void log(Stream stream, Pending& pending, std::string line);
  void logBlock(Stream stream, Pending& pending);
  Pending& pending(Stream stream) { return stream == Stream::Stdout ? out_ : err_; }

  std::string masked(std::string_view text) const;

  std::shared_ptr<const util::SecretMasker> masker_;
  std::shared_ptr<const util::SecretMasker> configurationMasker_;
  bool hideOutput_;
  Pending out_;
  Pending err_;
  std::string text_;
};

}  // namespace gorv::ssh
