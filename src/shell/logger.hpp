// Line logger and the logger facade: user-facing text, the verbose echo of
// diagnostics, and the log file of admin commands. The loggers themselves
// belong to an IOStreams (shell/io_streams.hpp); the functions of logger::
// write through the process's (IOStreams::process()).
#pragma once

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace gorv {

// A byte sink for records.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  virtual bool isFile() const { return false; }
};

class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
  ~FdWriter() override;
  Result<void> write(std::string_view bytes) override;
  bool isFile() const override { return owned_; }

 private:
  int fd_;
  bool owned_;
};

class DiscardWriter : public Writer {
 public:
  Result<void> write(std::string_view) override { return {}; }
};

// Collects records in memory (tests).
class StringWriter : public Writer {
 public:
  Result<void> write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  std::string text;
};

class Logger;

// The output of one piece of parallel work, held back while it runs and then
// written to the sinks it was meant for, in the order it was made.
class OutputCapture {
 public:
  void AddRecord(Logger* logger, std::string bytes);
  // Bytes a child process wrote to one of this process's descriptors.
  void AddRaw(int fd, std::string_view bytes);
  void Replay() const;
  bool empty() const { return chunks_.empty(); }

 private:
  struct Chunk {
    Logger* logger = nullptr;  // null: raw bytes for `fd`
    int fd = -1;
    std::string bytes;
  };
  std::vector<Chunk> chunks_;
};

class Logger {
 public:
  enum Flags : int {
    Ldate = 1,
    Ltime = 2,
    Lmicroseconds = 4,
    Llongfile = 8,
    Lshortfile = 16,
    LUTC = 32,
    Lmsgprefix = 64,
  };

  Logger(std::shared_ptr<Writer> out, std::string prefix, int flag);

  // Writes one record: the header, then `s` unchanged; no line end is added.
  Result<void> Output(int calldepth, std::string_view s);
  void Print(std::string_view s) { (void)Output(2, s); }
  void Println(const std::vector<std::string>& operands);
  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    (void)Output(2, fmt::format(format, std::forward<Args>(args)...));
  }

  // Writes finished bytes (a captured record) to the sink, no header added.
  Result<void> WriteRaw(std::string_view bytes);

  // The log file's logger: while LogRecordsAsTheyHappen lives, the calling
  // thread's records go to the file at once, labelled.
  void MarkAsLogFile() { logFile_ = true; }

  void SetOutput(std::shared_ptr<Writer> out);
  std::shared_ptr<Writer> Writer_() const;
  void SetPrefix(std::string prefix);
  std::string Prefix() const;
  void SetFlags(int flag);
  int Flags_() const;
  // Off: colour sequences are dropped from everything written (records and
  // raw bytes); other control sequences pass.
  void SetColours(bool on);
  bool Colours() const;

  // The header for a given moment; exposed for tests.
  std::string header(long long unixMicros) const;

 private:
  mutable std::mutex mu_;
  std::string prefix_;
  int flag_;
  std::shared_ptr<Writer> out_;
  std::string buf_;
  bool logFile_ = false;
  bool colours_ = true;
};

namespace logger {

// While it lives, the calling thread's log-file records go to the file as
// they are made, also while its other output is captured, each with the
// label after its level word ("INFO [label] ..."): the log tells what
// happened when, and on which server.
class LogRecordsAsTheyHappen {
 public:
  explicit LogRecordsAsTheyHappen(std::string label);
  ~LogRecordsAsTheyHappen();
  LogRecordsAsTheyHappen(const LogRecordsAsTheyHappen&) = delete;
  LogRecordsAsTheyHappen& operator=(const LogRecordsAsTheyHappen&) = delete;

  // Whether one lives on the calling thread.
  static bool Active();

 private:
  std::string label_;
  const std::string* previous_;
};

void SetVerbose(bool on);
bool Verbose();

// Operand lists are texts; callers format numbers and errors themselves.
void ErrorText(const std::vector<std::string>& operands);
void ErrorfText(std::string_view text);
void DebugText(const std::vector<std::string>& operands);
void DebugfText(std::string_view text);

template <class... Args>
void Errorf(fmt::format_string<Args...> format, Args&&... args) {
  ErrorfText(fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void Debugf(fmt::format_string<Args...> format, Args&&... args) {
  DebugfText(fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void Error(const Args&... args) {
  ErrorText({fmt::format("{}", args)...});
}
template <class... Args>
void Debug(const Args&... args) {
  DebugText({fmt::format("{}", args)...});
}

// Passes a failure to Error and hands the result back unchanged.
template <class T>
Result<T> Logged(Result<T> result) {
  if (!result) {
    Error(result.error());
  }
  return result;
}

// Opens the log file for appending (mode 0600); a failure is reported with Errorf.
void SetLogFile(const std::string& path);
void UnsetLogFile();

// The writer of a log file opened for appending (mode 0600): every record in
// it is one line, and it is moved aside when it has grown.
Result<std::shared_ptr<Writer>> openLogFile(const std::string& path);

// The log-file form of a formatted record: level, space, message, escape
// sequences removed, icons normalised.
std::string getLogFileFormattedMessage(std::string_view level, std::string_view message);
std::string normalizeIcons(std::string_view text);
// The log's form of a text: no escape sequence, control characters shown.
std::string logText(std::string_view text);

}  // namespace logger
}  // namespace gorv
