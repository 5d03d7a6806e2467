// Collects what the program prints to standard output while alive.
#pragma once

#include <memory>
#include <string>

#include "shell/logger.hpp"

namespace gorv {

class CapturedOutput {
 public:
  CapturedOutput() : previous_(logger::outInstance().Writer_()) {
    logger::outInstance().SetOutput(writer_);
  }
  ~CapturedOutput() { logger::outInstance().SetOutput(previous_); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  const std::string& text() const { return writer_->text; }

 private:
  std::shared_ptr<Writer> previous_;
  std::shared_ptr<StringWriter> writer_ = std::make_shared<StringWriter>();
};

}  // namespace gorv
