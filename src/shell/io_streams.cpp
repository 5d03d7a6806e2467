/*
 * Routes what the program prints and logs to standard output, the log file, or a capture that
 * holds it for later. The output and error loggers share one writer, and the log file has a logger
 * of its own. User text is filtered for the terminal by shown() and, when a log file is open,
 * recorded there as well; errors and debug records are echoed just in verbose mode. The functions
 * in logger:: look up their streams through process() on each call, which is how a worker thread
 * under a ThreadScope ends up writing into its capturing copy.
 */
#include "shell/io_streams.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "shell/color.hpp"
#include "shell/status_line.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv {

namespace {

// Not owned: whoever installs an object must take it out with setProcess before destroying it.
std::atomic<IOStreams*> installed{nullptr};
thread_local IOStreams* threadStreams = nullptr;

// Holds the records of a worker's logger for `target`, the logger of the
// streams it was copied from.
class CapturingWriter : public Writer {
 public:
  // Both references are kept, so the capture and the original streams must outlive the copy that
  // writes through this object.
  CapturingWriter(OutputCapture& capture, Logger& target, bool logFile)
      : capture_(capture), target_(target), logFile_(logFile) {}
  Result<void> write(std::string_view bytes) override {
    // The worker's logger has already formed the record, so it goes to the target raw and is not
    // formed a second time.
    if (logFile_ && logger::LogRecordsAsTheyHappen::Active()) {
      return target_.WriteRaw(bytes);
    }
    capture_.AddRecord(&target_, std::string(bytes));
    return {};
  }
  // A log file is open when the target's is.
  bool isFile() const override { return target_.Writer_()->isFile(); }

 private:
  OutputCapture& capture_;
  Logger& target_;
  bool logFile_;
};

// The writer is left alone, since the copy's loggers write to the capture.
void copySettings(const Logger& from, Logger& to) {
  to.SetPrefix(from.Prefix());
  to.SetFlags(from.Flags_());
  to.SetColours(from.Colours());
}

// Gives 0 when standard output is no terminal or reports no width; TerminalWidth turns that into
// 80.
int stdoutColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 0;
}

}  // namespace

// Members are initialised in the order of their declaration, so stdout_ has taken over `out`
// before the two loggers copy it. The log file starts on a writer that discards, until SetLogFile
// replaces it.
IOStreams::IOStreams(std::shared_ptr<Writer> out, std::shared_ptr<StringWriter> memory)
    : stdout_(std::move(out)),
      memory_(std::move(memory)),
      out_(stdout_, "", 0),
      err_(stdout_, "", Logger::Ldate | Logger::Ltime),
      logFile_(std::make_shared<DiscardWriter>(), "", Logger::Ldate | Logger::Ltime),
      status_(std::make_unique<StatusLine>(*this)) {
  logFile_.MarkAsLogFile();
}

// Defined here because the header only declares StatusLine, and destroying the unique_ptr needs
// the complete type.
IOStreams::~IOStreams() = default;

std::unique_ptr<IOStreams> IOStreams::System() {
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<IOStreams> io(new IOStreams(std::make_shared<FdWriter>(STDOUT_FILENO), nullptr));
  io->stdinTerminal_ = ::isatty(STDIN_FILENO) == 1;
  io->stdoutTerminal_ = ::isatty(STDOUT_FILENO) == 1;
  const char* term = std::getenv("TERM");
  io->dumb_ = term != nullptr && std::string_view(term) == "dumb";
  io->setColours(color::enabledByEnvironment());
  io->width_ = stdoutColumns;
  return io;
}

std::unique_ptr<IOStreams> IOStreams::Test(TestTerminal terminal) {
  auto memory = std::make_shared<StringWriter>();
  // One writer serves as standard output and as memory, so Output() reads back what both loggers
  // wrote, in order.
  std::unique_ptr<IOStreams> io(new IOStreams(memory, memory));
  io->stdinTerminal_ = terminal.stdinIsTerminal;
  io->stdoutTerminal_ = terminal.stdoutIsTerminal;
  io->dumb_ = terminal.dumb;
  io->setColours(terminal.colour);
  io->width_ = [width = terminal.width] { return width; };
  return io;
}

void IOStreams::setColours(bool on) {
  // shown() filters by colour_ while the loggers go by their own setting, so the two are changed
  // together.
  colour_ = on;
  // The log file strips every sequence itself.
  out_.SetColours(on);
  err_.SetColours(on);
}

// The constructor gives out_ and err_ the same writer, so err_ needs its own here; otherwise its
// records would be replayed through the original's out_. Settings are taken by value: a later
// change to these streams, such as switching verbose on, does not reach a copy already made.
std::unique_ptr<IOStreams> IOStreams::CapturingCopy(OutputCapture& capture) {
  std::unique_ptr<IOStreams> copy(
      new IOStreams(std::make_shared<CapturingWriter>(capture, out_, false), nullptr));
  copy->err_.SetOutput(std::make_shared<CapturingWriter>(capture, err_, false));
  copy->logFile_.SetOutput(std::make_shared<CapturingWriter>(capture, logFile_, true));
  copySettings(out_, copy->out_);
  copySettings(err_, copy->err_);
  copySettings(logFile_, copy->logFile_);
  copy->verbose_ = verbose_;
  copy->stdinTerminal_ = stdinTerminal_;
  copy->stdoutTerminal_ = false;
  copy->dumb_ = dumb_;
  // Set directly, since copySettings has already given the loggers their colours.
  copy->colour_ = colour_;
  copy->width_ = width_;
  return copy;
}

// The earlier pointer is kept so that scopes can nest; they must end in reverse order, on the
// thread that opened them.
IOStreams::ThreadScope::ThreadScope(IOStreams& io) : previous_(threadStreams) {
  threadStreams = &io;
}

