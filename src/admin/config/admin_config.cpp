/*
 * Edits and searches the configuration tree in memory: deployments hold components, components
 * hold servers, and servers hold deployment steps. Additions append without looking for duplicates
 * and return the whole list; searches return a pointer to the first match, while deletions remove
 * the last one. What depends on a component's type, such as its display name, steps and minimum
 * resources, is looked up in the catalogue on each call. Pointers and references into a list hold
 * only until that list is changed.
 */
#include "admin/config/admin_config.hpp"

#include "admin/config/catalogue.hpp"
#include "util/strings.hpp"

namespace gorv::admin::config {

namespace {

// Removes the last element that `same` matches; nothing when none does.
template <class T, class Same>
void eraseLast(std::vector<T>& list, Same same) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (same(*it)) {
      // The base of a reverse iterator lies one past its element, hence the step forward. In [a,
      // b, a] the first match from the end is index 2, and the stepped base is index 2 too,
      // leaving [a, b]. The erase invalidates the iterators, so the loop must end here.
      list.erase(std::next(it).base());
      return;
    }
  }
}

template <class T, class Same>
T* findFirst(std::vector<T>& list, Same same) {
  for (auto& item : list) {
    if (same(item)) {
      return &item;
    }
  }
  return nullptr;
}

}  // namespace

// Checks all names before setting any, so {"Status", "Foo"} fails with Status untouched. The
// values themselves are not checked, and an empty map succeeds.
Result<void> DeploymentStep::Update(const std::map<std::string, std::string>& values) {
  for (const auto& entry : values) {
    if (entry.first != "Id" && entry.first != "Description" && entry.first != "Status") {
      return failf("deployment step has no member {}", entry.first);
    }
  }
  for (const auto& [name, value] : values) {
    // The check above leaves just three names, so whatever is neither Id nor Description is
    // Status.
    std::string& member = name == "Id" ? Id : name == "Description" ? Description : Status;
    member = value;
  }
  return {};
}

void Resources::Add(const Resources& other) {
  RAM += other.RAM;
  CPU += other.CPU;
  Storage += other.Storage;
}

// A step whose Id is already present is added as a second record, and FindDeploymentStepById keeps
// returning the earlier one.
std::vector<DeploymentStep>& Server::AddDeploymentStep(DeploymentStep step) {
  DeploymentSteps.push_back(std::move(step));
  return DeploymentSteps;
}

DeploymentStep* Server::FindDeploymentStepById(const std::string& id) {
  return findFirst(DeploymentSteps, [&](const DeploymentStep& s) { return s.Id == id; });
}

const DeploymentStep* Server::FindDeploymentStepById(const std::string& id) const {
  // Shares the search of the non-const overload, which changes nothing, and hands the result back
  // as const. The other const finders below work the same way.
  return const_cast<Server*>(this)->FindDeploymentStepById(id);
}

// A type that is not in the catalogue has the name "".
std::string Component::Name() const {
  const ComponentType* type = findComponentType(Type);
  return type != nullptr ? std::string(type->Name) : "";
}

std::vector<std::string> Component::Steps() const {
  std::vector<std::string> steps;
  if (const ComponentType* type = findComponentType(Type)) {
    for (const auto& step : type->Steps) {
      steps.emplace_back(step.Id);
    }
  }
  return steps;
}

std::string Component::StepDescription(const std::string& id) const {
  // Looks the step up by its id alone; the component's Type plays no part.
  return stepDescription(id);
}

// Every installable type gets the same list. An unknown type or one that is not installable gets
// an empty map.
OSMap Component::SupportedOSMap() const {
  const ComponentType* type = findComponentType(Type);
  if (type == nullptr || !type->Installable) {
    return {};
  }
  return {{"rocky", {"8", "9"}}, {"redhat", {"8", "9"}}, {"ubuntu", {"22.04", "24.04"}}};
}

// Empty for an unknown type and also for a known one whose catalogue entry sets no minimum.
std::optional<Resources> Component::MinResources() const {
  const ComponentType* type = findComponentType(Type);
  return type != nullptr ? type->Min : std::nullopt;
}

std::optional<Resources> Component::MinProductionResources() const {
  const ComponentType* type = findComponentType(Type);
  return type != nullptr ? type->MinProduction : std::nullopt;
}

bool Component::CanEditDetails() const {
  // Compares the type directly without the catalogue, so an unknown type counts as editable;
  // CanEditServers does the same.
  return Type != kElasticsearch;
}

bool Component::CanEditServers() const {
  return Type != kMaved;
}

std::vector<std::string> Component::AvailableComponentNames() {
  std::vector<std::string> names;
  for (const auto& type : catalogue()) {
    names.emplace_back(type.Name);
  }
  return names;
}

std::string Component::MapNameToShortcut(const std::string& name) {
  for (const auto& type : catalogue()) {
    if (type.Name == name) {
      return std::string(type.Type);
    }
  }
  return "";
}

