#include "shell/step_timer.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/color.hpp"
#include "shell/logger.hpp"
#include "util/ansi.hpp"
#include "util/strings.hpp"

namespace gorv {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Columns the text takes on the screen: its characters, colours left out.
size_t screenWidth(std::string_view text) {
  return util::displayWidth(util::removeAnsi(text));
}

size_t terminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

void logOnly(std::string_view text) {
  Logger& file = logger::logFileInstance();
  if (file.Writer_()->isFile()) {
    file.Print(logger::getLogFileFormattedMessage("INFO", text));
  }
}

}  // namespace

// The line on the screen and what keeps it last: every write to standard
// output takes it off first and draws it again after.
class LiveLine : public std::enable_shared_from_this<LiveLine> {
 public:
  LiveLine(std::string text, Clock::time_point start) : text_(std::move(text)), start_(start) {}

  void Install();
  // Takes the line off the screen for good; the writers are as before.
  void Remove();
  void Pause();
  void Resume();
  // Bytes of another record, with the line kept below them.
  Result<void> WriteAround(Writer& inner, std::string_view bytes);

 private:
  // The bytes that take a drawn line off the screen, or "".
  std::string eraseLocked();
  // The bytes that draw the line, when it may be drawn.
  std::string drawLocked();
  void tick();

  std::string text_;
  Clock::time_point start_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  size_t drawnRows_ = 0;
  bool atLineStart_ = true;
  int paused_ = 0;
  std::shared_ptr<Writer> out_;
  std::shared_ptr<Writer> err_;
  std::thread ticker_;
};

namespace {

class LiveWriter : public Writer {
 public:
  LiveWriter(std::shared_ptr<LiveLine> line, std::shared_ptr<Writer> inner)
      : line_(std::move(line)), inner_(std::move(inner)) {}
  Result<void> write(std::string_view bytes) override { return line_->WriteAround(*inner_, bytes); }

 private:
  std::shared_ptr<LiveLine> line_;
  std::shared_ptr<Writer> inner_;
};

std::mutex activeMu;
std::shared_ptr<LiveLine> active;

}  // namespace

void LiveLine::Install() {
  out_ = logger::outInstance().Writer_();
  err_ = logger::errInstance().Writer_();
  logger::outInstance().SetOutput(std::make_shared<LiveWriter>(shared_from_this(), out_));
  logger::errInstance().SetOutput(std::make_shared<LiveWriter>(shared_from_this(), err_));
  {
    std::lock_guard lock(mu_);
    (void)out_->write(drawLocked());
  }
  ticker_ = std::thread([this] { tick(); });
}

void LiveLine::tick() {
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) {
    if (drawn_) {
      // In this order: drawing needs the erase done first (the operands of
      // + have no order of their own).
      std::string bytes = eraseLocked();
      bytes += drawLocked();
      (void)out_->write(bytes);
    }
  }
}

void LiveLine::Remove() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  ticker_.join();
  logger::outInstance().SetOutput(out_);
  logger::errInstance().SetOutput(err_);
  std::lock_guard lock(mu_);
  std::string bytes = eraseLocked();
  if (!atLineStart_) {
    bytes += '\n';
  }
  (void)out_->write(bytes);
}

void LiveLine::Pause() {
  std::lock_guard lock(mu_);
  ++paused_;
  (void)out_->write(eraseLocked());
}

void LiveLine::Resume() {
  std::lock_guard lock(mu_);
  --paused_;
  // The prompt ended its own line.
  atLineStart_ = true;
  (void)out_->write(drawLocked());
}

Result<void> LiveLine::WriteAround(Writer& inner, std::string_view bytes) {
  std::lock_guard lock(mu_);
  (void)out_->write(eraseLocked());
  auto written = inner.write(bytes);
  if (!bytes.empty()) {
    atLineStart_ = bytes.back() == '\n';
  }
  (void)out_->write(drawLocked());
  return written;
}

std::string LiveLine::eraseLocked() {
  if (!drawn_) {
    return "";
  }
  drawn_ = false;
  std::string bytes = "\r";
  if (drawnRows_ > 1) {
    bytes += fmt::format("\x1b[{}A", drawnRows_ - 1);
  }
  return bytes + "\x1b[J";
}

std::string LiveLine::drawLocked() {
  if (stopping_ || paused_ > 0 || !atLineStart_ || drawn_) {
    return "";
  }
  std::string line = text_ + " " + color::H(formatDuration(since(start_), false));
  size_t width = screenWidth(line);
  size_t columns = terminalColumns();
  drawnRows_ = width == 0 ? 1 : (width - 1) / columns + 1;
  drawn_ = true;
  return line;
}

StepTimer::StepTimer(std::string line, std::string name)
    : name_(std::move(name)), start_(Clock::now()) {
  if (!Live()) {
    logger::PrintText(line);
    return;
  }
  logOnly(line);
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
  }
  // Shown as the print functions show text: only the program's colours
  // and layout reach the terminal.
  liveText_ = util::printable(line, {.lineEnds = true, .tabs = true, .colours = color::enabled()});
  liveLine_ = std::make_shared<LiveLine>(liveText_, start_);
  liveLine_->Install();
  std::lock_guard lock(activeMu);
  active = liveLine_;
}

StepTimer::~StepTimer() {
  (void)Stop();
}

std::chrono::milliseconds StepTimer::Stop() {
  if (stopped_) {
    return took_;
  }
  stopped_ = true;
  took_ = since(start_);
  if (liveLine_) {
    {
      std::lock_guard lock(activeMu);
      active.reset();
    }
    liveLine_->Remove();
    (void)logger::outInstance().WriteRaw(liveText_ + " " + color::H(formatDuration(took_)) + "\n");
    liveLine_.reset();
  }
  logOnly(fmt::format("{} took {}\n", name_, formatDuration(took_)));
  return took_;
}

bool StepTimer::Live() {
  if (logger::ThreadCapture() != nullptr || ::isatty(STDOUT_FILENO) != 1) {
    return false;
  }
  // Standard output itself, not a writer that tests put in its place (an
  // FdWriter that owns its descriptor is a log file).
  auto out = logger::outInstance().Writer_();
  return dynamic_cast<FdWriter*>(out.get()) != nullptr && !out->isFile();
}

StepTimerPause::StepTimerPause() {
  {
    std::lock_guard lock(activeMu);
    line_ = active;
  }
  if (line_) {
    line_->Pause();
  }
}

StepTimerPause::~StepTimerPause() {
  if (line_) {
    line_->Resume();
  }
}

std::string formatDuration(std::chrono::milliseconds duration, bool tenths) {
  long long ms = std::max<long long>(0, duration.count());
  long long seconds = ms / 1000;
  if (seconds < 60) {
    return tenths ? fmt::format("{}.{}s", seconds, (ms % 1000) / 100) : fmt::format("{}s", seconds);
  }
  if (seconds < 3600) {
    return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  }
  return fmt::format("{}h{:02}m{:02}s", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

}  // namespace gorv
