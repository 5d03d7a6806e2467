#include "app/app.hpp"

#include <csignal>
#include <exception>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "shell/print.hpp"

namespace gorv {

namespace {

int unexpectedFailure(const char* what) noexcept {
  try {
    logger::Error(fmt::format("Unexpected failure: {}", what));
    pError("Unexpected failure. Run the command with --verbose for details.");
  } catch (...) {
    // Printing failed as well; the status still tells.
  }
  return 1;
}

}  // namespace

int runMain(int argc, char** argv) {
  // Writes to a closed pipe must fail, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    Context context;
    auto root = cmd::NewRootCommand(context);
    CommandRunner runner(*root);
    auto result = runner.Execute(std::vector<std::string>(argv + 1, argv + argc));
    if (!result) {
      logger::Error(result.error());
      return cmd::printFailure(result.error());
    }
    return *result;
  } catch (const std::exception& e) {
    // Nothing may end the process unannounced: one line, status 1.
    return unexpectedFailure(e.what());
  } catch (...) {
    return unexpectedFailure("unknown exception");
  }
}

}  // namespace gorv
