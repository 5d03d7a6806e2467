#include "ssh/command_output.hpp"

#include "shell/logger.hpp"
#include "util/secrets.hpp"

namespace gorv::ssh {

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  return util::maskSecrets(text, secrets, util::kSecretMask);
}

void CommandOutput::add(Stream stream, std::string_view bytes) {
  Pending& p = pending(stream);
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    if (!p.overlong) {
      p.line.append(piece);
      if (p.line.size() > kMaxLineLength + 1) {  // room for a carriage return
        p.overlong = true;
        p.line.clear();
        p.line.shrink_to_fit();
        logger::Errorf("Failed to read {}: line longer than {} bytes, dropped\n",
                       stream == Stream::Stdout ? "stdout" : "stderr", kMaxLineLength);
      }
    }
    if (end == std::string_view::npos) {
      return;
    }
    completeLine(stream, p);
    bytes.remove_prefix(end + 1);
  }
}

void CommandOutput::completeLine(Stream stream, Pending& p) {
  if (p.overlong) {
    p.overlong = false;
    return;
  }
  if (!p.line.empty() && p.line.back() == '\r') {
    p.line.pop_back();
  }
  if (p.line.size() > kMaxLineLength) {
    logger::Errorf("Failed to read {}: line longer than {} bytes, dropped\n",
                   stream == Stream::Stdout ? "stdout" : "stderr", kMaxLineLength);
    p.line.clear();
    return;
  }
  if (!hideOutput_) {
    std::string logged = maskSecrets(p.line, secrets_);
    if (stream == Stream::Stdout) {
      logger::Debug(logged);
    } else {
      logger::Error(logged);
    }
  }
  text_ += p.line;
  text_ += '\n';
  p.line.clear();
}

void CommandOutput::finish() {
  for (Stream stream : {Stream::Stdout, Stream::Stderr}) {
    Pending& p = pending(stream);
    if (!p.line.empty() || p.overlong) {
      completeLine(stream, p);
    }
  }
}

}  // namespace gorv::ssh
