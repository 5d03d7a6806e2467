#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "shell/print.hpp"

namespace gorv::cmd {

namespace {
constexpr const char* gorvCliVersion = GORV_VERSION;

void printVersionInfo() {
  pNoticef("Version: {}\n", color::HB(gorvCliVersion));
}
}  // namespace

std::unique_ptr<CommandNode> NewVersionCommand() {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "version";
  cmd->shortDesc = "Print gorv-cli version";
  cmd->run = [](CommandNode&, const Args&) -> Result<ExitStatus> {
    printVersionInfo();
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
