// The terminal behind the prompts: raw keyboard input and screen output. The
// real one works on standard input and standard output; the scripted one feeds
// keys and collects what was written, for tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace gorv {
class IOStreams;
}

namespace gorv::forms {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Whether there is a keyboard to read from.
  virtual bool isTerminal() const = 0;
  // Raw mode: keys one by one, no echo, Ctrl-C arrives as a key.
  virtual Result<void> enterRaw() = 0;
  virtual void leaveRaw() = 0;
  // The next byte typed; -1 when none arrived within timeoutMs (a negative
  // timeout waits for ever). An error when the input is gone.
  virtual Result<int> readByte(int timeoutMs) = 0;
  virtual void write(std::string_view bytes) = 0;
  // Columns of the screen, 0 when unknown (no wrapping is assumed then).
  virtual int width() const = 0;
  // Whether the screen shows colours.
  virtual bool colours() const { return true; }
  // The program's streams that write to the same screen, or null: a line
  // they hold under their output is taken off while a question is shown.
  virtual IOStreams* sharedStreams() const { return nullptr; }

  // The next byte, taking bytes handed back first. Key decoding reads through
  // this, so a byte read past the end of one key is never lost.
  Result<int> nextByte(int timeoutMs);
  void handBack(int byte);

 private:
  std::vector<int> handedBack_;  // the last one is read first
};

// Standard input and standard output. Raw mode is undone by leaveRaw, by the
// destructor, and when the process is ended by SIGTERM, SIGHUP or SIGINT.
class StdTerminal : public Terminal {
 public:
  StdTerminal() = default;
  ~StdTerminal() override;
  StdTerminal(const StdTerminal&) = delete;
  StdTerminal& operator=(const StdTerminal&) = delete;

  bool isTerminal() const override;
  Result<void> enterRaw() override;
  void leaveRaw() override;
  Result<int> readByte(int timeoutMs) override;
  void write(std::string_view bytes) override;
  int width() const override;
  bool colours() const override;
  IOStreams* sharedStreams() const override;

 private:
  bool raw_ = false;
};

// Scripted keys in, collected output out. When the script runs out, reading
// fails instead of waiting, so a test can never hang on a prompt.
class FakeTerminal : public Terminal {
 public:
  explicit FakeTerminal(std::string keys = "", bool terminal = true, int columns = 0)
      : keys_(std::move(keys)), terminal_(terminal), columns_(columns) {}

  void type(std::string_view keys) { keys_ += keys; }

  bool isTerminal() const override { return terminal_; }
  Result<void> enterRaw() override;
  void leaveRaw() override;
  Result<int> readByte(int timeoutMs) override;
  void write(std::string_view bytes) override { output_ += bytes; }
  int width() const override { return columns_; }

  const std::string& output() const { return output_; }
  void clearOutput() { output_.clear(); }
  bool raw() const { return raw_; }
  int rawEntries() const { return rawEntries_; }
  // Keys not read yet.
  std::string pending() const { return keys_.substr(next_); }

 private:
  std::string keys_;
  size_t next_ = 0;
  bool terminal_;
  int columns_;
  std::string output_;
  bool raw_ = false;
  int rawEntries_ = 0;
};

// The terminal every prompt uses; tests swap in a fake (nullptr restores the real one).
Terminal& terminal();
void setTerminalForTesting(std::shared_ptr<Terminal> replacement);

}  // namespace gorv::forms
