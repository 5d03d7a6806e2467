#include "cmd/jobs.hpp"

#include <charconv>
#include <cstdlib>

#include "config/config.hpp"
#include "exec/parallel.hpp"
#include "exec/ssh_sharing.hpp"
#include "shell/print.hpp"

namespace gorv::cmd {

OrExit<unsigned> jobsOrStop(IOStreams& io, std::string_view value, std::string_view items) {
  unsigned jobs = 0;
  const char* end = value.data() + value.size();
  auto [last, error] = std::from_chars(value.data(), end, jobs);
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

std::optional<std::string> takeJobsOption(Args& args) {
  std::optional<std::string> value;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg == "-j" || arg == "--jobs") {
      // A missing value is refused as an empty one.
      value = i + 1 < args.size() ? args[i + 1] : "";
      i += 2;
    } else if (arg.starts_with("--jobs=")) {
      value = arg.substr(7);
      ++i;
    } else if (arg.starts_with("-j") && arg.size() > 2) {
      value = arg.substr(2);
      ++i;
    } else {
      break;
    }
  }
  if (value && i < args.size() && args[i] == "--") {
    ++i;
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())));
  return value;
}

bool asksPassThroughHelp(const CommandNode& command, const Args& args) {
  if (!command.disableFlagParsing) {
    return false;
  }
  auto isHelp = [](const std::string& word) { return word == "-h" || word == "--help"; };
  Args rest = args;
  (void)takeJobsOption(rest);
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