IOStreams::ThreadScope::~ThreadScope() {
  threadStreams = previous_;
}

IOStreams* IOStreams::thread() {
  return threadStreams;
}

// The thread's own streams come first, so that a worker's output is captured even while the
// program has streams installed. The fallback is built on first need, and the language makes that
// initialisation safe between threads.
IOStreams& IOStreams::process() {
  if (threadStreams != nullptr) {
    return *threadStreams;
  }
  if (IOStreams* io = installed.load()) {
    return *io;
  }
  // Programs that install none (the test programs, tools and fuzz targets)
  // write to the process's standard streams.
  static const std::unique_ptr<IOStreams> standard = System();
  return *standard;
}

IOStreams* IOStreams::setProcess(IOStreams* io) {
  return installed.exchange(io);
}

bool IOStreams::IsStdoutTerminal() const {
  // Compares the writers themselves: once out_ is pointed elsewhere the answer is false, even if
  // the process has a terminal.
  return stdoutTerminal_ && out_.Writer_() == stdout_;
}

int IOStreams::TerminalWidth() const {
  constexpr int kFallbackColumns = 80;
  int columns = width_();
  return columns > 0 ? columns : kFallbackColumns;
}

const std::string& IOStreams::Output() const {
  // Static, so the returned reference stays valid for streams without memory.
  static const std::string none;
  return memory_ ? memory_->text : none;
}

bool IOStreams::LogFileOpen() const {
  return logFile_.Writer_()->isFile();
}

void IOStreams::SetLogFile(const std::string& path) {
  // The writer is replaced only after a successful open, so a failure leaves the earlier log
  // output in place. The error is echoed in verbose mode and recorded in the earlier log file if
  // one is open.
  auto writer = logger::openLogFile(path);
  if (!writer) {
    ErrorfText(writer.error().message);
    return;
  }
  logFile_.SetOutput(std::move(*writer));
}

void IOStreams::UnsetLogFile() {
  logFile_.SetOutput(std::make_shared<DiscardWriter>());
}

namespace {

// Everything shown passes through here: outside text (names, titles and
// branches from a server or a manifest, a command's output) may hold control
// characters, and only the program's own colours and layout may reach the
// terminal.
std::string shown(std::string_view text, bool colour) {
  return util::printableOn(text, {.lineEnds = true, .tabs = true}, colour);
}

// Filters each operand before the logger joins them.
std::vector<std::string> shown(const std::vector<std::string>& ops, bool colour) {
  std::vector<std::string> out;
  out.reserve(ops.size());
  for (const auto& op : ops) {
    out.push_back(shown(op, colour));
  }
  return out;
}

// The level becomes the first operand, so Println joins "INFO", "a", "b" into "INFO a b".
std::vector<std::string> stripped(std::string_view level, const std::vector<std::string>& ops) {
  std::vector<std::string> out;
  out.reserve(ops.size() + 1);
  out.emplace_back(level);
  for (const auto& op : ops) {
    out.push_back(logger::logText(op));
  }
  return out;
}

}  // namespace

// The log gets the text as passed in, not the version filtered for the terminal.
void IOStreams::PrintText(std::string_view text) {
  (void)out_.Output(2, shown(text, colour_));
  LogInfo(text);
}

void IOStreams::LogInfo(std::string_view text) {
  if (LogFileOpen()) {
    logFile_.Print(logger::getLogFileFormattedMessage("INFO", text));
  }
}

// A failed read is both reported and returned, so a caller need not print it again. Println ends
// the content with a line end and also records it in an open log file.
Result<void> IOStreams::PrintFile(const std::string& path) {
  auto content = util::readFile(path);
  if (!content) {
    ErrorText({content.error().message});
    return fail(content.error());
  }
  Println(*content);
  return {};
}

void IOStreams::PrintlnText(const std::vector<std::string>& operands) {
  out_.Println(shown(operands, colour_));
  if (LogFileOpen()) {
    logFile_.Println(stripped("INFO", operands));
  }
}

// The two outputs are independent: without verbose, the record still reaches an open log file.
void IOStreams::diagnostic(std::string_view level, const std::vector<std::string>& operands) {
  if (verbose_) {
    err_.Println(shown(operands, colour_));
  }
  if (LogFileOpen()) {
    logFile_.Println(stripped(level, operands));
  }
}

// The same rule for text already formatted, which is written as one piece and not joined from
// operands.
void IOStreams::diagnosticf(std::string_view level, std::string_view text) {
  if (verbose_) {
    (void)err_.Output(2, shown(text, colour_));
  }
  if (LogFileOpen()) {
    logFile_.Print(logger::getLogFileFormattedMessage(level, text));
  }
}

namespace logger {

// Acts on the streams of the calling thread, so on a worker it switches just that worker's copy.
void SetVerbose(bool on) {
  IOStreams::process().SetVerbose(on);
}
bool Verbose() {
  return IOStreams::process().Verbose();
}
void ErrorText(const std::vector<std::string>& operands) {
  IOStreams::process().ErrorText(operands);
}
void ErrorfText(std::string_view text) {
  IOStreams::process().ErrorfText(text);
}
void DebugText(const std::vector<std::string>& operands) {
  IOStreams::process().DebugText(operands);
}
void DebugfText(std::string_view text) {
  IOStreams::process().DebugfText(text);
}
// On a worker this replaces the copy's log writer, and the original streams keep theirs.
void SetLogFile(const std::string& path) {
  IOStreams::process().SetLogFile(path);
}
void UnsetLogFile() {
  IOStreams::process().UnsetLogFile();
}

}  // namespace logger
}  // namespace gorv
