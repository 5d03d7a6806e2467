#include "manifest/git_records.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::manifest {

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

std::string ownGitDir(const std::string& clone) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dotGit = fs::path(clone) / ".git";
  if (fs::is_directory(dotGit, ec)) {
    return dotGit.string();
  }
  if (!fs::is_regular_file(dotGit, ec)) {
    return "";
  }
  // A worktree's or a submodule's: "gitdir: <folder>", relative to the clone.
  std::ifstream in(dotGit);
  std::string line;
  if (!std::getline(in, line) || !line.starts_with("gitdir: ")) {
    return "";
  }
  return (fs::path(clone) / util::trim(line.substr(8))).string();
}

namespace {

constexpr const char* kInterruptedMark = "gorv-interrupted-update";

std::string interruptedMarkPath(const std::string& clone) {
  std::string gitDir = ownGitDir(clone);
  return gitDir.empty() ? "" : util::joinPath(gitDir, kInterruptedMark);
}

}  // namespace

void markUpdateInterrupted(const std::string& clone) {
  if (std::string mark = interruptedMarkPath(clone); !mark.empty()) {
    // Best effort: the notice at the stop has said it already.
    (void)util::writeFileAtomic(
        mark, "gorv sync was stopped while it updated this clone; the next sync says so.\n",
        util::kPublicFileMode);
  }
}

bool updateWasInterrupted(const std::string& clone) {
  std::string mark = interruptedMarkPath(clone);
  return !mark.empty() && util::pathState(mark) == util::PathState::Exists;
}

void forgetUpdateInterrupted(const std::string& clone) {
  if (std::string mark = interruptedMarkPath(clone); !mark.empty()) {
    ::unlink(mark.c_str());
  }
}

std::string gitCommonDir(const std::string& clone) {
  namespace fs = std::filesystem;
  std::string gitDir = ownGitDir(clone);
  if (gitDir.empty()) {
    return "";
  }
  fs::path common = gitDir;
  // A linked worktree's git folder names the clone's own, relative to it.
  std::ifstream commondir(common / "commondir");
  if (std::string line; std::getline(commondir, line) && !util::trim(line).empty()) {
    common = common / util::trim(line);
  }
  std::error_code ec;
  auto resolved = fs::weakly_canonical(common, ec);
  return ec ? "" : resolved.lexically_normal().string();
}

bool configLockable(const std::string& gitDir) {
  std::string lock = util::joinPath(gitDir, "config.lock");
  int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    return false;
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(util::joinPath(gitDir, "config"), ec);
  // git writes the whole file again: as many bytes must fit.
  bool written = !ec && util::writeAll(fd, std::string(static_cast<size_t>(size), '\n'));
  ::close(fd);
  ::unlink(lock.c_str());
  return written;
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

std::string checkedOutBranch(const std::string& gitDir) {
  std::string branch;
  auto head = util::readFile(util::joinPath(gitDir, "HEAD"));
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  if (head && head->starts_with(kPrefix) && head->ends_with('\n')) {
    branch = head->substr(kPrefix.size(), head->size() - kPrefix.size() - 1);
  }
  // No ref name holds white space, backslashes or control characters.
  if (std::any_of(branch.begin(), branch.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == 0x7f;
      })) {
    branch.clear();
  }
  return branch;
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

namespace {

uint32_t bigEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Whether the index holds an entry of a stage above 0; nothing when its
// format is not one read here (or the index is split over two files).
std::optional<bool> indexHasUnmerged(const std::string& path, size_t hashBytes) {
  auto read = util::readFile(path);
  if (!read) {
    // No index at all: nothing is unmerged.
    return util::pathState(path) == util::PathState::Missing ? std::optional(false) : std::nullopt;
  }
  std::string_view index = *read;
  if (index.size() < 12 + hashBytes || index.substr(0, 4) != "DIRC") {
    return std::nullopt;
  }
  uint32_t version = bigEndian32(index, 4);
  uint32_t entries = bigEndian32(index, 8);
  if (version < 2 || version > 4) {
    return std::nullopt;
  }
  size_t end = index.size() - hashBytes;
  size_t at = 12;
  constexpr size_t kStat = 40;
  for (uint32_t e = 0; e < entries; ++e) {
    size_t flagsAt = at + kStat + hashBytes;
    if (flagsAt + 2 > end) {
      return std::nullopt;
    }
    unsigned flags = (static_cast<unsigned char>(index[flagsAt]) << 8) |
                     static_cast<unsigned char>(index[flagsAt + 1]);
    if (((flags >> 12) & 3) != 0) {
      return true;
    }
    size_t nameAt = flagsAt + 2 + (version >= 3 && (flags & 0x4000) != 0 ? 2 : 0);
    if (version == 4) {
      // The length of the previous name to drop, as a varint, then the rest
      // of the name up to a NUL; no padding.
      while (nameAt < end && (static_cast<unsigned char>(index[nameAt]) & 0x80) != 0) {
        ++nameAt;
      }
      size_t nul = index.find('\0', nameAt + 1);
      if (nul == std::string_view::npos || nul >= end) {
        return std::nullopt;
      }
      at = nul + 1;
    } else {
      size_t nul = index.find('\0', nameAt);
      if (nul == std::string_view::npos || nul >= end) {
        return std::nullopt;
      }
      // Padded with one to eight NULs to a multiple of eight bytes.
      at = at + ((nul - at + 8) & ~size_t{7});
    }
  }
  // Extensions: a split index keeps its entries in another file too.
  while (at + 8 <= end) {
    if (index.substr(at, 4) == "link") {
      return std::nullopt;
    }
    at += 8 + bigEndian32(index, at + 4);
  }
  return false;
}

}  // namespace

std::optional<bool> pullMustSee(const std::string& gitDir, size_t hashBytes) {
  for (const char* unfinished : {"MERGE_HEAD", "REVERT_HEAD", "CHERRY_PICK_HEAD", "rebase-merge",
                                 "rebase-apply", "sequencer", "modules"}) {
    if (util::pathState(util::joinPath(gitDir, unfinished)) != util::PathState::Missing) {
      return true;
    }
  }
  std::string clone = util::dirName(gitDir);
  if (util::pathState(util::joinPath(clone, ".gitmodules")) != util::PathState::Missing) {
    return true;
  }
  return indexHasUnmerged(util::joinPath(gitDir, "index"), hashBytes);
}

}  // namespace gorv::manifest
