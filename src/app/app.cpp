#include "app/app.hpp"

#include <csignal>
#include <exception>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "exec/ssh_sharing.hpp"
#include "shell/io_streams.hpp"
#include "shell/print.hpp"

namespace gorv {

namespace {

int unexpectedFailure(IOStreams& io, const char* what) noexcept {
  try {
    logger::Error(fmt::format("Unexpected failure: {}", what));
    pError(io, "Unexpected failure. Run the command with --verbose for details.");
  } catch (...) {
    // Printing failed as well; the status still tells.
  }
  return 1;
}

}  // namespace

int runMain(int argc, char** argv) {
  // git's ssh while gorv shares SSH connections: nothing of the command line.
  if (argc > 1 && std::string_view(argv[1]) == exec::kSshSessionArgument) {
    return exec::runSshSession(std::vector<std::string>(argv + 2, argv + argc));
  }
  // Writes to a closed pipe must fail, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // The run's input and output: every print and log function of the
  // program writes through it (IOStreams::process()) until the run ends.
  auto io = IOStreams::System();
  IOStreams* previous = IOStreams::setProcess(io.get());
  struct Restore {
    IOStreams* previous;
    ~Restore() { IOStreams::setProcess(previous); }
  } restore{previous};
  try {
    Context context;
    context.SetIO(io.get());
    auto root = cmd::NewRootCommand(context);
    CommandRunner runner(*root, *io);
    auto result = runner.Execute(std::vector<std::string>(argv + 1, argv + argc));
    if (!result) {
      logger::Error(result.error());
      return cmd::printFailure(*io, result.error());
    }
    return *result;
  } catch (const std::exception& e) {
    // Nothing may end the process unannounced: one line, status 1.
    return unexpectedFailure(*io, e.what());
  } catch (...) {
    return unexpectedFailure(*io, "unknown exception");
  }
}

}  // namespace gorv
