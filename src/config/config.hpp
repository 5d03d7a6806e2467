// The user's configuration records: the global file, the local file and the
// merged configuration the commands read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gorv::config {

struct User {
  std::string ShortName;
};

struct Company {
  std::vector<User> Users;
  std::string ShortName;

  std::vector<User>& AddUser(User user);
  const User* FindUserByShortName(const std::string& name) const;
  std::vector<std::string> UserShortNames() const;
};

struct Instance {
  std::vector<Company> Companies;
  std::string Url;

  std::vector<Company>& AddCompany(Company company);
  Company* FindCompanyByShortName(const std::string& name);
  const Company* FindCompanyByShortName(const std::string& name) const;
  std::vector<std::string> CompanyShortNames() const;
};

struct Manifest {
  std::string FileName;
  std::string Ref;

  void SetRef(std::string ref) { Ref = std::move(ref); }
  void SetFileName(std::string name) { FileName = std::move(name); }
};

struct Environment {
  std::string Shell;
  std::string Git;
};

struct Persistent {
  bool Yes = false;
  bool Verbose = false;
  // Repositories worked on at once when no --jobs is given; absent: the
  // command's own default.
  std::optional<long long> Jobs;
  // sync, each and the git commands end with status 1 when a repository
  // failed, as with --exit-code.
  bool ExitCode = false;
};

struct Repository {
  std::string Protocol;
  // One SSH connection per server for a run's git programs; absent: on.
  std::optional<bool> ShareSsh;
};

Instance NewInstance(std::string url);
Company NewCompany(std::string shortName);
User NewUser(std::string shortName);

// Members shared by the global file and the merged configuration. Absent
// records are left out of written files; present empty ones are written "{}".
struct ConfigRecord {
  std::vector<config::Instance> Instances;
  std::optional<config::Manifest> Manifest;
  std::optional<config::Environment> Environment;
  std::optional<config::Persistent> Persistent;
  std::optional<config::Repository> Repository;

  config::Instance* FindInstanceByUrl(const std::string& url);
  const config::Instance* FindInstanceByUrl(const std::string& url) const;
};

struct GlobalConfig : ConfigRecord {
  std::vector<config::Instance>& AddInstance(config::Instance instance);
  // Adds instance, company and user where missing; true when the user was new.
  bool AddLoginDetails(const std::map<std::string, std::string>& details);
};

struct Config : ConfigRecord {
  std::vector<std::string> InstanceUrls() const;

  // Values with their built-in defaults applied.
  std::string ManifestFileName() const;
  std::string ManifestRef() const;
  std::string Protocol() const;
  bool ShareSsh() const { return !Repository || Repository->ShareSsh.value_or(true); }
  bool Yes() const { return Persistent && Persistent->Yes; }
  bool VerboseOn() const { return Persistent && Persistent->Verbose; }
  std::string Git() const;
};

struct LocalConfig {
  std::optional<config::Manifest> Manifest;
  std::optional<config::Persistent> Persistent;
  std::optional<config::Repository> Repository;
};

// The merged configuration before any file is read.
Config DefaultConfig();

}  // namespace gorv::config
