// gorv admin deploy: installs components of a deployment on their servers,
// headless from flags or walking down menus to a step selector that shows
// what is done and ticks what is left.
#include <fmt/format.h>

#include "admin/config/catalogue.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "cmd/admin_deploy.hpp"
#include "cmd/admin_headless_options.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/helpers.hpp"
#include "forms/admin_component_step_selector.hpp"
#include "forms/admin_forms.hpp"
#include "shell/exit.hpp"
#include "shell/logger.hpp"
#include "shell/print.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

std::vector<std::string> parseDeploySteps(std::string_view flag) {
  return util::split(util::removeWhiteSpace(flag), ',');
}

bool deployServer(models::AdminConfig& config, const std::string& configFilePath,
                  models::admin_config::Deployment& deployment,
                  models::admin_config::Component& component, models::admin_config::Server& server,
                  std::vector<std::string> steps) {
  pNoticef("Deploying {} on {}\n", color::HB(component.Name()), color::HB(server.Hostname));
  services::ServerDeployerService deployer(
      {configFilePath, {}}, {&config, &deployment, &component, &server, std::move(steps)});
  if (!deployer.Deploy()) {
    pError("Failed to deploy.");
    return false;
  }
  pSuccessf("Server {} deployed.\n", color::HB(server.Hostname));
  return true;
}

namespace {

using models::AdminConfig;
using models::admin_config::Component;
using models::admin_config::Deployment;
using models::admin_config::Server;
namespace types = models::admin_config;

struct adminDeployOptions {
  adminHeadlessOptions headless;
  std::string steps;
};

void askOrExit(forms::BaseForm& form) {
  if (!form.Ask()) {
    pError(kReadFailed);
    exitWith(1);
  }
}

std::string askMenu(forms::AdminMenu menu, std::vector<std::string> options) {
  menu.Fields().front().ResetSelectOptions(options);
  askOrExit(menu);
  return menu.Selection();
}

void runHeadless(AdminConfig& config, const std::string& path, const adminDeployOptions& options) {
  auto params = getHeadlessParams(options.headless, config);
  if (!params) {
    pError(params.error().message);
    exitWith(1);
  }
  std::vector<std::string> steps =
      options.steps.empty() ? params->Component->Steps() : parseDeploySteps(options.steps);
  if (!deployServer(config, path, *params->Deployment, *params->Component, *params->Server,
                    std::move(steps))) {
    exitWith(1);
  }
}

void noticeToCreate(const char* format) {
  pNoticef(fmt::runtime(format), color::HB("gorv admin setup"));
}

// The server menu and the step menu, until "[back]".
void deployServers(AdminConfig& config, const std::string& path, Deployment& deployment,
                   Component& component) {
  for (;;) {
    std::vector<std::string> hostnames = component.ServerHostnames();
    hostnames.emplace_back("[back]");
    std::string choice = askMenu(forms::AdminServerSelector(component), hostnames);
    if (choice == "[back]") {
      return;
    }
    Server* server = component.FindServerByHostname(choice);
    if (server == nullptr) {
      continue;
    }
    auto selector = forms::NewAdminDeploymentStepSelector(component, *server);
    askOrExit(selector);
    std::vector<std::string> steps = selector.Steps();
    if (steps.empty()) {
      continue;
    }
    logger::Debugf("Selected steps: [{}]", util::join(steps, " "));
    deployServer(config, path, deployment, component, *server, std::move(steps));
  }
}

void runInteractive(AdminConfig& config, const std::string& path) {
  if (!config.Deployments || config.Deployments->empty()) {
    noticeToCreate("You don't have any deployments yet.\nRun {} to create one.\n");
    return;
  }
  for (;;) {
    std::vector<std::string> names = config.DeploymentNames();
    names.emplace_back("[exit]");
    std::string choice = askMenu(forms::AdminDeploymentSelector(config), names);
    if (choice == "[exit]") {
      return;
    }
    Deployment* deployment = config.FindDeploymentByName(choice);
    if (deployment == nullptr) {
      continue;
    }
    if (deployment->Components.empty()) {
      noticeToCreate("You don't have any components yet.\nRun {} to create one.\n");
      continue;
    }
    std::vector<std::string> components = deployment->ComponentNames({types::kMaved});
    if (components.empty()) {
      noticeToCreate("You don't have any components to deploy yet.\nRun {} to create one.\n");
      continue;
    }
    components.emplace_back("[back]");
    for (;;) {
      std::string picked = askMenu(forms::AdminComponentSelector(*deployment), components);
      if (picked == "[back]") {
        break;
      }
      Component* component = deployment->FindComponentByName(picked);
      if (component == nullptr) {
        continue;
      }
      if (component->Servers.empty()) {
        noticeToCreate(
            "You don't have any servers yet for this component. Run {} to create one.\n");
        break;
      }
      deployServers(config, path, *deployment, *component);
    }
  }
}

}  // namespace

std::unique_ptr<CommandNode> NewAdminDeployCommand(Context& context) {
  auto options = std::make_shared<adminDeployOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "deploy";
  cmd->shortDesc = "Manage Mave DAM deployments";
  assignHeadlessFlags(*cmd, options->headless);
  cmd->TextFlag(options->steps, "steps", "t", "", "Deployment steps to run", true);
  cmd->run = [&context, options](CommandNode&, const Args&) {
    AdminConfig& config = *context.adminConfig;
    std::string path = context.AdminConfigFilePath();
    if (options->headless.run) {
      runHeadless(config, path, *options);
    } else {
      runInteractive(config, path);
    }
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
