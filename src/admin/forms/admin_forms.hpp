// The forms of the administration editor: menus of deployments, components and
// servers, the attribute form of each component type and the SSH form.
#pragma once

#include <string>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "forms/form.hpp"

namespace gorv::admin::forms {

using gorv::forms::BaseForm;
using gorv::forms::Password;
using gorv::forms::Validator;
using gorv::forms::Value;

// A menu: one required selection whose default is its first option.
class AdminMenu : public BaseForm {
 public:
  AdminMenu(std::string message, const std::vector<std::string>& options);
  std::string Selection() const { return text("selection"); }
};

// The deployment names in file order, then "[show help]", "[create]", "[exit]".
AdminMenu AdminDeploymentSelector(const admin::config::AdminConfig& config);
AdminMenu AdminDeploymentEditSelector(const admin::config::Deployment& deployment);
// The display names of the types present (catalogue order), then "[create]", "[back]".
AdminMenu AdminComponentSelector(const admin::config::Deployment& deployment);
AdminMenu AdminComponentEditSelector(const admin::config::Component& component);
AdminMenu AdminServerSelector(const admin::config::Component& component);
AdminMenu AdminServerEditSelector(const admin::config::Server& server);

// One required text answer, offered with a default when one is given.
class AdminNameEdit : public BaseForm {
 public:
  AdminNameEdit(std::string field, std::string message, const std::string& current = "",
                Validator validator = {});
  std::string Value() const { return text(Fields().front().Name); }
};

// Names are refused (and asked again) when blank, equal to a menu entry, or
// equal to the name of another deployment, or of another server of the
// component.
AdminNameEdit AdminDeploymentCreate(const admin::config::AdminConfig& config);
AdminNameEdit AdminDeploymentEdit(const admin::config::AdminConfig& config,
                                  const admin::config::Deployment& deployment);
AdminNameEdit AdminServerCreate(const admin::config::Component& component);
AdminNameEdit AdminServerEdit(const admin::config::Component& component,
                              const admin::config::Server& server);

class AdminComponentCreate : public BaseForm {
 public:
  AdminComponentCreate();
  std::string Type() const { return text("type"); }
};

class AdminComponentAttributesMavedEdit : public BaseForm {
 public:
  explicit AdminComponentAttributesMavedEdit(const admin::config::Component& component);
  std::string Maveport() const { return text("maveport"); }
  std::string Username() const { return text("username"); }
  std::string Password() const { return text("password"); }
  std::string Charset() const { return text("charset"); }
  std::string Fingerprint() const { return text("fingerprint"); }
};

class AdminComponentAttributesDozoZadiziEdit : public BaseForm {
 public:
  explicit AdminComponentAttributesDozoZadiziEdit(const admin::config::Component& component);
  bool InitialIndexing() const { return flag("initial_indexing"); }
};

class AdminComponentAttributesDuriRezevoEdit : public BaseForm {
 public:
  // `dozoZadizi`: the deployment's first Mave Search component, or nullptr.
  AdminComponentAttributesDuriRezevoEdit(const admin::config::Component& component,
                                         const admin::config::Component* dozoZadizi);
  std::string DozoZadiziHostname() const { return text("dozozadizi_hostname"); }
};

class AdminComponentAttributesDamEdit : public BaseForm {
 public:
  explicit AdminComponentAttributesDamEdit(const admin::config::Component& component);
  std::string Hostname() const { return text("hostname"); }
  std::string Email() const { return text("email"); }
  std::string DefaultCompany() const { return text("defaultCompany"); }
  std::string AdminPassword() const { return text("adminPassword"); }
  std::string IntegrationBotName() const { return text("integrationBotName"); }
};

inline constexpr const char* kInvalidPort = "Port must be a number from 1 to 65535";

// Fields asked one at a time by the caller (AskFor), in this order: "port",
// "usernameSource", "username", "authMethod", "keyPath", "keyPassword", "password".
class AdminSshConfigEdit : public BaseForm {
 public:
  explicit AdminSshConfigEdit(const admin::config::SshConfig& ssh);
  std::string Port() const { return text("port"); }
  std::string UsernameSource() const { return text("usernameSource"); }
  std::string Username() const { return text("username"); }
  std::string AuthMethod() const { return text("authMethod"); }
  std::string KeyPath() const { return text("keyPath"); }
  std::string KeyPassword() const { return text("keyPassword"); }
  std::string Password() const { return text("password"); }
};

}  // namespace gorv::admin::forms
