// gorv admin setup: the interactive editor of deployments, components, servers
// and SSH settings. Every change is saved at once, so leaving a menu never
// loses work and an interrupt loses at most the form being filled.
#include <fmt/format.h>

#include "admin/config/admin_config_lock.hpp"
#include "admin/config/admin_config_services.hpp"
#include "admin/config/catalogue.hpp"
#include "admin/forms/admin_forms.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/helpers.hpp"
#include "exec/executor.hpp"
#include "shell/exit.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"

#ifndef GORV_HELP_SITE_HOST
#define GORV_HELP_SITE_HOST "help.quenmark.com"
#endif

namespace gorv::cmd {

void exitOnSaveConflict() {
  if (std::string conflict = admin::config::adminConfigSaveConflict(); !conflict.empty()) {
    pError(conflict);
    exitWith(1);
  }
}

void saveAdminConfig(const models::AdminConfig& config) {
  if (config.FilePath.empty()) {
    pError("Failed to save the configuration. Admin config file path not set.");
    exitWith(1);
  }
  // A first run found no folder to lock at start, so there was no file to load;
  // its first save takes the lock. A file there now was written by another
  // editor meanwhile, and saving this record would drop its deployments.
  bool lateLock = !admin::config::AdminConfigLock::Held();
  if (auto locked = admin::config::AdminConfigLock::Hold(config.FilePath); !locked) {
    pError(locked.error().message);
    exitWith(1);
  }
  if (lateLock && util::pathState(config.FilePath) != util::PathState::Missing) {
    pErrorf("{} was created by another gorv process meanwhile; nothing was saved. Run {} again.\n",
            color::HB(config.FilePath), color::HB("gorv admin setup"));
    exitWith(1);
  }
  if (!admin::config::AdminConfigCreatorService({config.FilePath}, &config).Create()) {
    exitOnSaveConflict();
    pError("Failed to save the configuration.");
    exitWith(1);
  }
}

namespace {

using models::AdminConfig;
using models::admin_config::Component;
using models::admin_config::Deployment;
using models::admin_config::Server;
using models::admin_config::SshConfig;
namespace types = models::admin_config;

constexpr const char* kAnswerReadFailed = "Failed to read user input.";
constexpr const char* kSetUpFailed = "Failed to set up while reading user input.";
constexpr const char* kHelpVersion = "2026.5.0";

void askOrExit(forms::BaseForm& form, const char* failure) {
  if (!form.Ask()) {
    pError(failure);
    exitWith(1);
  }
}

void askForOrExit(forms::BaseForm& form, const char* name) {
  if (!form.AskFor(name)) {
    pError(kSetUpFailed);
    exitWith(1);
  }
}

// Removes the very record a menu has open. Lookups by name take the first
// match, so removing another record of the same name would delete data the
// user never chose.
template <class T>
void eraseRecord(std::vector<T>& list, const T& record) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (&*it == &record) {
      list.erase(it);
      return;
    }
  }
}

std::string helpAddress() {
  return fmt::format("https://{}/zelta-core/zelta-dam/{}/index.html#cshid=DeploymentCLISteps",
                     GORV_HELP_SITE_HOST, kHelpVersion);
}

void showHelp() {
  std::string address = helpAddress();
  if (!exec::OpenWithDesktop(address)) {
    logger::Printf("{}, go to {}\n", color::HB("For help"), address);
  }
}

forms::Confirmation askConfirmation() {
  forms::Confirmation confirmation;
  askOrExit(confirmation, kSetUpFailed);
  return confirmation;
}

// Servers and their SSH settings.

std::string renderServerSelectorForm(const Component& component) {
  auto form = admin::forms::AdminServerSelector(component);
  askOrExit(form, kSetUpFailed);
  return form.Selection();
}

Server renderServerCreateForm(const Component& component) {
  auto form = admin::forms::AdminServerCreate(component);
  askOrExit(form, kSetUpFailed);
  Server server;
  server.Hostname = form.Value();
  return server;
}

void renderServerEditForm(const Component& component, Server& server) {
  auto form = admin::forms::AdminServerEdit(component, server);
  askOrExit(form, kSetUpFailed);
  server.Hostname = form.Value();
}

