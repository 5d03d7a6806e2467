// Collects what the program prints to standard output while alive.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/io_streams.hpp"
#include "shell/logger.hpp"

namespace gorv {

class CapturedOutput {
 public:
  CapturedOutput() : previous_(IOStreams::process().Out().Writer_()) {
    IOStreams::process().Out().SetOutput(writer_);
  }
  ~CapturedOutput() { IOStreams::process().Out().SetOutput(previous_); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  const std::string& text() const { return writer_->text; }

 private:
  std::shared_ptr<Writer> previous_;
  std::shared_ptr<StringWriter> writer_ = std::make_shared<StringWriter>();
};

namespace test {

// A log file in memory: its records collected, and open to the loggers.
struct LogSink : Writer {
  Result<void> write(std::string_view bytes) override {
    text += bytes;
    return {};
  }
  bool isFile() const override { return true; }
  std::string text;
};

// Collects the debug and error records that would go to the admin log file.
class LogCapture {
 public:
  LogCapture() : previous_(IOStreams::process().LogFile().Writer_()) {
    IOStreams::process().LogFile().SetOutput(sink_);
  }
  ~LogCapture() { IOStreams::process().LogFile().SetOutput(previous_); }
  const std::string& text() const { return sink_->text; }

 private:
  std::shared_ptr<LogSink> sink_ = std::make_shared<LogSink>();
  std::shared_ptr<Writer> previous_;
};

}  // namespace test
}  // namespace gorv
