/*
 * Builds the environment, working directory and arguments for the gorv binary and hands them to
 * runProcess, either directly in run() or through a real shell that loads the completion script.
 * Both ways take their settings from env(), so cliRoot, cliRootSet and extraEnv have to be set
 * before the call they should affect.
 */
#include "support/gorv.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "util/strings.hpp"

namespace gorv::test {

std::string gorvBinary() {
  return GORV_BINARY;
}
std::string serverBinary() {
  return GORV_SERVER_BINARY;
}
std::string fixturesDir() {
  return GORV_FIXTURES_DIR;
}

std::string hb(const std::string& text) {
  return "\x1b[0;1;38;5;37m" + text + "\x1b[0m";
}
std::string errorLine(const std::string& text) {
  return "\x1b[0;1;38;5;160m✘\x1b[0m " + text + "\n";
}
std::string successLine(const std::string& text) {
  return "\x1b[0;1;38;5;34m✓\x1b[0m " + text + "\n";
}
std::string warningLine(const std::string& text) {
  return "\x1b[0;1;38;5;208m!\x1b[0m " + text + "\n";
}

GorvEnv::GorvEnv() = default;

std::map<std::string, std::string> GorvEnv::env() const {
  std::map<std::string, std::string> env{{"HOME", home()}, {"LANG", "C.UTF-8"}};
  if (cliRootSet) {
    env["GORV_CLI_ROOT"] = cliRoot;
  }
  // Extras are applied last, so a test can override HOME, LANG or GORV_CLI_ROOT.
  for (const auto& [k, v] : extraEnv) {
    env[k] = v;
  }
  return env;
}

ProcessResult GorvEnv::run(const std::vector<std::string>& args, const std::string& cwd,
                           const std::string& input) const {
  ProcessOptions options;
  options.cwd = cwd.empty() ? home() : cwd;
  options.env = env();
  // An empty string leaves the optional unset, which gives the program /dev/null instead of a
  // pipe.
  if (!input.empty()) {
    options.input = input;
  }
  return runProcess(gorvBinary(), args, options);
}

std::vector<std::string> GorvEnv::bashCompletions(const std::vector<std::string>& words,
                                                  const std::string& cwd) const {
  std::string script = "source <(gorv completion bash)\nCOMP_WORDS=(gorv";
  for (const auto& word : words) {
    script += " " + util::shellQuote(word);
  }
  // Entry 0 of COMP_WORDS is gorv itself, so the index of the last word equals words.size(): for
  // "a" and "b" the array is gorv, a, b and COMP_CWORD is 2.
  script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
            "\n_gorv_completion\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  return shellLines("/bin/bash", script, cwd);
}

std::vector<std::string> GorvEnv::fishCompletions(const std::string& line,
                                                  const std::string& cwd) const {
  return shellLines("/usr/bin/fish",
                    "gorv completion fish | source; complete -C " + util::shellQuote(line), cwd);
}

std::vector<std::string> GorvEnv::shellLines(const std::string& shell, const std::string& script,
                                             const std::string& cwd) const {
  ProcessOptions options;
  options.cwd = cwd.empty() ? home() : cwd;
  options.env = env();
  // The scripts call gorv by name, so the binary's folder must come first. This also replaces a
  // PATH from extraEnv.
  options.env["PATH"] = std::filesystem::path(gorvBinary()).parent_path().string() + ":" +
                        (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
  auto r = runProcess(shell, {"-c", script}, options);
  if (r.status != 0) {
    throw std::runtime_error(shell + " completion failed: " + r.out + r.err);
  }
  std::vector<std::string> lines;
  // With no completions the bash printf still prints one bare newline; dropping empty lines turns
  // that into an empty result.
  for (const auto& line : util::split(r.out, '\n')) {
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace gorv::test