// Leaves exactly the members the chosen method needs, so switching method
// drops the secrets of the previous one. The host-key switch is never touched.
void renderSshConfigForm(Server& server) {
  SshConfig ssh = server.SshConfig.value_or(SshConfig{});
  admin::forms::AdminSshConfigEdit form(ssh);
  askForOrExit(form, "port");
  ssh.Port = form.Port();
  askForOrExit(form, "usernameSource");
  ssh.UsernameSource = form.UsernameSource();
  if (ssh.UsernameSource == "custom") {
    askForOrExit(form, "username");
    ssh.Username = form.Username();
  } else {
    ssh.Username.clear();
  }
  askForOrExit(form, "authMethod");
  ssh.AuthMethod = form.AuthMethod();
  ssh.KeyPath.clear();
  ssh.KeyPassword.clear();
  ssh.Password.clear();
  if (ssh.AuthMethod == "key" || ssh.AuthMethod == "protected_key") {
    askForOrExit(form, "keyPath");
    ssh.KeyPath = form.KeyPath();
  }
  if (ssh.AuthMethod == "protected_key") {
    askForOrExit(form, "keyPassword");
    ssh.KeyPassword = form.KeyPassword();
  }
  if (ssh.AuthMethod == "password") {
    askForOrExit(form, "password");
    ssh.Password = form.Password();
  }
  server.SshConfig = std::move(ssh);
}

forms::Confirmation renderServerDeleteForm(const Component&, const Server&) {
  return askConfirmation();
}

void renderServerEditSelectorForm(AdminConfig& config, Component& component, Server& server) {
  for (;;) {
    auto menu = admin::forms::AdminServerEditSelector(server);
    askOrExit(menu, kSetUpFailed);
    std::string choice = menu.Selection();
    if (choice == "[edit]") {
      renderServerEditForm(component, server);
      saveAdminConfig(config);
    } else if (choice == "[edit SSH configuration]") {
      renderSshConfigForm(server);
      saveAdminConfig(config);
    } else if (choice == "[delete]") {
      if (renderServerDeleteForm(component, server).Confirmed()) {
        eraseRecord(component.Servers, server);
        saveAdminConfig(config);
        return;
      }
    } else {
      return;
    }
  }
}

void renderServersListing(AdminConfig& config, Component& component) {
  for (;;) {
    std::string choice = renderServerSelectorForm(component);
    if (choice == "[back]") {
      return;
    }
    if (choice == "[create]") {
      component.AddServer(renderServerCreateForm(component));
      saveAdminConfig(config);
      renderServerEditSelectorForm(config, component, component.Servers.back());
    } else if (Server* server = component.FindServerByHostname(choice)) {
      renderServerEditSelectorForm(config, component, *server);
    }
  }
}

// Attribute forms: except for Mave Search, the answers replace the whole map.

void renderComponentAttributesMavedEditForm(Component& component) {
  admin::forms::AdminComponentAttributesMavedEdit form(component);
  askOrExit(form, kSetUpFailed);
  component.Attributes = {
      {"maveport", form.Maveport()},       {"username", form.Username()},
      {"password", form.Password()},       {"charset", form.Charset()},
      {"fingerprint", form.Fingerprint()},
  };
}

void renderComponentAttributesDozoZadiziEditForm(Component& component) {
  admin::forms::AdminComponentAttributesDozoZadiziEdit form(component);
  askOrExit(form, kSetUpFailed);
  component.Attributes["initial_indexing"] = form.InitialIndexing();
}

void renderComponentAttributesDuriRezevoEditForm(Component& component,
                                                 const Component* dozoZadiziComponent) {
  admin::forms::AdminComponentAttributesDuriRezevoEdit form(component, dozoZadiziComponent);
  askOrExit(form, kSetUpFailed);
  component.Attributes = {{"dozozadizi_hostname", form.DozoZadiziHostname()}};
}

void renderComponentAttributesDamEditForm(Component& component) {
  admin::forms::AdminComponentAttributesDamEdit form(component);
  askOrExit(form, kSetUpFailed);
  component.Attributes = {
      {"setup", "combo"},
      {"hostname", form.Hostname()},
      {"email", form.Email()},
      {"default_company", form.DefaultCompany()},
      {"admin_password", form.AdminPassword()},
      {"auth_method", "zelta"},
      {"search_engine", "dozozadizi"},
      {"integration_bot_name", form.IntegrationBotName()},
  };
}

// Components.

std::string renderComponentSelectorForm(const Deployment& deployment) {
  auto form = admin::forms::AdminComponentSelector(deployment);
  askOrExit(form, kAnswerReadFailed);
  return form.Selection();
}

Component renderComponentCreateForm() {
  admin::forms::AdminComponentCreate form;
  askOrExit(form, kSetUpFailed);
  Component component;
  component.Type = Component::MapNameToShortcut(form.Type());
  return component;
}

forms::Confirmation renderComponentDeleteForm(const Deployment&, const Component&) {
  return askConfirmation();
}

