#include "app/app.hpp"

#include <csignal>

#include "cmd/commands.hpp"
#include "shell/exit.hpp"
#include "shell/print.hpp"

namespace gorv {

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
      pError(result.error().message);
      return 1;
    }
    return 0;
  } catch (const ExitRequest& request) {
    return request.status;
  }
}

}  // namespace gorv
