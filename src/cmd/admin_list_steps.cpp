// gorv admin list_steps: the ordered deployment steps of a component type, for
// scripts that pick steps for a headless deployment.
#include "admin/config/admin_config.hpp"
#include "cmd/admin_headless_options.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/helpers.hpp"
#include "shell/io_streams.hpp"
#include "shell/print.hpp"
#include "util/json.hpp"

namespace gorv::cmd {

namespace {

struct adminListStepsOptions {
  std::string component;
  bool json = false;
};

// Needs no deployment: a component made from the type key alone is enough to look up its steps. A
// key that yields no steps is reported as a component that does not exist.
ExitStatus runAdminListSteps(IOStreams& io, const adminListStepsOptions& options) {
  admin::config::Component component{options.component};
  std::vector<std::string> steps = component.Steps();
  if (steps.empty()) {
    return stop(io, "Component does not exist");
  }
  std::string out;
  if (options.json) {
    util::OrderedJson list = util::OrderedJson::array();
    for (const auto& id : steps) {
      // Each step is an object of its own with the identifier as its key, so the array keeps the
      // installation order: [{"id":"description"}, ...].
      list.push_back(util::OrderedJson{{id, component.StepDescription(id)}});
    }
    out = list.dump() + "\n";
  } else {
    // The first column is six characters and a space wide, while the rows below add only one
    // space, so the columns line up for six-character identifiers.
    out = "ID     Description\n------ -----------\n";
    for (const auto& id : steps) {
      out += id + " " + component.StepDescription(id) + "\n";
    }
  }
  // Output for scripts: standard output only, never the log.
  (void)io.Out().Output(2, out);
  return {};
}

}  // namespace

std::unique_ptr<CommandNode> NewAdminListStepsCommand(Context& context) {
  auto options = std::make_shared<adminListStepsOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "list_steps";
  cmd->shortDesc = "List deployment steps for Mave DAM";
  cmd->TextFlag(options->component, "component", "c", "", componentFlagHelp(), true);
  cmd->BoolFlag(options->json, "json", "j", "Output in json format", true);
  // Without a component the help is shown and status 0 ends the command here as a success. The
  // empty status lets it go on to the run function.
  cmd->preRun = [&context, options](CommandNode& self, const Args&) -> Result<ExitStatus> {
    if (options->component.empty()) {
      context.IO().PrintText(self.HelpText());
      return 0;
    }
    return {};
  };
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runAdminListSteps(context.IO(), *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
