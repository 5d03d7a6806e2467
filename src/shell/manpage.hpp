// Manual pages in roff (man(7) macros) from the command tree: one for the
// program and one for every command below it, with the same descriptions,
// flags, defaults and examples as the commands' help.
#pragma once

#include <string>
#include <vector>

#include "shell/command.hpp"

namespace gorv {

struct ManPage {
  std::string fileName;  // "gorv-admin-deploy.1"
  std::string text;
};

struct ManPageSource {
  std::string version;  // shown in the footer
  std::string date;     // YYYY-MM-DD, the release's date
  // The description of the program's own page (the root's help has none).
  std::string programDescription;
};

// The pages of `root` and every command below it, except the completion
// callbacks (names beginning with "__").
std::vector<ManPage> manPages(const CommandNode& root, const ManPageSource& source);

// Text made safe for a roff text line: backslashes, and a leading dot or quote.
std::string roffEscape(std::string_view text);

}  // namespace gorv
