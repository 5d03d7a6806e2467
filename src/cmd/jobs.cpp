/*
 * Settles how many repositories a command works on at once, and how a parallel run orders its
 * work, reports failures and ends. A pass-through command first has its leading options cut off by
 * takeOwnOptions(); the value found there goes through jobsFor(), which falls back to the
 * configuration and then to the caller's default. Bad values are printed where they are found and
 * come back as status 1.
 */
#include "cmd/jobs.hpp"

#include <charconv>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "config/config.hpp"
#include "exec/parallel.hpp"
#include "exec/ssh_sharing.hpp"
#include "manifest/git_records.hpp"
#include "manifest/manifest.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"

namespace gorv::cmd {

OrExit<unsigned> jobsOrStop(IOStreams& io, std::string_view value, std::string_view items) {
  unsigned jobs = 0;
  const char* end = value.data() + value.size();
  auto [last, error] = std::from_chars(value.data(), end, jobs);
  // The whole text must be one unsigned number: "4x" stops before the end, "-1" does not parse,
  // and a number too large for unsigned reports an error.
  if (value.empty() || error != std::errc() || last != end) {
    pErrorf(io,
            "Invalid value {} for --jobs: give a number of {} to work on at once, or 0 for one per "
            "core.\n",
            color::HB(value.empty() ? std::string("\"\"") : std::string(value)), items);
    return tl::unexpected(1);
  }
  return exec::workersFor(jobs);
}

OrExit<unsigned> jobsFor(const std::optional<std::string>& given, const Context& context,
                         unsigned fallback) {
  if (given) {
    return jobsOrStop(context.IO(), *given);
  }
  const auto* config = context.config.get();
  if (config != nullptr && config->Persistent && config->Persistent->Jobs) {
    long long jobs = *config->Persistent->Jobs;
    // Checked while still signed, because a negative number cast to unsigned would become a huge
    // worker count.
    if (jobs < 0 || jobs > 100000) {
      pErrorf(context.IO(),
              "Invalid value {} for persistent.jobs: give a number of repositories to work on at "
              "once, or 0 for one per core.\n",
              color::HB(std::to_string(jobs)));
      return tl::unexpected(1);
    }
    return exec::workersFor(static_cast<unsigned>(jobs));
  }
  return fallback;
}

// Reads from the front and stops at the first word that is not gorv's: "-j 4 --exit-code status -j
// 2" leaves "status -j 2". A repeated option overwrites the earlier value.
OwnOptions takeOwnOptions(Args& args) {
  OwnOptions options;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg == "-j" || arg == "--jobs") {
      // A missing value is refused as an empty one.
      options.jobs = i + 1 < args.size() ? args[i + 1] : "";
      i += 2;
    } else if (arg.starts_with("--jobs=")) {
      options.jobs = arg.substr(7);
      ++i;
    } else if (arg.starts_with("-j") && arg.size() > 2) {
      options.jobs = arg.substr(2);
      ++i;
    } else if (arg == "--exit-code") {
      options.exitCode = true;
      ++i;
    } else {
      break;
    }
  }
  if (i < args.size() && args[i] == "--") {
    ++i;
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())));
  return options;
}

ExitStatus failedRepositoriesStatus(IOStreams& io, bool exitCode, size_t failed, size_t total) {
  if (!exitCode || failed == 0) {
    return {};
  }
  pErrorf(io, "{} of {} repositories failed.\n", failed, total);
  return 1;
}

bool exitCodeWanted(bool given, const Context& context) {
  const auto* config = context.config.get();
  return given || (config != nullptr && config->Persistent && config->Persistent->ExitCode);
}

bool asksPassThroughHelp(const CommandNode& command, const Args& args) {
  if (!command.disableFlagParsing) {
    return false;
  }
  auto isHelp = [](const std::string& word) { return word == "-h" || word == "--help"; };
  Args rest = args;
  (void)takeOwnOptions(rest);
  // Works on a copy, so the difference in length is what gorv took. For "-j 4 -- --help" that is
  // three words ending in "--", so the help request is left to git.
  size_t taken = args.size() - rest.size();
  if (taken > 0 && args[taken - 1] == "--") {
    return false;
  }
  if (command.Name() == "each") {
    return !rest.empty() && isHelp(rest.front());
  }
  for (const auto& word : rest) {
    if (word == "--") {
      return false;
    }
    if (isHelp(word)) {
      return true;
    }
  }
  return false;
}

// Links each repository to the nearest earlier one with the same git folder, not to the first. If
// 0, 2 and 5 share one, the result is 0 for 0, 0 for 2 and 2 for 5, a chain that runs one at a
// time. An index must be below the repository count at the time of the call.
std::function<size_t(size_t)> sharedGitDirOrder(const Context& context) {
  const auto& repositories = context.repositories;
  auto after = std::make_shared<std::vector<size_t>>(repositories.size());
  std::unordered_map<std::string, size_t> lastByGitDir;
  for (size_t i = 0; i < repositories.size(); ++i) {
    (*after)[i] = i;
    std::string common =
        manifest::gitCommonDir(util::joinPath(context.LocalDir(), repositories[i]->Path));
    // Without a common git folder there is nothing to share, so the entry keeps pointing to
    // itself.
    if (common.empty()) {
      continue;
    }
    auto [at, added] = lastByGitDir.emplace(common, i);
    if (!added) {
      (*after)[i] = at->second;
      at->second = i;
    }
  }
  return [after](size_t i) { return (*after)[i]; };
}

// Silent unless a worker's prompt was refused, so callers can call it after any failure.
void printPromptHint(IOStreams& io) {
  if (!exec::workerPromptRefused()) {
    return;
  }
  // Without a terminal to open, -j 1 would be refused the same way.
  if (!exec::terminalAvailable()) {
    pNoticef(io,
             "It needs an answer at a terminal, which this run does not have: run it again at a "
             "terminal.\n");
    return;
  }
  pNoticef(io,
           "It needs an answer at the terminal, which parallel workers never ask for: run it "
           "again at a terminal, or with {}.\n",
           color::HB("-j 1"));
}

[[noreturn]] void abandonStuckWorkers(int signal) {
  // Nothing is left to flush: the streams write straight to their
  // descriptors, and the status line is already erased. No destructor may
  // run: the stuck workers still use what they would free.
  // The shared SSH connections go with the process all the same.
  exec::endSharedSshBeforeExit();
  std::_Exit(128 + signal);
}

}  // namespace gorv::cmd
