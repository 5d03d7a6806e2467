// The administration configuration: deployments of Mave DAM installations,
// their components, the servers that run them with their SSH settings, and
// the records of the deployment and verification steps run on them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::admin::config {

// Settings keyed by name; values of any JSON type are kept as they were read.
using Attributes = std::map<std::string, util::Json>;

// A member of a record that gorv does not know (a comment, a misspelt
// setting), kept as the file held it so that every save writes it back in its
// object: after the known member it followed in the file, or first ("").
struct UnknownMember {
  std::string Name;
  util::OrderedJson Value;
  std::string After;
};
using UnknownMembers = std::vector<UnknownMember>;

// How to reach a server over SSH; every text is optional.
struct SshConfig {
  std::string AuthMethod;                // "agent", "key", "protected_key", "password"
  std::string Port;                      // decimal text
  std::string UsernameSource;            // "system" or "custom"
  std::string Username;                  // with "custom"
  std::string KeyPath;                   // with "key" and "protected_key"
  std::string KeyPassword;               // with "protected_key"
  std::string Password;                  // with "password"
  bool SkipHostKeyVerification = false;  // set only by editing the file
  UnknownMembers Unknown;
};

struct DeploymentStep {
  std::string Id;
  std::string Description;
  std::string Status;  // "success" or "failure"; no record means pending
  config::Attributes Attributes;
  UnknownMembers Unknown;

  // Sets the named members ("Id", "Description", "Status"); any other name is
  // refused and nothing is changed.
  Result<void> Update(const std::map<std::string, std::string>& values);
};

struct VerificationStepResult {
  std::string Id;
  std::string Description;
  std::string Status;
  UnknownMembers Unknown;
};

struct Resources {
  int RAM = 0;      // whole GB
  int CPU = 0;      // whole cores
  int Storage = 0;  // whole GB

  void Add(const Resources& other);
  bool operator==(const Resources&) const = default;
};

// Distribution name to its supported versions.
using OSMap = std::map<std::string, std::vector<std::string>>;

struct Server {
  std::string Hostname;
  config::Attributes Attributes;
  std::optional<config::SshConfig> SshConfig;
  std::vector<DeploymentStep> DeploymentSteps;
  config::Attributes DeploymentAttributes;
  UnknownMembers Unknown;

  std::vector<DeploymentStep>& AddDeploymentStep(DeploymentStep step);
  DeploymentStep* FindDeploymentStepById(const std::string& id);
  const DeploymentStep* FindDeploymentStepById(const std::string& id) const;
};

struct Component {
  std::string Type;
  config::Attributes Attributes;
  std::vector<Server> Servers;
  UnknownMembers Unknown;

  // Catalogue values of the component's type.
  std::string Name() const;
  std::vector<std::string> Steps() const;
  std::string StepDescription(const std::string& id) const;
  OSMap SupportedOSMap() const;
  std::optional<Resources> MinResources() const;
  std::optional<Resources> MinProductionResources() const;
  bool CanEditDetails() const;
  bool CanEditServers() const;

  // Display names of every catalogue type, in catalogue order.
  static std::vector<std::string> AvailableComponentNames();
  // The type whose display name is `name`, or "".
  static std::string MapNameToShortcut(const std::string& name);

  // The attribute's value when it is a text, else "".
  std::string StringAttribute(const std::string& name) const;
  void AddAttribute(const std::string& name, const std::string& value);

  std::vector<Server>& AddServer(Server server);
  // Removes the last server with the same hostname.
  void DeleteServer(const Server& server);
  std::vector<std::string> ServerHostnames() const;
  Server* FindServerByHostname(const std::string& hostname);
  const Server* FindServerByHostname(const std::string& hostname) const;
};

struct Deployment {
  std::string Name;
  std::vector<Component> Components;
  std::vector<VerificationStepResult> VerificationSteps;
  UnknownMembers Unknown;

  std::vector<Component>& AddComponent(Component component);
  // Removes the last component of the same type.
  void DeleteComponent(const Component& component);
  Component* FindComponentByType(const std::string& type);
  const Component* FindComponentByType(const std::string& type) const;
  Component* FindComponentByName(const std::string& name);
  const Component* FindComponentByName(const std::string& name) const;
  // Display names of the types present, in catalogue order, without the excluded types.
  std::vector<std::string> ComponentNames(const std::vector<std::string>& excludeTypes = {}) const;
  VerificationStepResult* FindVerificationStepResultById(const std::string& id);
  const VerificationStepResult* FindVerificationStepResultById(const std::string& id) const;
  std::vector<VerificationStepResult>& AddVerificationStepResult(VerificationStepResult result);
};

// Reserved; has no members of its own.
struct Environment {
  UnknownMembers Unknown;
};

struct Persistent {
  bool Yes = false;
  bool Verbose = false;
  UnknownMembers Unknown;
};

struct AdminConfig {
  // Absent in a new configuration and when the file's member is missing or
  // null; present (possibly empty) once a deployment was added or the file
  // held a list.
  std::optional<std::vector<config::Deployment>> Deployments;
  std::optional<config::Environment> Environment;
  std::optional<config::Persistent> Persistent;
  UnknownMembers Unknown;
  // Where the editor saves; never stored, not set by loading.
  std::string FilePath;

  std::vector<config::Deployment>& AddDeployment(config::Deployment deployment);
  // Removes the last deployment with the same name.
  void DeleteDeployment(const config::Deployment& deployment);
  std::vector<std::string> DeploymentNames() const;
  config::Deployment* FindDeploymentByName(const std::string& name);
  const config::Deployment* FindDeploymentByName(const std::string& name) const;
  bool VerboseOn() const { return Persistent && Persistent->Verbose; }
};

// A new configuration as the editor starts it: empty "environment" and
// "persistent" records, no deployments.
AdminConfig NewAdminConfig();

}  // namespace gorv::admin::config
