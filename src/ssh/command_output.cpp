/*
 * Bytes from the two streams of a command are cut into lines here, each stream in its own pending
 * state, so a half-received line on one never mixes with the other. A completed line goes two
 * ways: unmasked into the shared text that callers read, and masked into the log unless output is
 * hidden. Lines that look like base64 wait in a block before they are logged, so the log can lag
 * behind the text. After the last bytes, finish must run, or an unterminated line and a waiting
 * block stay out.
 */
#include "ssh/command_output.hpp"

#include "shell/logger.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::ssh {

std::string maskSecrets(std::string_view text, const std::vector<std::string>& secrets) {
  auto configuration = util::configurationSecretMasker();
  if (!configuration) {
    return util::maskSecrets(text, secrets, util::kSecretMask);
  }
  // The temporary shared pointer from secretMaskerFor lives until the end of this full expression,
  // so its raw pointer holds for the call. Storing that pointer in a variable first would leave it
  // dangling. Both maskers go into one call.
  return util::SecretMasker::maskAll(
      text, util::kSecretMask,
      {secrets.empty() ? nullptr : util::secretMaskerFor(secrets).get(), configuration.get()});
}

std::string CommandOutput::masked(std::string_view text) const {
  return util::SecretMasker::maskAll(text, util::kSecretMask,
                                     {masker_.get(), configurationMasker_.get()});
}

void CommandOutput::add(Stream stream, std::string_view bytes) {
  Pending& p = pending(stream);
  while (!bytes.empty()) {
    // Without a line feed end is npos and the piece is all that remains: "ab\ncd" completes "ab"
    // and keeps "cd" for the next call.
    size_t end = bytes.find('\n');
    std::string_view piece = bytes.substr(0, end);
    if (!p.overlong) {
      p.line.append(piece);
      // Checked per piece, so an endless line cannot grow memory beyond the limit plus one piece.
      // At 65537 bytes the last may still be a carriage return, so completeLine decides.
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
  // The error was logged when the limit was passed; the line feed only ends the skipping.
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
    // log takes its own copy, so p.line is still whole for the text below.
    log(stream, p, p.line);
  }
  text_ += p.line;
  text_ += '\n';
  p.line.clear();
}

namespace {

// Longest block of base64 lines held back before it is logged.
constexpr size_t kMaxBlockBytes = 1024 * 1024;

// A line of a wrapped block of base64: long, and nothing but its alphabet.
bool isBase64BlockLine(std::string_view line) {
  // Short lines do not open a block, so ordinary one-word output is logged at once.
  if (line.size() < 16) {
    return false;
  }
  for (char c : line) {
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/' || c == '-' || c == '_' || c == '=';
    if (!alphabet) {
      return false;
    }
  }
  return true;
}

}  // namespace

void CommandOutput::log(Stream stream, Pending& p, std::string line) {
  bool blockLine = isBase64BlockLine(line);
  if (p.block.empty() && !blockLine) {
    std::string logged = masked(line);
    if (stream == Stream::Stdout) {
      logger::Debug(logged);
    } else {
      logger::Error(logged);
    }
    return;
  }
  // The line after a block may hold the block's last characters.
  p.blockBytes += line.size() + 1;
  p.block.push_back(std::move(line));
  // The line that ends a block is logged with it: after lines of 76 characters, a last one of 8
  // fails the length test but is masked together with them.
  if (!blockLine || p.blockBytes > kMaxBlockBytes) {
    logBlock(stream, p);
  }
}

void CommandOutput::logBlock(Stream stream, Pending& p) {
  if (p.block.empty()) {
    return;
  }
  // Masking keeps line ends, so the masked block splits into its lines again.
  std::string maskedBlock = masked(util::join(p.block, "\n"));
  for (const auto& line : util::split(maskedBlock, '\n')) {
    if (stream == Stream::Stdout) {
      logger::Debug(line);
    } else {
      logger::Error(line);
    }
  }
  p.block.clear();
  p.blockBytes = 0;
}

void CommandOutput::finish() {
  for (Stream stream : {Stream::Stdout, Stream::Stderr}) {
    Pending& p = pending(stream);
    // An empty pending line means the output ended with a line feed; completing it would add a
    // blank line to the text.
    if (!p.line.empty() || p.overlong) {
      completeLine(stream, p);
    }
    logBlock(stream, p);
  }
}

}  // namespace gorv::ssh
