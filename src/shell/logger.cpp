#include "shell/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "shell/color.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv {

FdWriter::~FdWriter() {
  if (owned_) {
    ::close(fd_);
  }
}

Result<void> FdWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(std::string(std::strerror(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {
// Set while the thread's log-file records skip its capture (LogRecordsAsTheyHappen).
thread_local const std::string* threadLogLabel = nullptr;

// "LEVEL [label] message": the label goes after the level word.
std::string labelled(std::string_view record, const std::string& label) {
  size_t space = record.find(' ');
  if (space == std::string_view::npos) {
    return std::string(record) + " [" + label + "]";
  }
  return std::string(record.substr(0, space + 1)) + "[" + label + "] " +
         std::string(record.substr(space + 1));
}
}  // namespace

void OutputCapture::AddRecord(Logger* logger, std::string bytes) {
  chunks_.push_back({logger, -1, std::move(bytes)});
}

void OutputCapture::AddRaw(int fd, std::string_view bytes) {
  if (!chunks_.empty() && chunks_.back().logger == nullptr && chunks_.back().fd == fd) {
    chunks_.back().bytes += bytes;
    return;
  }
  chunks_.push_back({nullptr, fd, std::string(bytes)});
}

void OutputCapture::Replay() const {
  for (const auto& chunk : chunks_) {
    if (chunk.logger != nullptr) {
      (void)chunk.logger->WriteRaw(chunk.bytes);
    } else {
      (void)FdWriter(chunk.fd).write(chunk.bytes);
    }
  }
}

Logger::Logger(std::shared_ptr<Writer> out, std::string prefix, int flag)
    : prefix_(std::move(prefix)), flag_(flag), out_(std::move(out)) {}

std::string Logger::header(long long unixMicros) const {
  std::string h;
  if ((flag_ & Lmsgprefix) == 0) {
    h += prefix_;
  }
  if ((flag_ & (Ldate | Ltime | Lmicroseconds)) != 0) {
    time_t seconds = static_cast<time_t>(unixMicros / 1000000);
    struct tm tm;
    if ((flag_ & LUTC) != 0) {
      gmtime_r(&seconds, &tm);
    } else {
      localtime_r(&seconds, &tm);
    }
    if ((flag_ & Ldate) != 0) {
      h += fmt::format("{:04}/{:02}/{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
    if ((flag_ & (Ltime | Lmicroseconds)) != 0) {
      h += fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
      if ((flag_ & Lmicroseconds) != 0) {
        h += fmt::format(".{:06}", unixMicros % 1000000);
      }
      h += ' ';
    }
  }
  if ((flag_ & (Lshortfile | Llongfile)) != 0) {
    // Records carry no source position in this program.
    h += "???:0: ";
  }
  if ((flag_ & Lmsgprefix) != 0) {
    h += prefix_;
  }
  return h;
}

Result<void> Logger::Output(int, std::string_view s) {
  long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::lock_guard lock(mu_);
  buf_.clear();
  buf_ += header(now);
  std::string shown = colours_ ? std::string(s) : util::removeColours(s);
  // Credentials inside URLs never reach a sink in clear.
  if (threadLogLabel != nullptr && logFile_) {
    buf_ += util::maskUrlCredentials(labelled(shown, *threadLogLabel));
    return out_->write(buf_);
  }
  buf_ += util::maskUrlCredentials(shown);
  return out_->write(buf_);
}

Result<void> Logger::WriteRaw(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (!colours_) {
    return out_->write(util::removeColours(bytes));
  }
  return out_->write(bytes);
}

void Logger::Println(const std::vector<std::string>& operands) {
  std::string line = util::join(operands, " ");
  line += '\n';
  (void)Output(2, line);
}

void Logger::SetOutput(std::shared_ptr<Writer> out) {
  std::lock_guard lock(mu_);
  out_ = std::move(out);
}

std::shared_ptr<Writer> Logger::Writer_() const {
  std::lock_guard lock(mu_);
  return out_;
}

void Logger::SetPrefix(std::string prefix) {
  std::lock_guard lock(mu_);
  prefix_ = std::move(prefix);
}

std::string Logger::Prefix() const {
  std::lock_guard lock(mu_);
  return prefix_;
}

void Logger::SetFlags(int flag) {
  std::lock_guard lock(mu_);
  flag_ = flag;
}

int Logger::Flags_() const {
  std::lock_guard lock(mu_);
  return flag_;
}

void Logger::SetColours(bool on) {
  std::lock_guard lock(mu_);
  colours_ = on;
}

bool Logger::Colours() const {
  std::lock_guard lock(mu_);
  return colours_;
}

namespace logger {

LogRecordsAsTheyHappen::LogRecordsAsTheyHappen(std::string label)
    : label_(util::printable(label)), previous_(threadLogLabel) {
  threadLogLabel = &label_;
}

LogRecordsAsTheyHappen::~LogRecordsAsTheyHappen() {
  threadLogLabel = previous_;
}

}  // namespace logger

namespace logger {

bool LogRecordsAsTheyHappen::Active() {
  return threadLogLabel != nullptr;
}

std::string normalizeIcons(std::string_view text) {
  std::string out(text);
  util::replaceAll(out, "✘", "x");
  util::replaceAll(out, "✓", "v");
  return out;
}

// The log keeps no escape sequence at all.
std::string logText(std::string_view text) {
  return util::printable(util::removeAnsi(text), {.lineEnds = true, .tabs = true});
}

std::string getLogFileFormattedMessage(std::string_view level, std::string_view message) {
  std::string text(level);
  text += ' ';
  text += message;
  return normalizeIcons(logText(text));
}

namespace {

// The log holds what commands print: readable by its owner only, also when
// the file was there before with a wider mode.
int openLogFile_(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600) {
    (void)::fchmod(fd, 0600);
  }
  return fd;
}

// The admin log: one record per line, moved aside when it has grown.
class LogFileWriter : public Writer {
 public:
  LogFileWriter(std::string path, int fd, off_t rotateSize)
      : path_(std::move(path)), fd_(fd), rotateSize_(rotateSize) {}
  ~LogFileWriter() override { ::close(fd_); }
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  bool isFile() const override { return true; }

  Result<void> write(std::string_view bytes) override {
    rotateIfFull(bytes.size());
    std::string record;
    record.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n' && i + 1 < bytes.size()) {
        record += "\\n";
      } else {
        record += bytes[i];
      }
    }
    return FdWriter(fd_).write(record);
  }

  // Also at opening, so that a file that is already full is moved at once.
  void rotateIfFull(size_t coming) {
    struct stat own {};
    if (::fstat(fd_, &own) != 0 || own.st_size + static_cast<off_t>(coming) <= rotateSize_ ||
        own.st_size == 0) {
      return;
    }
    // Another command may have moved the file already: then only reopen.
    struct stat current {};
    bool moved = ::stat(path_.c_str(), &current) != 0 || current.st_ino != own.st_ino ||
                 current.st_dev != own.st_dev;
    if (!moved && ::rename(path_.c_str(), (path_ + ".1").c_str()) != 0) {
      return;
    }
    int fd = openLogFile_(path_);
    if (fd < 0) {
      return;
    }
    ::close(fd_);
    fd_ = fd;
  }

 private:
  std::string path_;
  int fd_;
  off_t rotateSize_;
};

}  // namespace

// Every record in the log is one line: a line break inside a record is
// written as a backslash and an "n", so that outside text cannot start a
// record of its own. From 10 MiB on the file is moved to "<path>.1" (one old
// file is kept) and started afresh.
Result<std::shared_ptr<Writer>> openLogFile(const std::string& path) {
  constexpr off_t kRotateSize = 10 * 1024 * 1024;
  int fd = openLogFile_(path);
  if (fd < 0) {
    return failf("Unable to open {} for writing - {}", path, std::strerror(errno));
  }
  auto writer = std::make_shared<LogFileWriter>(path, fd, kRotateSize);
  writer->rotateIfFull(0);
  return std::shared_ptr<Writer>(std::move(writer));
}

}  // namespace logger
}  // namespace gorv
