/*
 * Each function joins a coloured icon, a space and the message, adds the line end itself, and
 * passes the result to PrintText.
 */
#include "shell/print.hpp"

namespace gorv {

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
