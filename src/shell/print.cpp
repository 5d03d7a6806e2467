#include "shell/print.hpp"

namespace gorv {

void pError(std::string_view message) {
  logger::PrintText(color::RB(icons::Error) + " " + std::string(message) + "\n");
}

void pSuccess(std::string_view message) {
  logger::PrintText(color::GB(icons::Success) + " " + std::string(message) + "\n");
}

void pWarning(std::string_view message) {
  logger::PrintText(color::OB(icons::Warning) + " " + std::string(message) + "\n");
}

void pError(IOStreams& io, std::string_view message) {
  io.PrintText(color::RB(icons::Error) + " " + std::string(message) + "\n");
}

void pSuccess(IOStreams& io, std::string_view message) {
  io.PrintText(color::GB(icons::Success) + " " + std::string(message) + "\n");
}

void pWarning(IOStreams& io, std::string_view message) {
  io.PrintText(color::OB(icons::Warning) + " " + std::string(message) + "\n");
}

}  // namespace gorv
