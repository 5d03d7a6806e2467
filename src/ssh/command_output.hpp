// The output of one remote command: standard output and standard error split
// into lines and merged in the order they arrive, each line logged (masked)
// as it completes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gorv::ssh {

// Longest line kept; a longer one is reported and dropped up to its line feed.
inline constexpr size_t kMaxLineLength = 64 * 1024;

// Every occurrence of each (non-empty) secret, as it is and as a command
// quotes it, replaced by three asterisks, longest first.
std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets);

class CommandOutput {
 public:
  enum class Stream { Stdout, Stderr };

  CommandOutput(std::vector<std::string> secrets, bool hideOutput)
      : secrets_(std::move(secrets)), hideOutput_(hideOutput) {}

  // Bytes as they arrive on one stream.
  void add(Stream stream, std::string_view bytes);
  // The end of both streams: unterminated last lines are completed.
  void finish();

  const std::string& text() const { return text_; }

 private:
  struct Pending {
    std::string line;
    bool overlong = false;
  };

  void completeLine(Stream stream, Pending& pending);
  Pending& pending(Stream stream) { return stream == Stream::Stdout ? out_ : err_; }

  std::vector<std::string> secrets_;
  bool hideOutput_;
  Pending out_;
  Pending err_;
  std::string text_;
};

}  // namespace gorv::ssh
