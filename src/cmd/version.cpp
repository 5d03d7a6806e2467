/*
 * Builds the `version` command, whose action writes the version text compiled in as GORV_VERSION
 * to the context's streams and ends with a default status.
 */
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "context/context.hpp"
#include "shell/print.hpp"

namespace gorv::cmd {

namespace {
constexpr const char* gorvCliVersion = GORV_VERSION;

void printVersionInfo(IOStreams& io) {
  pNoticef(io, "Version: {}\n", color::HB(gorvCliVersion));
}
}  // namespace

std::unique_ptr<CommandNode> NewVersionCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "version";
  cmd->shortDesc = "Print gorv-cli version";
  // The action keeps a reference to context, so the context must outlive the command.
  cmd->run = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    printVersionInfo(context.IO());
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
