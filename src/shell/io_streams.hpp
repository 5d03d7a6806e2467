// The program's input and output: standard output and error with their
// loggers, the log file, the verbose switch, what the terminal is (whether
// standard input and output are terminals, its width, whether it is a dumb
// one), colour, whether prompting is allowed, and the one status line drawn
// under the output. The program makes one at start (app) and the Context
// carries it; a test makes one in memory.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/logger.hpp"

namespace gorv {

class StatusLine;

class IOStreams {
 public:
  // What a test chooses about the terminal of an IOStreams in memory.
  struct TestTerminal {
    bool stdinIsTerminal = false;
    bool stdoutIsTerminal = false;
    // Columns; 0 when unknown.
    int width = 0;
    bool dumb = false;
    bool colour = true;
  };

  // The process's own: standard output and error (both loggers write to
  // standard output), the terminal as it is.
  static std::unique_ptr<IOStreams> System();
  // In memory: both loggers write to one string writer (`Output()`).
  static std::unique_ptr<IOStreams> Test(TestTerminal terminal);

  ~IOStreams();
  IOStreams(const IOStreams&) = delete;
  IOStreams& operator=(const IOStreams&) = delete;

  // A copy for a parallel worker: what is printed and logged through it is
  // held in `capture`, to be replayed on these streams in order (the records
  // that LogRecordsAsTheyHappen asks for go to the log file at once). Its
  // output is no terminal; the rest it takes from these streams as they are.
  std::unique_ptr<IOStreams> CapturingCopy(OutputCapture& capture);

  // The streams the print and log functions of logger:: and print.hpp write
  // through: on a parallel worker its capturing copy (ThreadScope); else the
  // one app installs for the run, else (tools, fuzz targets, unit tests) a
  // System one made at first use.
  static IOStreams& process();

  // The streams a ThreadScope set on the calling thread, or null.
  static IOStreams* thread();

  // While it lives, process() is `io` on the calling thread.
  class ThreadScope {
   public:
    explicit ThreadScope(IOStreams& io);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

   private:
    IOStreams* previous_;
  };
  // Installs `io` as the process's (null: back to the default) and returns
  // the one it replaces.
  static IOStreams* setProcess(IOStreams* io);

  Logger& Out() { return out_; }
  Logger& Err() { return err_; }
  Logger& LogFile() { return logFile_; }
  // Whether the log file is open (records are written to it).
  bool LogFileOpen() const;
  // Opens the log file for appending (mode 0600); a failure is reported with
  // an error record. See logger.hpp for the file's form.
  void SetLogFile(const std::string& path);
  void UnsetLogFile();

  // What the print and log functions of logger:: do, on these streams:
  // user-facing text to standard output (and an INFO record to an open log
  // file), errors and debug records to the log file and, when verbose, to
  // the error logger. Operand lists are joined with spaces and ended.
  void PrintText(std::string_view text);
  void PrintlnText(const std::vector<std::string>& operands);
  template <class... Args>
  void Printf(fmt::format_string<Args...> format, Args&&... args) {
    PrintText(fmt::format(format, std::forward<Args>(args)...));
  }
  // The operands, each formatted with "{}", joined with spaces and ended.
  template <class... Args>
  void Println(const Args&... args) {
    PrintlnText({fmt::format("{}", args)...});
  }
  // Prints a stored file as it is, or logs why it cannot be read.
  Result<void> PrintFile(const std::string& path);
  void ErrorText(const std::vector<std::string>& operands) { diagnostic("ERROR", operands); }
  void ErrorfText(std::string_view text) { diagnosticf("ERROR", text); }
  void DebugText(const std::vector<std::string>& operands) { diagnostic("DEBUG", operands); }
  void DebugfText(std::string_view text) { diagnosticf("DEBUG", text); }
  // An INFO record in the log file only.
  void LogInfo(std::string_view text);

  // Once on, stays on: any source that asks for verbose output gets it.
  void SetVerbose(bool on) { verbose_ = verbose_ || on; }
  bool Verbose() const { return verbose_; }

  bool IsStdinTerminal() const { return stdinTerminal_; }
  // Whether standard output reaches the terminal: a writer put in place of
  // standard output's (a test's, a log file) is not one.
  bool IsStdoutTerminal() const;
  // Columns of the terminal, asked each time (it may be resized); 80 when
  // unknown, the one width every display falls back to.
  int TerminalWidth() const;
  // TERM=dumb: a terminal that takes no control sequences.
  bool DumbTerminal() const { return dumb_; }
  bool ColourEnabled() const { return colour_; }
  // Whether questions may be asked: there is a keyboard to answer them.
  bool CanPrompt() const { return stdinTerminal_; }

  // The bytes written to standard output and error of an IOStreams made by
  // Test().
  const std::string& Output() const;

  // The one status line under the output.
  StatusLine& Status() { return *status_; }
  // The writer of standard output itself, for the status line.
  const std::shared_ptr<Writer>& Terminal() const { return stdout_; }

 private:
  IOStreams(std::shared_ptr<Writer> out, std::shared_ptr<StringWriter> memory);
  // An error or debug record: echoed when verbose, and logged.
  void diagnostic(std::string_view level, const std::vector<std::string>& operands);
  void diagnosticf(std::string_view level, std::string_view text);
  // Whether standard output and error show colours; without, their loggers
  // drop the colour sequences of what they write.
  void setColours(bool on);

  std::shared_ptr<Writer> stdout_;
  std::shared_ptr<StringWriter> memory_;  // Test() only
  Logger out_;
  Logger err_;
  Logger logFile_;
  bool verbose_ = false;
  bool stdinTerminal_ = false;
  bool stdoutTerminal_ = false;
  bool dumb_ = false;
  bool colour_ = true;
  std::function<int()> width_;
  std::unique_ptr<StatusLine> status_;
};

}  // namespace gorv
