// Writes what the package ships beside the program, from the sources it is
// built from:
//   gorv_docgen man <folder> <version> <date>
//     one manual page per command, from the command tree itself;
//   gorv_docgen changelog <CHANGELOG.md> <output> <maintainer>
//     the Debian changelog of every release listed in CHANGELOG.md.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "cmd/commands.hpp"
#include "context/context.hpp"
#include "shell/manpage.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  if (auto written = gorv::util::writeFileAtomic(path, text, 0644); !written) {
    std::cerr << "gorv_docgen: " << written.error().message << "\n";
    return false;
  }
  return true;
}

int writeManPages(const std::string& folder, const std::string& version, const std::string& date) {
  // The pages hold no colour sequences.
  setenv("NO_COLOR", "1", 1);
  gorv::Context context;
  auto root = gorv::cmd::NewRootCommand(context);
  std::string description =
      "gorv is the command-line client of Gorvane, a self-hosted server that hosts Git\n"
      "repositories, groups them by company and project, and runs code reviews. With it a\n"
      "developer logs in to Gorvane instances (gorv setup, gorv login), lays out a working\n"
      "directory from a project's manifest (gorv init), keeps its repositories in sync\n"
      "(gorv sync), runs git or any command across them (gorv status, gorv each), and\n"
      "creates, lists, merges and checks out code reviews (gorv code-review), also across\n"
      "several repositories (gorv multi-repo-code-review).\n\n"
      "Its administration mode (gorv admin) installs a Mave DAM installation on Linux\n"
      "servers over SSH, in recorded steps that can be resumed.\n\n"
      "Each command has a page of its own, named after its words: gorv-sync(1),\n"
      "gorv-admin-deploy(1). gorv help COMMAND shows the same help on the terminal.";
  for (const auto& page : gorv::manPages(*root, {version, date, description})) {
    if (!writeFile(folder + "/" + page.fileName, page.text)) {
      return 1;
    }
  }
  return 0;
}

// "2026-05-04" as RFC 2822 at noon UTC: "Mon, 04 May 2026 12:00:00 +0000".
std::string changelogDate(const std::string& date) {
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  if (std::sscanf(date.c_str(), "%d-%u-%u", &y, &m, &d) != 3) {
    return "";
  }
  std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!day.ok()) {
    return "";
  }
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned weekday = std::chrono::weekday{std::chrono::sys_days{day}}.c_encoding();
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d 12:00:00 +0000", kDays[weekday], d,
                kMonths[m - 1], y);
  return text;
}

// One changelog item: "  * " and the text filled to 80 columns, further lines
// indented by four.
std::string item(const std::string& text) {
  std::string out = "  *";
  size_t column = 3;
  for (const auto& word : gorv::util::split(text, ' ')) {
    if (word.empty()) {
      continue;
    }
    if (column + 1 + word.size() > 80 && column > 4) {
      out += "\n   ";
      column = 3;
    }
    out += " " + word;
    column += 1 + word.size();
  }
  return out + "\n";
}

// CHANGELOG.md: "## <version> (<YYYY-MM-DD>)" opens a release, "- " opens an
// item, indented lines go on with the item before them.
int writeChangelog(const std::string& markdown, const std::string& output,
                   const std::string& maintainer) {
  auto text = gorv::util::readFile(markdown);
  if (!text) {
    std::cerr << "gorv_docgen: " << text.error().message << "\n";
    return 1;
  }
  std::istringstream in(*text);
  std::string out;
  std::string date;
  std::string current;
  auto endItem = [&] {
    if (!current.empty()) {
      out += item(current);
      current.clear();
    }
  };
  auto endRelease = [&] {
    endItem();
    if (!date.empty()) {
      out += "\n -- " + maintainer + "  " + date + "\n";
    }
  };
  std::string line;
  while (std::getline(in, line)) {
    if (gorv::util::startsWith(line, "## ")) {
      endRelease();
      char version[64];
      char day[16];
      if (std::sscanf(line.c_str(), "## %63s (%15[0-9-])", version, day) != 2 ||
          (date = changelogDate(day)).empty()) {
        std::cerr << "gorv_docgen: a release heading reads \"## <version> (<YYYY-MM-DD>)\": "
                  << line << "\n";
        return 1;
      }
      out += std::string(out.empty() ? "" : "\n") + "gorv (" + version +
             ") unstable; urgency=medium\n\n";
    } else if (gorv::util::startsWith(line, "- ") && !date.empty()) {
      endItem();
      current = gorv::util::trim(line.substr(2));
    } else if (!current.empty() && !gorv::util::trim(line).empty() && line.front() == ' ') {
      current += " " + gorv::util::trim(line);
    } else {
      endItem();
    }
  }
  endRelease();
  if (out.empty()) {
    std::cerr << "gorv_docgen: " << markdown << " lists no release\n";
    return 1;
  }
  return writeFile(output, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "man" && argc == 5) {
    return writeManPages(argv[2], argv[3], argv[4]);
  }
  if (mode == "changelog" && argc == 5) {
    return writeChangelog(argv[2], argv[3], argv[4]);
  }
  std::cerr << "usage: gorv_docgen man <folder> <version> <date>\n"
               "       gorv_docgen changelog <CHANGELOG.md> <output> <maintainer>\n";
  return 2;
}
