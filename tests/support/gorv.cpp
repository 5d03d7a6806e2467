#include "support/gorv.hpp"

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
  if (!input.empty()) {
    options.input = input;
  }
  return runProcess(gorvBinary(), args, options);
}

}  // namespace gorv::test