std::string Component::StringAttribute(const std::string& name) const {
  auto it = Attributes.find(name);
  // A missing attribute, a number and an empty text all give "", so the caller cannot tell them
  // apart.
  if (it == Attributes.end() || !it->second.is_string()) {
    return "";
  }
  return it->second.get<std::string>();
}

void Component::AddAttribute(const std::string& name, const std::string& value) {
  // Replaces an existing value whatever its JSON type was.
  Attributes[name] = value;
}

std::vector<Server>& Component::AddServer(Server server) {
  Servers.push_back(std::move(server));
  return Servers;
}

// Only the hostname is compared. The argument may itself be an element of Servers; such a
// reference must not be used after the call.
void Component::DeleteServer(const Server& server) {
  std::string hostname = server.Hostname;
  eraseLast(Servers, [&](const Server& s) { return s.Hostname == hostname; });
}

std::vector<std::string> Component::ServerHostnames() const {
  std::vector<std::string> names;
  for (const auto& server : Servers) {
    names.push_back(server.Hostname);
  }
  return names;
}

Server* Component::FindServerByHostname(const std::string& hostname) {
  return findFirst(Servers, [&](const Server& s) { return s.Hostname == hostname; });
}

const Server* Component::FindServerByHostname(const std::string& hostname) const {
  return const_cast<Component*>(this)->FindServerByHostname(hostname);
}

std::vector<Component>& Deployment::AddComponent(Component component) {
  Components.push_back(std::move(component));
  return Components;
}

// Only the type is compared, so the component removed may differ from the argument in its servers
// and attributes.
void Deployment::DeleteComponent(const Component& component) {
  std::string type = component.Type;
  eraseLast(Components, [&](const Component& c) { return c.Type == type; });
}

Component* Deployment::FindComponentByType(const std::string& type) {
  return findFirst(Components, [&](const Component& c) { return c.Type == type; });
}

const Component* Deployment::FindComponentByType(const std::string& type) const {
  return const_cast<Deployment*>(this)->FindComponentByType(type);
}

// Compares catalogue names, so an empty name matches the first component whose type the catalogue
// does not know.
Component* Deployment::FindComponentByName(const std::string& name) {
  return findFirst(Components, [&](const Component& c) { return c.Name() == name; });
}

const Component* Deployment::FindComponentByName(const std::string& name) const {
  return const_cast<Deployment*>(this)->FindComponentByName(name);
}

std::vector<std::string> Deployment::ComponentNames(
    const std::vector<std::string>& excludeTypes) const {
  std::vector<std::string> names;
  // Walking the catalogue and not Components gives the fixed order, names a type once even when
  // two components have it, and leaves out unknown types. The exclusions are types, not display
  // names.
  for (const auto& type : catalogue()) {
    if (FindComponentByType(std::string(type.Type)) != nullptr &&
        !util::contains(excludeTypes, type.Type)) {
      names.emplace_back(type.Name);
    }
  }
  return names;
}

VerificationStepResult* Deployment::FindVerificationStepResultById(const std::string& id) {
  return findFirst(VerificationSteps, [&](const VerificationStepResult& r) { return r.Id == id; });
}

const VerificationStepResult* Deployment::FindVerificationStepResultById(
    const std::string& id) const {
  return const_cast<Deployment*>(this)->FindVerificationStepResultById(id);
}

// Does not replace an earlier result with the same Id, which the finder would still return first.
std::vector<VerificationStepResult>& Deployment::AddVerificationStepResult(
    VerificationStepResult result) {
  VerificationSteps.push_back(std::move(result));
  return VerificationSteps;
}

using config::Deployment;

std::vector<Deployment>& AdminConfig::AddDeployment(Deployment deployment) {
  // The first deployment creates the list, since pushing to an absent one is not possible.
  if (!Deployments) {
    Deployments.emplace();
  }
  Deployments->push_back(std::move(deployment));
  return *Deployments;
}

// Deleting the only deployment leaves an empty list, not an absent one; with no list at all
// nothing happens.
void AdminConfig::DeleteDeployment(const Deployment& deployment) {
  if (Deployments) {
    std::string name = deployment.Name;
    config::eraseLast(*Deployments, [&](const Deployment& d) { return d.Name == name; });
  }
}

// An absent list and an empty one both give no names.
std::vector<std::string> AdminConfig::DeploymentNames() const {
  std::vector<std::string> names;
  if (Deployments) {
    for (const auto& deployment : *Deployments) {
      names.push_back(deployment.Name);
    }
  }
  return names;
}

Deployment* AdminConfig::FindDeploymentByName(const std::string& name) {
  if (!Deployments) {
    return nullptr;
  }
  return config::findFirst(*Deployments, [&](const Deployment& d) { return d.Name == name; });
}

const Deployment* AdminConfig::FindDeploymentByName(const std::string& name) const {
  return const_cast<AdminConfig*>(this)->FindDeploymentByName(name);
}

// Deployments stays unset, so FindDeploymentByName returns nullptr until AddDeployment has created
// the list.
AdminConfig NewAdminConfig() {
  AdminConfig config;
  config.Environment.emplace();
  config.Persistent.emplace();
  return config;
}

}  // namespace gorv::admin::config
