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
#include "shell/io_streams.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"
#include "util/secret_masker.hpp"

#ifndef GORV_HELP_SITE_HOST
// Taken only when the build does not define the macro itself. It has to be a bare host name, since
// helpAddress() writes the scheme before it and the path after it.
#define GORV_HELP_SITE_HOST "help.quenmark.com"
#endif

namespace gorv::cmd {

// An empty conflict text means there is nothing to report. The empty status then lets the caller
// go on to its own message.
ExitStatus stopOnSaveConflict(IOStreams& io) {
  if (std::string conflict = admin::config::adminConfigSaveConflict(); !conflict.empty()) {
    return stop(io, conflict);
  }
  return {};
}

// Writes the whole configuration, whichever record was edited. An empty status means it was saved
// and the menu may go on; any other status has to be passed up by each menu until the command
// ends. The checks run from path to lock to foreign file, so nothing is written before all three
// have passed.
ExitStatus saveAdminConfig(IOStreams& io, const admin::config::AdminConfig& config) {
  if (config.FilePath.empty()) {
    return stop(io, "Failed to save the configuration. Admin config file path not set.");
  }
  // A first run found no folder to lock at start, so there was no file to load;
  // its first save takes the lock. A file there now was written by another
  // editor meanwhile, and saving this record would drop its deployments.
  bool lateLock = !admin::config::AdminConfigLock::Held();
  // Held() has to be read before this call, because taking the lock would hide that it was not
  // held at the start.
  if (auto locked = admin::config::AdminConfigLock::Hold(config.FilePath); !locked) {
    return stop(io, locked.error().message);
  }
  // Only a save that has just taken the lock treats an existing file as foreign. On the second
  // save of a first run the lock is already held, so the file written by the first save does not
  // stop it. Any state other than Missing stops the save, not just a readable file.
  if (lateLock && util::pathState(config.FilePath) != util::PathState::Missing) {
    pErrorf(io,
            "{} was created by another gorv process meanwhile; nothing was saved. Run {} again.\n",
            color::HB(config.FilePath), color::HB("gorv admin setup"));
    // This has to end the command. The lock is held by now, so another save in the same run would
    // skip the check above and overwrite the file.
    return 1;
  }
  // The conflict is asked for only after the write has failed. If there is one, its text replaces
  // the general message, so the user sees one reason and not two.
  if (!admin::config::AdminConfigCreatorService({config.FilePath}, &config).Create()) {
    if (auto ended = stopOnSaveConflict(io)) {
      return ended;
    }
    return stop(io, "Failed to save the configuration.");
  }
  return {};
}

namespace {

using admin::config::AdminConfig;
using admin::config::Component;
using admin::config::Deployment;
using admin::config::Server;
using admin::config::SshConfig;
namespace types = admin::config;

// Used by the deployment and component lists; the other menus and forms use kSetUpFailed.
constexpr const char* kAnswerReadFailed = "Failed to read user input.";
constexpr const char* kSetUpFailed = "Failed to set up while reading user input.";
constexpr const char* kHelpVersion = "2026.5.0";

// Asks the whole form. The answers stay in `form`, which is why it is taken by reference and read
// by the caller afterwards.
ExitStatus askOrStop(IOStreams& io, forms::BaseForm& form, const char* failure) {
  if (auto asked = form.Ask(io); !asked) {
    return stopAsking(io, asked.error(), failure);
  }
  return {};
}

// Asks a single question of a form, so that the caller can choose the next question from the
// answer. renderSshConfigForm is built on this.
ExitStatus askForOrStop(IOStreams& io, forms::BaseForm& form, const char* name) {
  if (auto asked = form.AskFor(io, name); !asked) {
    return stopAsking(io, asked.error(), kSetUpFailed);
  }
  return {};
}

// The form once asked, or the status that ends the command.
template <class Form>
OrExit<Form> asked(IOStreams& io, Form form, const char* failure) {
  // The form is owned here by value and handed back with its answers inside, so callers can pass a
  // temporary and read the result from what is returned.
  if (auto ended = askOrStop(io, form, failure)) {
    return tl::unexpected(*ended);
  }
  return form;
}

// A password this short is masked in the log and on the screen only where it
// stands as a word of its own: said when it is entered.
void warnIfShortPassword(IOStreams& io, const std::string& password) {
  // An empty password gives no warning, and neither does one of exactly kShortSecretLength. size()
  // counts bytes, so a password with non-ASCII characters can reach the limit with fewer
  // characters. The password is kept either way.
  if (!password.empty() && password.size() < util::kShortSecretLength) {
    pWarningf(io,
              "This password is shorter than {} characters: the log and the screen mask it only "
              "where it stands as a word of its own.\n",
              util::kShortSecretLength);
  }
}

// Removes the very record a menu has open. Lookups by name take the first
// match, so removing another record of the same name would delete data the
// user never chose.
template <class T>
void eraseRecord(std::vector<T>& list, const T& record) {
  // `record` has to be a reference to an element of `list` itself, as the match is by address; a
  // copy with equal contents would remove nothing. Once erased, the caller's reference no longer
  // stands for that record, so the caller must leave its menu and not use it again.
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

void showHelp(IOStreams& io) {
  std::string address = helpAddress();
  // The address is printed only when the desktop could not open it. Failing to open help does not
  // end the command.
  if (!exec::OpenWithDesktop(address)) {
    io.Printf("{}, go to {}\n", color::HB("For help"), address);
  }
}

// The entry picked in a menu, or the status that ends the command.
OrExit<std::string> selection(IOStreams& io, admin::forms::AdminMenu menu, const char* failure) {
  // The result is either a bracketed entry such as "[create]" or the name of a record. Callers
  // compare the bracketed ones first and look up the rest by name.
  auto form = asked(io, std::move(menu), failure);
  if (!form) {
    return tl::unexpected(form.error());
  }
  return form->Selection();
}

// Whether the user confirmed, or the status that ends the command.
OrExit<bool> askConfirmation(IOStreams& io) {
  // The result has two layers: testing it tells whether the question was answered at all, and
  // dereferencing it gives the answer. Testing only the first would take a "no" for a "yes".
  auto confirmation = asked(io, forms::Confirmation(), kSetUpFailed);
  if (!confirmation) {
    return tl::unexpected(confirmation.error());
  }
  return confirmation->Confirmed();
}

// Servers and their SSH settings.

OrExit<Server> renderServerCreateForm(IOStreams& io, const Component& component) {
  auto form = asked(io, admin::forms::AdminServerCreate(component), kSetUpFailed);
  if (!form) {
    return tl::unexpected(form.error());
  }
  // Only the host name is set. SshConfig stays unset until the SSH form of the server has been
  // completed.
  Server server;
  server.Hostname = form->Value();
  return server;
}

ExitStatus renderServerEditForm(IOStreams& io, const Component& component, Server& server) {
  auto form = asked(io, admin::forms::AdminServerEdit(component, server), kSetUpFailed);
  if (!form) {
    return form.error();
  }
  server.Hostname = form->Value();
  return {};
}

// Leaves exactly the members the chosen method needs, so switching method
// drops the secrets of the previous one. The host-key switch is never touched.
ExitStatus renderSshConfigForm(IOStreams& io, Server& server) {
  // All answers go into this copy, which starts from default settings when the server has none. If
  // the user interrupts at any question, the server keeps its earlier settings in full.
  SshConfig ssh = server.SshConfig.value_or(SshConfig{});
  admin::forms::AdminSshConfigEdit form(ssh);
  if (auto ended = askForOrStop(io, form, "port")) {
    return ended;
  }
  ssh.Port = form.Port();
  if (auto ended = askForOrStop(io, form, "usernameSource")) {
    return ended;
  }
  ssh.UsernameSource = form.UsernameSource();
  // A user name is asked for only with the "custom" source. For another source the old name is
  // cleared, so that it does not linger in the saved file.
  if (ssh.UsernameSource == "custom") {
    if (auto ended = askForOrStop(io, form, "username")) {
      return ended;
    }
    ssh.Username = form.Username();
  } else {
    ssh.Username.clear();
  }
  if (auto ended = askForOrStop(io, form, "authMethod")) {
    return ended;
  }
  ssh.AuthMethod = form.AuthMethod();
  // All three are cleared before the chosen method fills in its own. Going from "password" to
  // "protected_key" empties Password here, then asks for the key path and key password; "key"
  // refills KeyPath alone, and a method that matches none of the tests below leaves all three
  // empty.
  ssh.KeyPath.clear();
  ssh.KeyPassword.clear();
  ssh.Password.clear();
  if (ssh.AuthMethod == "key" || ssh.AuthMethod == "protected_key") {
    if (auto ended = askForOrStop(io, form, "keyPath")) {
      return ended;
    }
    ssh.KeyPath = form.KeyPath();
  }
  // "protected_key" passes through the block above as well, so it has its key path by now.
  if (ssh.AuthMethod == "protected_key") {
    if (auto ended = askForOrStop(io, form, "keyPassword")) {
      return ended;
    }
    ssh.KeyPassword = form.KeyPassword();
    warnIfShortPassword(io, ssh.KeyPassword);
  }
  if (ssh.AuthMethod == "password") {
    if (auto ended = askForOrStop(io, form, "password")) {
      return ended;
    }
    ssh.Password = form.Password();
    warnIfShortPassword(io, ssh.Password);
  }
  // The only write to the server, reached once every question has been answered. Saving is left to
  // the menu that called.
  server.SshConfig = std::move(ssh);
  return {};
}

// Shows the menu again after each edit, so it is built from the server's new values. Both edit
// entries save only after their form has succeeded. An empty status returns to the server list;
// any other ends the command.
ExitStatus renderServerEditSelectorForm(IOStreams& io, AdminConfig& config, Component& component,
                                        Server& server) {
  for (;;) {
    auto picked = selection(io, admin::forms::AdminServerEditSelector(server), kSetUpFailed);
    if (!picked) {
      return picked.error();
    }
    const std::string& choice = *picked;
    if (choice == "[edit]") {
      if (auto ended = renderServerEditForm(io, component, server)) {
        return ended;
      }
      if (auto ended = saveAdminConfig(io, config)) {
        return ended;
      }
    } else if (choice == "[edit SSH configuration]") {
      if (auto ended = renderSshConfigForm(io, server)) {
        return ended;
      }
      if (auto ended = saveAdminConfig(io, config)) {
        return ended;
      }
    } else if (choice == "[delete]") {
      auto confirmed = askConfirmation(io);
      if (!confirmed) {
        return confirmed.error();
      }
      if (*confirmed) {
        eraseRecord(component.Servers, server);
        // Returning here is required, as another turn of the loop would build the menu from a
        // `server` that is no longer in the list. If the save succeeds, the empty status leads
        // back to the list. A declined confirmation falls through and shows this menu again.
        return saveAdminConfig(io, config);
      }
    } else {
      return {};
    }
  }
}

ExitStatus renderServersListing(IOStreams& io, AdminConfig& config, Component& component) {
  for (;;) {
    auto choice = selection(io, admin::forms::AdminServerSelector(component), kSetUpFailed);
    if (!choice) {
      return choice.error();
    }
    if (*choice == "[back]") {
      return {};
    }
    if (*choice == "[create]") {
      auto server = renderServerCreateForm(io, component);
      if (!server) {
        return server.error();
      }
      // The server is saved with just its host name before its own menu opens, so an interrupt
      // there does not lose it.
      component.AddServer(std::move(*server));
      if (auto ended = saveAdminConfig(io, config)) {
        return ended;
      }
      // The menu gets the element inside the list, not the local `server`, which was moved from.
      // Edits and the lookup by address in eraseRecord both need the stored record.
      if (auto ended =
              renderServerEditSelectorForm(io, config, component, component.Servers.back())) {
        return ended;
      }
    } else if (Server* server = component.FindServerByHostname(*choice)) {
      // The record is looked up afresh on each turn, so no pointer outlives an addition or
      // deletion that could move the list's elements. A name without a match just shows the list
      // again.
      if (auto ended = renderServerEditSelectorForm(io, config, component, *server)) {
        return ended;
      }
    }
  }
}

// Attribute forms: except for Mave Search, the answers replace the whole map.

ExitStatus renderComponentAttributesMavedEditForm(IOStreams& io, Component& component) {
  auto form = asked(io, admin::forms::AdminComponentAttributesMavedEdit(component), kSetUpFailed);
  if (!form) {
    return form.error();
  }
  component.Attributes = {
      {"maveport", form->Maveport()},       {"username", form->Username()},
      {"password", form->Password()},       {"charset", form->Charset()},
      {"fingerprint", form->Fingerprint()},
  };
  // Comes after the attributes are stored: the warning informs and does not refuse the password.
  warnIfShortPassword(io, form->Password());
  return {};
}

ExitStatus renderComponentAttributesDozoZadiziEditForm(IOStreams& io, Component& component) {
  auto form =
      asked(io, admin::forms::AdminComponentAttributesDozoZadiziEdit(component), kSetUpFailed);
  if (!form) {
    return form.error();
  }
  component.Attributes["initial_indexing"] = form->InitialIndexing();
  return {};
}

ExitStatus renderComponentAttributesDuriRezevoEditForm(IOStreams& io, Component& component,
                                                       const Component* dozoZadiziComponent) {
  auto form = asked(
      io, admin::forms::AdminComponentAttributesDuriRezevoEdit(component, dozoZadiziComponent),
      kSetUpFailed);
  if (!form) {
    return form.error();
  }
  component.Attributes = {{"dozozadizi_hostname", form->DozoZadiziHostname()}};
  return {};
}

ExitStatus renderComponentAttributesDamEditForm(IOStreams& io, Component& component) {
  auto form = asked(io, admin::forms::AdminComponentAttributesDamEdit(component), kSetUpFailed);
  if (!form) {
    return form.error();
  }
  // Five values come from the form; "setup", "auth_method" and "search_engine" are fixed here. As
  // the map is replaced, each edit writes those three back to these values, whatever the file held
  // before.
  component.Attributes = {
      {"setup", "combo"},
      {"hostname", form->Hostname()},
      {"email", form->Email()},
      {"default_company", form->DefaultCompany()},
      {"admin_password", form->AdminPassword()},
      {"auth_method", "zelta"},
      {"search_engine", "dozozadizi"},
      {"integration_bot_name", form->IntegrationBotName()},
  };
  warnIfShortPassword(io, form->AdminPassword());
  return {};
}

// Components.

OrExit<Component> renderComponentCreateForm(IOStreams& io) {
  auto form = asked(io, admin::forms::AdminComponentCreate(), kSetUpFailed);
  if (!form) {
    return tl::unexpected(form.error());
  }
  Component component;
  // The form answers with a display name, while the rest of the code compares Type with shortcuts
  // such as types::kDam. Storing the name unmapped would leave editComponentDetails without a
  // match.
  component.Type = Component::MapNameToShortcut(form->Type());
  return component;
}

// Picks the form by component type and changes the record in memory only; the caller saves it.
ExitStatus editComponentDetails(IOStreams& io, Deployment& deployment, Component& component) {
  if (component.Type == types::kMaved) {
    return renderComponentAttributesMavedEditForm(io, component);
  }
  if (component.Type == types::kDozoZadizi) {
    return renderComponentAttributesDozoZadiziEditForm(io, component);
  }
  if (component.Type == types::kDuriRezevo) {
    // The other component is looked up in the same deployment at each edit, so the form works from
    // its present state.
    return renderComponentAttributesDuriRezevoEditForm(
        io, component, deployment.FindComponentByType(types::kDozoZadizi));
  }
  if (component.Type == types::kDam) {
    return renderComponentAttributesDamEditForm(io, component);
  }
  // Other types have no details to ask for. This counts as success, so the caller still saves and
  // shows its menu again.
  return {};
}

// The deployment is passed along with the component because its details may depend on a sibling,
// and because deleting removes the component from the deployment's list.
ExitStatus renderComponentEditSelectorForm(IOStreams& io, AdminConfig& config,
                                           Deployment& deployment, Component& component) {
  for (;;) {
    auto picked = selection(io, admin::forms::AdminComponentEditSelector(component), kSetUpFailed);
    if (!picked) {
      return picked.error();
    }
    const std::string& choice = *picked;
    if (choice == "[edit details]") {
      if (auto ended = editComponentDetails(io, deployment, component)) {
        return ended;
      }
      if (auto ended = saveAdminConfig(io, config)) {
        return ended;
      }
    } else if (choice == "[edit servers]") {
      // No save follows, since the server menus save each change themselves.
      if (auto ended = renderServersListing(io, config, component)) {
        return ended;
      }
    } else if (choice == "[delete]") {
      auto confirmed = askConfirmation(io);
      if (!confirmed) {
        return confirmed.error();
      }
      if (*confirmed) {
        eraseRecord(deployment.Components, component);
        // Leaves at once, as `component` no longer refers to the deleted record.
        return saveAdminConfig(io, config);
      }
    } else {
      return {};
    }
  }
}

ExitStatus renderComponentsListing(IOStreams& io, AdminConfig& config, Deployment& deployment) {
  for (;;) {
    auto choice =
        selection(io, admin::forms::AdminComponentSelector(deployment), kAnswerReadFailed);
    if (!choice) {
      return choice.error();
    }
    if (*choice == "[back]") {
      return {};
    }
    if (*choice == "[create]") {
      auto component = renderComponentCreateForm(io);
      if (!component) {
        return component.error();
      }
      deployment.AddComponent(std::move(*component));
      if (auto ended = saveAdminConfig(io, config)) {
        return ended;
      }
      // back() is read after the addition, so the menu works on the stored component. Nothing adds
      // to this list while that menu is open, which keeps the reference valid.
      if (auto ended = renderComponentEditSelectorForm(io, config, deployment,
                                                       deployment.Components.back())) {
        return ended;
      }
    } else if (Component* component = deployment.FindComponentByName(*choice)) {
      if (auto ended = renderComponentEditSelectorForm(io, config, deployment, *component)) {
        return ended;
      }
    }
  }
}

// Deployments.

OrExit<Deployment> renderDeploymentCreateForm(IOStreams& io, const AdminConfig& config) {
  auto form = asked(io, admin::forms::AdminDeploymentCreate(config), kSetUpFailed);
  if (!form) {
    return tl::unexpected(form.error());
  }
  Deployment deployment;
  deployment.Name = form->Value();
  return deployment;
}

ExitStatus renderDeploymentEditForm(IOStreams& io, const AdminConfig& config,
                                    Deployment& deployment) {
  auto form = asked(io, admin::forms::AdminDeploymentEdit(config, deployment), kSetUpFailed);
  if (!form) {
    return form.error();
  }
  // Assigned only after the form has been answered, so an interrupt leaves the old name.
  deployment.Name = form->Value();
  return {};
}

ExitStatus renderDeploymentEditSelectorForm(IOStreams& io, AdminConfig& config,
                                            Deployment& deployment) {
  for (;;) {
    auto picked =
        selection(io, admin::forms::AdminDeploymentEditSelector(deployment), kSetUpFailed);
    if (!picked) {
      return picked.error();
    }
    const std::string& choice = *picked;
    if (choice == "[edit details]") {
      if (auto ended = renderDeploymentEditForm(io, config, deployment)) {
        return ended;
      }
      if (auto ended = saveAdminConfig(io, config)) {
        return ended;
      }
    } else if (choice == "[edit components]") {
      if (auto ended = renderComponentsListing(io, config, deployment)) {
        return ended;
      }
    } else if (choice == "[delete]") {
      auto confirmed = askConfirmation(io);
      if (!confirmed) {
        return confirmed.error();
      }
      if (*confirmed) {
        // Deployments can be dereferenced without a test here, because `deployment` is itself an
        // element of that list.
        eraseRecord(*config.Deployments, deployment);
        return saveAdminConfig(io, config);
      }
    } else {
      return {};
    }
  }
}

ExitStatus runAdminSetup(Context& context) {
  // Without a loaded configuration the editor starts from a new one, placed in the context. No
  // file is written for it until the first change is saved.
  if (!context.adminConfig) {
    context.adminConfig = std::make_shared<AdminConfig>(admin::config::NewAdminConfig());
  }
  AdminConfig& config = *context.adminConfig;
  // Set for a loaded configuration as well as a new one, since saveAdminConfig refuses an empty
  // path.
  config.FilePath = context.AdminConfigFilePath();
  IOStreams& io = context.IO();
  for (;;) {
    auto choice = selection(io, admin::forms::AdminDeploymentSelector(config), kAnswerReadFailed);
    if (!choice) {
      return choice.error();
    }
    if (*choice == "[exit]") {
      // The only way to the closing message. Nothing is saved on leaving, as each change was
      // already written when it was made; an interrupt or a failed save returns its status
      // directly instead.
      break;
    }
    if (*choice == "[create]") {
      auto deployment = renderDeploymentCreateForm(io, config);
      if (!deployment) {
        return deployment.error();
      }
      config.AddDeployment(std::move(*deployment));
      if (auto ended = saveAdminConfig(io, config)) {
        return ended;
      }
      // Goes straight on to the new deployment's menu, using the stored element and not the
      // moved-from local.
      if (auto ended = renderDeploymentEditSelectorForm(io, config, config.Deployments->back())) {
        return ended;
      }
    } else if (*choice == "[show help]") {
      showHelp(io);
    } else if (Deployment* deployment = config.FindDeploymentByName(*choice)) {
      if (auto ended = renderDeploymentEditSelectorForm(io, config, *deployment)) {
        return ended;
      }
    }
  }
  pSuccessf(io, "{} is set up for {}.\n", color::HB("gorv-cli"),
            color::HB(util::dirName(config.FilePath)));
  return {};
}

}  // namespace

std::unique_ptr<CommandNode> NewAdminSetupCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "setup";
  cmd->shortDesc = "Setup Mave DAM deployments";
  // The lambda keeps a reference to the context, which therefore has to outlive the command.
  cmd->run = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runAdminSetup(context);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
