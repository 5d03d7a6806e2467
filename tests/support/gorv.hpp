// Runs the built gorv binary in a temporary home, as a user would.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace gorv::test {

std::string gorvBinary();
std::string serverBinary();
std::string fixturesDir();

// Colour sequences as the program prints them, for exact expectations.
std::string hb(const std::string& text);
std::string errorLine(const std::string& text);    // "✘ text\n"
std::string successLine(const std::string& text);  // "✓ text\n"
std::string warningLine(const std::string& text);  // "! text\n"

class GorvEnv {
 public:
  GorvEnv();
  const std::string& home() const { return tmp_.path(); }
  std::string path(const std::string& relative) const { return tmp_.sub(relative); }
  // Environment for the binary: HOME, GORV_CLI_ROOT (when set) and extras.
  std::map<std::string, std::string> env() const;
  ProcessResult run(const std::vector<std::string>& args, const std::string& cwd = "",
                    const std::string& input = "") const;
  // What bash's completion offers for the words typed so far (the last one
  // being completed, possibly empty): the script of `gorv completion bash`
  // sourced in a real bash, its function run on COMP_WORDS and COMP_CWORD.
  std::vector<std::string> bashCompletions(const std::vector<std::string>& words,
                                           const std::string& cwd = "") const;
  // What fish offers for the command line typed so far: the script of
  // `gorv completion fish` sourced in a real fish, asked with `complete -C`.
  std::vector<std::string> fishCompletions(const std::string& line,
                                           const std::string& cwd = "") const;

  std::map<std::string, std::string> extraEnv;
  std::string cliRoot;  // empty: unset
  bool cliRootSet = false;

 private:
  // The lines a shell script prints, run with the binary first on the path.
  std::vector<std::string> shellLines(const std::string& shell, const std::string& script,
                                      const std::string& cwd) const;

  TempDir tmp_;
};

}  // namespace gorv::test
