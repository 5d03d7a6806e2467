// The print functions: the only way commands print status lines. Each line
// reaches standard output and, as an INFO record, an open log file.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "shell/color.hpp"
#include "shell/icons.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"

namespace gorv {

// A status line on the streams given: an icon and the message on one line.
void pError(IOStreams& io, std::string_view message);
void pSuccess(IOStreams& io, std::string_view message);
void pWarning(IOStreams& io, std::string_view message);

template <class... Args>
void pErrorf(IOStreams& io, fmt::format_string<Args...> format, Args&&... args) {
  io.PrintText(color::RB(icons::Error) + " " + fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void pSuccessf(IOStreams& io, fmt::format_string<Args...> format, Args&&... args) {
  io.PrintText(color::GB(icons::Success) + " " + fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void pWarningf(IOStreams& io, fmt::format_string<Args...> format, Args&&... args) {
  io.PrintText(color::OB(icons::Warning) + " " + fmt::format(format, std::forward<Args>(args)...));
}
// A line under a status line, indented two spaces.
template <class... Args>
void pNoticef(IOStreams& io, fmt::format_string<Args...> format, Args&&... args) {
  io.PrintText("  " + fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace gorv
