/*
 * Implements the in-memory configuration tree of instances, companies and users, and the getters
 * that read the optional settings records. Lookups scan a list in order by exact comparison and
 * give a pointer into the vector, or null; that pointer is good only until the vector grows. The
 * Add methods append without looking for duplicates, so AddLoginDetails searches each level before
 * adding to it.
 */
#include "config/config.hpp"

namespace gorv::config {

std::vector<User>& Company::AddUser(User user) {
  Users.push_back(std::move(user));
  return Users;
}

const User* Company::FindUserByShortName(const std::string& name) const {
  for (const auto& user : Users) {
    if (user.ShortName == name) {
      return &user;
    }
  }
  return nullptr;
}

std::vector<std::string> Company::UserShortNames() const {
  std::vector<std::string> names;
  for (const auto& user : Users) {
    names.push_back(user.ShortName);
  }
  return names;
}

std::vector<Company>& Instance::AddCompany(Company company) {
  Companies.push_back(std::move(company));
  return Companies;
}

Company* Instance::FindCompanyByShortName(const std::string& name) {
  for (auto& company : Companies) {
    if (company.ShortName == name) {
      return &company;
    }
  }
  return nullptr;
}

const Company* Instance::FindCompanyByShortName(const std::string& name) const {
  return const_cast<Instance*>(this)->FindCompanyByShortName(name);
}

std::vector<std::string> Instance::CompanyShortNames() const {
  std::vector<std::string> names;
  for (const auto& company : Companies) {
    names.push_back(company.ShortName);
  }
  return names;
}

// The braces fill members in declaration order, the empty list first and then the name, so
// reordering the struct's members would break these three helpers.
Instance NewInstance(std::string url) {
  return Instance{{}, std::move(url)};
}
Company NewCompany(std::string shortName) {
  return Company{{}, std::move(shortName)};
}
User NewUser(std::string shortName) {
  return User{std::move(shortName)};
}

config::Instance* ConfigRecord::FindInstanceByUrl(const std::string& url) {
  for (auto& instance : Instances) {
    if (instance.Url == url) {
      return &instance;
    }
  }
  return nullptr;
}

const config::Instance* ConfigRecord::FindInstanceByUrl(const std::string& url) const {
  return const_cast<ConfigRecord*>(this)->FindInstanceByUrl(url);
}

std::vector<config::Instance>& GlobalConfig::AddInstance(config::Instance instance) {
  Instances.push_back(std::move(instance));
  return Instances;
}

// A key missing from details is taken as an empty string and is searched for and stored like any
// other value. With instance A and company B already present, logging in user D appends only D.
bool GlobalConfig::AddLoginDetails(const std::map<std::string, std::string>& details) {
  auto value = [&](const char* key) {
    auto it = details.find(key);
    return it == details.end() ? std::string() : it->second;
  };
  config::Instance* instance = FindInstanceByUrl(value("instance"));
  if (instance == nullptr) {
    // back() is the entry just appended. Later additions go into lists inside this instance, so
    // the pointer stays good.
    instance = &AddInstance(config::NewInstance(value("instance"))).back();
  }
  config::Company* company = instance->FindCompanyByShortName(value("company"));
  if (company == nullptr) {
    company = &instance->AddCompany(config::NewCompany(value("company"))).back();
  }
  // A user can be found only under a company that existed before, so false also means that nothing
  // was added.
  if (company->FindUserByShortName(value("user")) != nullptr) {
    return false;
  }
  company->AddUser(config::NewUser(value("user")));
  return true;
}

std::vector<std::string> Config::InstanceUrls() const {
  std::vector<std::string> urls;
  for (const auto& instance : Instances) {
    urls.push_back(instance.Url);
  }
  return urls;
}

std::string Config::ManifestFileName() const {
  return Manifest ? Manifest->FileName : "";
}
std::string Config::ManifestRef() const {
  return Manifest ? Manifest->Ref : "";
}
std::string Config::Protocol() const {
  return Repository ? Repository->Protocol : "";
}
// An empty Git counts as unset, which is how DefaultConfig leaves it.
std::string Config::Git() const {
  return Environment && !Environment->Git.empty() ? Environment->Git : "git";
}

Config DefaultConfig() {
  Config config;
  config.Manifest = config::Manifest{"manifest.json", "master"};
  config.Environment = config::Environment{};
  config.Persistent = config::Persistent{};
  // ShareSsh stays absent here, and Config::ShareSsh() reads that as on.
  config.Repository = config::Repository{"ssh"};
  return config;
}

}  // namespace gorv::config
