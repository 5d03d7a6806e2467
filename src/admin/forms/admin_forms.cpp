/*
 * Builds the menus and input forms with which an operator edits deployments, components, servers
 * and their SSH settings. Functions such as AdminServerSelector put record names and bracketed
 * actions into one AdminMenu, so distinctName keeps record names apart from those actions and from
 * each other. The edit forms are filled from stored values when they are built, except for
 * passwords, which are left empty. The forms only ask and check; none of them changes the
 * configuration it is given.
 */
#include "admin/forms/admin_forms.hpp"

#include <fmt/format.h>

#include "admin/config/catalogue.hpp"
#include "util/ansi.hpp"
#include "util/port.hpp"
#include "util/strings.hpp"

namespace gorv::admin::forms {

using gorv::forms::BaseForm;
using gorv::forms::Confirm;
using gorv::forms::currentOrDefaultValue;
using gorv::forms::Field;
using gorv::forms::Input;
using gorv::forms::NewField;
using gorv::forms::Password;
using gorv::forms::Select;
using gorv::forms::Validator;
using gorv::forms::Value;

namespace {

using admin::config::Component;

std::vector<std::string> concat(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// An empty default is not set at all, so the question opens blank and Required still asks for an
// answer.
Field requiredInput(const char* name, const char* message, const std::string& defaultText) {
  Field field = NewField(name, Input(message).Required());
  if (!defaultText.empty()) {
    field.SetInputDefault(defaultText);
  }
  return field;
}

// A TCP port: anything else could not be connected to.
Field portInput(const std::string& defaultText) {
  Field field = requiredInput("port", "Port", defaultText);
  // Empty text and values that are not text pass here, since Required already deals with a missing
  // answer. "22" passes, "ssh" gives kInvalidPort.
  field.Question.Validate([](const Value& value) -> Result<void> {
    const auto* text = std::get_if<std::string>(&value);
    if (text != nullptr && !text->empty() && !util::isPort(*text)) {
      return fail(kInvalidPort);
    }
    return {};
  });
  return field;
}

// A required selection among `options` focused on `current` when it is one of
// them, else on `fallback`.
Field requiredSelect(const char* name, const char* message, const std::vector<std::string>& options,
                     const std::string& current, const std::string& fallback) {
  Field field = NewField(name, Select(message).Required());
  field.SetSelectOptions(options);
  // A stored value that is not offered, or an empty one on a new record, cannot be focused; an
  // empty charset thus opens on auto.
  field.SetSelectDefault(util::contains(options, current) ? current : fallback);
  return field;
}

// Every entry of the editor's menus: a name equal to one could never be chosen.
const std::vector<std::string>& menuEntries() {
  // A new bracketed entry in one of the menus below has to be added here too, or a record could
  // take its name.
  static const std::vector<std::string> entries = {
      "[show help]",       "[create]",       "[exit]", "[edit details]",
      "[edit components]", "[edit servers]", "[edit]", "[edit SSH configuration]",
      "[delete]",          "[back]",
  };
  return entries;
}

// Menus find records by name and take the first match: a second record of the
// same name could be neither opened nor deleted, and deleting it would remove
// the first. `taken` holds the names of the other records.
Validator distinctName(std::vector<std::string> taken, std::string takenMessage) {
  // The lambda owns the names and the message, because the form keeps the validator after the
  // caller's temporaries are gone. The names are those at the time the form was built.
  return [taken = std::move(taken),
          takenMessage = std::move(takenMessage)](const Value& value) -> Result<void> {
    const auto* name = std::get_if<std::string>(&value);
    if (name == nullptr || name->empty()) {
      return {};
    }
    if (util::trim(*name).empty()) {
      return fail("The name must not be blank");
    }
    if (util::contains(menuEntries(), *name)) {
      return failf("{} is a menu entry", *name);
    }
    if (util::contains(taken, *name)) {
      return fail(takenMessage);
    }
    return {};
  };
}

// Lists the names of all records but self. self is recognised by its address, not by its name, so
// it has to point into records; with a copy, the edited record's own name would count as taken.
// nullptr leaves none out, which is what the create forms need.
template <class T, class NameOf>
std::vector<std::string> otherNames(const std::vector<T>& records, const T* self, NameOf nameOf) {
  std::vector<std::string> names;
  for (const T& record : records) {
    if (&record != self) {
      names.push_back(nameOf(record));
    }
  }
  return names;
}

std::vector<std::string> otherDeploymentNames(const admin::config::AdminConfig& config,
                                              const admin::config::Deployment* self) {
  if (!config.Deployments) {
    return {};
  }
  return otherNames(*config.Deployments, self,
                    [](const admin::config::Deployment& d) { return d.Name; });
}

std::vector<std::string> otherHostnames(const Component& component,
                                        const admin::config::Server* self) {
  return otherNames(component.Servers, self,
                    [](const admin::config::Server& s) { return s.Hostname; });
}

constexpr const char* kDeploymentNameTaken = "Another deployment has this name";
constexpr const char* kHostnameTaken = "Another server of this component has this hostname";

}  // namespace

AdminMenu::AdminMenu(std::string message, const std::vector<std::string>& options)
    : BaseForm({NewField("selection", Select(std::move(message)).Required())}) {
  fields.front().SetSelectOptions(options);
}

AdminMenu AdminDeploymentSelector(const admin::config::AdminConfig& config) {
  return AdminMenu("Deployment",
                   concat(config.DeploymentNames(), {"[show help]", "[create]", "[exit]"}));
}

AdminMenu AdminDeploymentEditSelector(const admin::config::Deployment& deployment) {
  // The name is free text typed by the operator, so it goes through printable before it becomes
  // part of the title.
  return AdminMenu(fmt::format("Editing {} deployment", util::printable(deployment.Name)),
                   {"[edit details]", "[edit components]", "[delete]", "[back]"});
}

AdminMenu AdminComponentSelector(const admin::config::Deployment& deployment) {
  return AdminMenu("Component", concat(deployment.ComponentNames(), {"[create]", "[back]"}));
}

// Which edit entries appear depends on what the component allows; [delete] and [back] are offered
// in every case.
AdminMenu AdminComponentEditSelector(const Component& component) {
  std::vector<std::string> options;
  if (component.CanEditDetails()) {
    options.emplace_back("[edit details]");
  }
  if (component.CanEditServers()) {
    options.emplace_back("[edit servers]");
  }
  options.emplace_back("[delete]");
  options.emplace_back("[back]");
  return AdminMenu(fmt::format("Editing {} component", component.Name()), options);
}

AdminMenu AdminServerSelector(const Component& component) {
  return AdminMenu("Server", concat(component.ServerHostnames(), {"[create]", "[back]"}));
}

AdminMenu AdminServerEditSelector(const admin::config::Server& server) {
  return AdminMenu(fmt::format("Editing {} server", util::printable(server.Hostname)),
                   {"[edit]", "[edit SSH configuration]", "[delete]", "[back]"});
}

// Shared by the create and edit forms for names. An empty current leaves the question blank, and
// an empty validator leaves only the Required check.
AdminNameEdit::AdminNameEdit(std::string field, std::string message, const std::string& current,
                             Validator validator)
    : BaseForm({NewField(std::move(field), Input(std::move(message)).Required())}) {
  if (!current.empty()) {
    fields.front().SetInputDefault(current);
  }
  if (validator) {
    fields.front().Question.Validate(std::move(validator));
  }
}

AdminNameEdit AdminDeploymentCreate(const admin::config::AdminConfig& config) {
  return AdminNameEdit("name", "Deployment Name", "",
                       distinctName(otherDeploymentNames(config, nullptr), kDeploymentNameTaken));
}

// deployment has to be the element inside config.Deployments and not a copy, as its address is
// what keeps its own name allowed. Confirming the name unchanged then passes.
AdminNameEdit AdminDeploymentEdit(const admin::config::AdminConfig& config,
                                  const admin::config::Deployment& deployment) {
  return AdminNameEdit(
      "name", "Deployment Name", deployment.Name,
      distinctName(otherDeploymentNames(config, &deployment), kDeploymentNameTaken));
}

// Hostnames are compared within this component only, so one machine can serve several components.
AdminNameEdit AdminServerCreate(const Component& component) {
  return AdminNameEdit("hostname", "Hostname or IP Address", "",
                       distinctName(otherHostnames(component, nullptr), kHostnameTaken));
}

AdminNameEdit AdminServerEdit(const Component& component, const admin::config::Server& server) {
  return AdminNameEdit("hostname", "Hostname or IP Address", server.Hostname,
                       distinctName(otherHostnames(component, &server), kHostnameTaken));
}

AdminComponentCreate::AdminComponentCreate()
    : BaseForm({NewField("type", Select("Component Type").Required())}) {
  fields.front().SetSelectOptions(Component::AvailableComponentNames());
}

// The password is not filled in from the stored value and has to be entered on every edit, while
// the other fields start from what is stored. fingerprint is the one field without Required, since
// it may stay empty. configureMaveSearch uses this username and password when Mave Search has none
// of its own.
AdminComponentAttributesMavedEdit::AdminComponentAttributesMavedEdit(const Component& component)
    : BaseForm({
          requiredInput("maveport", "MAVEPORT", component.StringAttribute("maveport")),
          requiredInput("username", "Username", component.StringAttribute("username")),
          NewField("password", forms::Password("Password or Ticket").Required()),
          requiredSelect("charset", "Charset", admin::config::charsetValues(),
                         component.StringAttribute("charset"), "auto"),
          NewField("fingerprint", Input("Fingerprint (if SSL)")),
      }) {
  std::string fingerprint = component.StringAttribute("fingerprint");
  if (!fingerprint.empty()) {
    Field("fingerprint")->SetInputDefault(fingerprint);
  }
}

AdminComponentAttributesDozoZadiziEdit::AdminComponentAttributesDozoZadiziEdit(
    const Component& component)
    : BaseForm({NewField("initial_indexing", Confirm("WARNING: This enables a full reindex of all "
                                                     "Mave Server data.\nA full reindex can take "
                                                     "a long time and affect system "
                                                     "performance.\nDo you want to enable a full "
                                                     "reindex?"))}) {
  auto it = component.Attributes.find("initial_indexing");
  // The same test as in startFullReindex, so the form opens with what that step would do: anything
  // but a stored true shows as no.
  bool stored =
      it != component.Attributes.end() && it->second.is_boolean() && it->second.get<bool>();
  fields.front().Question.Default(stored);
}

// Suggests a hostname: the stored one first, then that of the first Mave Search server, else none.
// dozoZadizi may be nullptr or have no servers.
AdminComponentAttributesDuriRezevoEdit::AdminComponentAttributesDuriRezevoEdit(
    const Component& component, const Component* dozoZadizi)
    : BaseForm({NewField("dozozadizi_hostname", Input("Mave Search Hostname").Required())}) {
  std::string stored = component.StringAttribute("dozozadizi_hostname");
  if (stored.empty() && dozoZadizi != nullptr && !dozoZadizi->Servers.empty()) {
    stored = dozoZadizi->Servers.front().Hostname;
  }
  if (!stored.empty()) {
    fields.front().SetInputDefault(stored);
  }
}

// Some field names differ from the attributes they are filled from: defaultCompany reads
// default_company and integrationBotName reads integration_bot_name. With nothing stored these two
// start as dam and dam-integ-bot. A change to one side of such a pair needs the other checked too.
AdminComponentAttributesDamEdit::AdminComponentAttributesDamEdit(const Component& component)
    : BaseForm({
          requiredInput("hostname", "Hostname", component.StringAttribute("hostname")),
          requiredInput("email", "Email", component.StringAttribute("email")),
          requiredInput("defaultCompany", "Default Company",
                        currentOrDefaultValue(component.StringAttribute("default_company"), "dam")),
          NewField("adminPassword", forms::Password("Admin Password").Required()),
          requiredInput("integrationBotName", "Integration Bot Name",
                        currentOrDefaultValue(component.StringAttribute("integration_bot_name"),
                                              "dam-integ-bot")),
      }) {}

// With nothing stored, the form opens on port 22, the system username source and agent
// authentication. A stored source or method outside the listed words falls back in the same way.
// The key's password and the login password are separate fields, and both start blank.
AdminSshConfigEdit::AdminSshConfigEdit(const admin::config::SshConfig& ssh)
    : BaseForm({
          portInput(currentOrDefaultValue(ssh.Port, "22")),
          requiredSelect("usernameSource", "Username Source", {"system", "custom"},
                         ssh.UsernameSource, "system"),
          requiredInput("username", "Username", ssh.Username),
          requiredSelect("authMethod", "Authentication Method",
                         {"agent", "key", "protected_key", "password"}, ssh.AuthMethod, "agent"),
          requiredInput("keyPath", "Path to the SSH key", ssh.KeyPath),
          NewField("keyPassword", forms::Password("Password for the SSH key").Required()),
          NewField("password", forms::Password("Password").Required()),
      }) {}

}  // namespace gorv::admin::forms
