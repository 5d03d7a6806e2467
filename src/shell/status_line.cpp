#include "shell/status_line.hpp"

#include <fmt/format.h>

#include "shell/io_streams.hpp"
#include "util/ansi.hpp"
#include "util/strings.hpp"

namespace gorv {

namespace {

// Keeps a held line below each record written to the writer it replaces.
class HeldLineWriter : public Writer {
 public:
  HeldLineWriter(StatusLine& line, std::shared_ptr<Writer> inner)
      : line_(line), inner_(std::move(inner)) {}
  Result<void> write(std::string_view bytes) override { return line_.WriteAround(*inner_, bytes); }

 private:
  StatusLine& line_;
  std::shared_ptr<Writer> inner_;
};

}  // namespace

void StatusLine::Draw(std::string_view styled) {
  std::lock_guard lock(mu_);
  std::string text = asShown(styled);
  size_t columns = util::displayWidth(text);
  std::string line = "\r" + text;
  if (columns < shown_) {
    line += std::string(shown_ - columns, ' ') + "\r" + text;
  }
  (void)io_.Terminal()->write(line);
  shown_ = columns;
}

void StatusLine::Erase() {
  std::lock_guard lock(mu_);
  if (shown_ == 0) {
    return;
  }
  (void)io_.Terminal()->write("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

void StatusLine::Hold(std::function<std::string()> text) {
  out_ = io_.Out().Writer_();
  err_ = io_.Err().Writer_();
  {
    std::lock_guard lock(mu_);
    text_ = std::move(text);
    held_ = true;
    drawn_ = false;
    atLineStart_ = true;
    paused_ = 0;
  }
  io_.Out().SetOutput(std::make_shared<HeldLineWriter>(*this, out_));
  io_.Err().SetOutput(std::make_shared<HeldLineWriter>(*this, err_));
  std::lock_guard lock(mu_);
  (void)out_->write(drawLocked());
}

void StatusLine::Redraw() {
  std::lock_guard lock(mu_);
  if (drawn_) {
    // In this order: drawing needs the erase done first (the operands of +
    // have no order of their own).
    std::string bytes = eraseLocked();
    bytes += drawLocked();
    (void)out_->write(bytes);
  }
}

void StatusLine::Release() {
  {
    std::lock_guard lock(mu_);
    if (!held_) {
      return;
    }
    held_ = false;
  }
  // Not under the line's lock: a record being written holds its logger's
  // lock and then takes the line's.
  io_.Out().SetOutput(out_);
  io_.Err().SetOutput(err_);
  std::lock_guard lock(mu_);
  std::string bytes = eraseLocked();
  if (!atLineStart_) {
    bytes += '\n';
  }
  (void)out_->write(bytes);
  text_ = nullptr;
}

bool StatusLine::Pause() {
  std::lock_guard lock(mu_);
  if (!held_) {
    return false;
  }
  ++paused_;
  (void)out_->write(eraseLocked());
  return true;
}

void StatusLine::Resume() {
  std::lock_guard lock(mu_);
  if (!held_ || paused_ == 0) {
    return;
  }
  --paused_;
  // The prompt ended its own line.
  atLineStart_ = true;
  (void)out_->write(drawLocked());
}

Result<void> StatusLine::WriteAround(Writer& inner, std::string_view bytes) {
  std::lock_guard lock(mu_);
  (void)out_->write(eraseLocked());
  auto written = inner.write(bytes);
  if (!bytes.empty()) {
    atLineStart_ = bytes.back() == '\n';
  }
  (void)out_->write(drawLocked());
  return written;
}

std::string StatusLine::asShown(std::string_view text) const {
  return io_.ColourEnabled() ? std::string(text) : util::removeColours(text);
}

std::string StatusLine::eraseLocked() {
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

std::string StatusLine::drawLocked() {
  if (!held_ || paused_ > 0 || !atLineStart_ || drawn_) {
    return "";
  }
  std::string line = asShown(text_());
  // Columns the text takes on the screen: its characters, colours left out.
  size_t width = util::displayWidth(util::removeAnsi(line));
  auto columns = static_cast<size_t>(io_.TerminalWidth());
  drawnRows_ = width == 0 ? 1 : (width - 1) / columns + 1;
  drawn_ = true;
  return line;
}

}  // namespace gorv
