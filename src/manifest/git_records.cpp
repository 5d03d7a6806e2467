#include "manifest/git_records.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::services {

namespace {

bool isObjectName(const std::string& text) {
  return (text.size() == 40 || text.size() == 64) &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

std::optional<std::string> originUrl(const std::string& gitDir) {
  auto config = util::readFile(util::joinPath(gitDir, "config"));
  if (!config) {
    return std::nullopt;
  }
  std::optional<std::string> url;
  int urls = 0;
  bool inOrigin = false;
  for (const auto& raw : util::split(*config, '\n')) {
    std::string line = util::trim(raw);
    if (line.ends_with('\\')) {
      return std::nullopt;
    }
    if (line.starts_with('[')) {
      // Only `[section]` and `[section "subsection"]`, with nothing after.
      auto close = line.find(']');
      if (close != line.size() - 1) {
        return std::nullopt;
      }
      std::string header = line.substr(1, close - 1);
      auto space = header.find(' ');
      std::string section = util::toLower(header.substr(0, space));
      if (header.find_first_of("\t\\") != std::string::npos ||
          section.find('.') != std::string::npos || section == "include" ||
          section == "includeif") {
        return std::nullopt;
      }
      inOrigin = false;
      if (section == "remote" && space != std::string::npos) {
        std::string name = header.substr(space + 1);
        if (name.size() < 2 || name.front() != '"' || name.find('"', 1) != name.size() - 1) {
          return std::nullopt;
        }
        inOrigin = name == "\"origin\"";
      }
      continue;
    }
    if (!inOrigin || line.empty() || line.starts_with('#') || line.starts_with(';')) {
      continue;
    }
    auto equals = line.find('=');
    if (util::toLower(util::trim(line.substr(0, equals))) != "url") {
      continue;
    }
    ++urls;
    std::string value = equals == std::string::npos ? "" : util::trim(line.substr(equals + 1));
    if (value.empty() || value.find_first_of("\"\\;#") != std::string::npos) {
      return std::nullopt;
    }
    url = value;
  }
  if (urls != 1) {
    return std::nullopt;
  }
  return url;
}

std::string plainGitDir(const std::string& clone) {
  std::string gitDir = util::joinPath(clone, ".git");
  std::error_code ec;
  if (std::getenv("GIT_DIR") != nullptr || !std::filesystem::is_directory(gitDir, ec)) {
    return "";
  }
  return gitDir;
}

bool forgetLastFetch(const std::string& gitDir) {
  std::error_code ec;
  std::filesystem::remove(util::joinPath(gitDir, "FETCH_HEAD"), ec);
  return !ec;
}

std::optional<std::string> fetchedBranchCommit(const std::string& gitDir,
                                               const std::string& branch) {
  // One line per fetched ref: "<commit>\t[not-for-merge]\tbranch '<name>' of
  // <url>". Ref names hold no spaces, so the name ends at "' of ".
  const std::string mark = "\tbranch '" + branch + "' of ";
  std::ifstream in(util::joinPath(gitDir, "FETCH_HEAD"));
  for (std::string line; std::getline(in, line);) {
    auto tab = line.find('\t');
    auto description = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    if (description != std::string::npos && line.compare(description, mark.size(), mark) == 0 &&
        isObjectName(line.substr(0, tab))) {
      return line.substr(0, tab);
    }
  }
  return std::nullopt;
}

std::string checkedOutCommit(const std::string& gitDir, const std::string& branch) {
  // One object returned on every path: g++ 12 at -O3 misreads a move of a
  // string whose length it has bounded as reading past the short buffer.
  std::string commit;
  auto head = util::readFile(util::joinPath(gitDir, "HEAD"));
  if (head && util::trim(*head) == "ref: refs/heads/" + branch) {
    // A packed ref leaves no file; git answers for it.
    if (auto ref = util::readFile(util::joinPath(gitDir, "refs/heads/" + branch))) {
      commit = util::trim(*ref);
    }
  }
  if (!isObjectName(commit)) {
    commit.clear();
  }
  return commit;
}

}  // namespace gorv::services