void editComponentDetails(Deployment& deployment, Component& component) {
  if (component.Type == types::kMaved) {
    renderComponentAttributesMavedEditForm(component);
  } else if (component.Type == types::kDozoZadizi) {
    renderComponentAttributesDozoZadiziEditForm(component);
  } else if (component.Type == types::kDuriRezevo) {
    renderComponentAttributesDuriRezevoEditForm(component,
                                                deployment.FindComponentByType(types::kDozoZadizi));
  } else if (component.Type == types::kDam) {
    renderComponentAttributesDamEditForm(component);
  }
}

void renderComponentEditSelectorForm(AdminConfig& config, Deployment& deployment,
                                     Component& component) {
  for (;;) {
    auto menu = admin::forms::AdminComponentEditSelector(component);
    askOrExit(menu, kSetUpFailed);
    std::string choice = menu.Selection();
    if (choice == "[edit details]") {
      editComponentDetails(deployment, component);
      saveAdminConfig(config);
    } else if (choice == "[edit servers]") {
      renderServersListing(config, component);
    } else if (choice == "[delete]") {
      if (renderComponentDeleteForm(deployment, component).Confirmed()) {
        eraseRecord(deployment.Components, component);
        saveAdminConfig(config);
        return;
      }
    } else {
      return;
    }
  }
}

void renderComponentsListing(AdminConfig& config, Deployment& deployment) {
  for (;;) {
    std::string choice = renderComponentSelectorForm(deployment);
    if (choice == "[back]") {
      return;
    }
    if (choice == "[create]") {
      deployment.AddComponent(renderComponentCreateForm());
      saveAdminConfig(config);
      renderComponentEditSelectorForm(config, deployment, deployment.Components.back());
    } else if (Component* component = deployment.FindComponentByName(choice)) {
      renderComponentEditSelectorForm(config, deployment, *component);
    }
  }
}

// Deployments.

std::string renderDeploymentSelectorForm(const AdminConfig& config) {
  auto form = admin::forms::AdminDeploymentSelector(config);
  askOrExit(form, kAnswerReadFailed);
  return form.Selection();
}

Deployment renderDeploymentCreateForm(const AdminConfig& config) {
  auto form = admin::forms::AdminDeploymentCreate(config);
  askOrExit(form, kSetUpFailed);
  Deployment deployment;
  deployment.Name = form.Value();
  return deployment;
}

void renderDeploymentEditForm(const AdminConfig& config, Deployment& deployment) {
  auto form = admin::forms::AdminDeploymentEdit(config, deployment);
  askOrExit(form, kSetUpFailed);
  deployment.Name = form.Value();
}

forms::Confirmation renderDeploymentDeleteForm(const AdminConfig&, const Deployment&) {
  return askConfirmation();
}

void renderDeploymentEditSelectorForm(AdminConfig& config, Deployment& deployment) {
  for (;;) {
    auto menu = admin::forms::AdminDeploymentEditSelector(deployment);
    askOrExit(menu, kSetUpFailed);
    std::string choice = menu.Selection();
    if (choice == "[edit details]") {
      renderDeploymentEditForm(config, deployment);
      saveAdminConfig(config);
    } else if (choice == "[edit components]") {
      renderComponentsListing(config, deployment);
    } else if (choice == "[delete]") {
      if (renderDeploymentDeleteForm(config, deployment).Confirmed()) {
        eraseRecord(*config.Deployments, deployment);
        saveAdminConfig(config);
        return;
      }
    } else {
      return;
    }
  }
}

void runAdminSetup(Context& context) {
  if (!context.adminConfig) {
    context.adminConfig = std::make_shared<AdminConfig>(models::NewAdminConfig());
  }
  AdminConfig& config = *context.adminConfig;
  config.FilePath = context.AdminConfigFilePath();
  for (;;) {
    std::string choice = renderDeploymentSelectorForm(config);
    if (choice == "[exit]") {
      break;
    }
    if (choice == "[create]") {
      config.AddDeployment(renderDeploymentCreateForm(config));
      saveAdminConfig(config);
      renderDeploymentEditSelectorForm(config, config.Deployments->back());
    } else if (choice == "[show help]") {
      showHelp();
    } else if (Deployment* deployment = config.FindDeploymentByName(choice)) {
      renderDeploymentEditSelectorForm(config, *deployment);
    }
  }
  pSuccessf("{} is set up for {}.\n", color::HB("gorv-cli"),
            color::HB(util::dirName(config.FilePath)));
}

}  // namespace

std::unique_ptr<CommandNode> NewAdminSetupCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "setup";
  cmd->shortDesc = "Setup Mave DAM deployments";
  cmd->run = [&context](CommandNode&, const Args&) { runAdminSetup(context); };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
