// Installs one component of a deployment on one of its servers: one SSH
// connection, the chosen steps run in order by identifier, the outcome of each
// recorded in the server's step records and the administration file saved
// after every step, so that an interrupted deployment can be resumed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "admin/deploy/server_packages.hpp"
#include "admin/engine/step_engine.hpp"
#include "api/client.hpp"
#include "ssh/client.hpp"
#include "util/result.hpp"

namespace gorv::session {
class SessionCreatorService;
}  // namespace gorv::session

namespace gorv::admin::deploy {

class AdminSessionCreatorService;

// Opens the SSH connection of a server (tests put a fake in its place).
using SshConnector =
    std::function<Result<std::unique_ptr<ssh::Client>>(const admin::config::Server&)>;

struct ServerDeployerServiceOpts {
  // Rewritten in the record form after every step.
  std::string ConfigFilePath;
  // Empty: admin::config::NewConnectedSSHClientFromServer.
  SshConnector Connect;
  // Empty: the configuration is written to ConfigFilePath. Runs that deploy
  // several servers at once hand their records over to one shared file here.
  std::function<Result<void>()> Save;
  // Told each step as it starts (the status line of a parallel run).
  std::function<void(const std::string& step)> StepStarted;
};

// The deployment, component and server point into `config`; steps change the
// server (and sometimes the component) in place, every save writes all of it.
struct ServerDeployerServiceAttrs {
  admin::config::AdminConfig* Config = nullptr;
  admin::config::Deployment* Deployment = nullptr;
  admin::config::Component* Component = nullptr;
  admin::config::Server* Server = nullptr;
  std::vector<std::string> Steps;
};

class ServerDeployerService {
 public:
  // `reporter` is told each step and how it ended.
  ServerDeployerService(ServerDeployerServiceOpts opts, ServerDeployerServiceAttrs attrs,
                        admin::engine::Reporter& reporter);
  ~ServerDeployerService();
  ServerDeployerService(const ServerDeployerService&) = delete;
  ServerDeployerService& operator=(const ServerDeployerService&) = delete;

  // Connects, runs every step in order, records and saves after each; stops at
  // the first failure and returns its error (or the save's error). A step that
  // failed with the error of a remote command carries that command's last
  // output line (masked) as the error's hint.
  Result<void> Deploy();
  // Runs one step routine by identifier.
  Result<void> run(const std::string& step);
  Result<void> saveConfig();
  // The connection of this run, opened on first use.
  Result<ssh::Client*> getSshClient();
  // The steps started by Deploy so far (the failed one included).
  size_t StepsRun() const { return stepsRun_; }
  // The step a stop asked for by the user cut short, or the step it kept
  // from starting; "" when the run was not stopped.
  const std::string& InterruptedAt() const { return interruptedAt_; }

  admin::config::AdminConfig& config() { return *attrs_.Config; }
  admin::config::Deployment& deployment() { return *attrs_.Deployment; }
  admin::config::Component& component() { return *attrs_.Component; }
  admin::config::Server& server() { return *attrs_.Server; }

  // --- What the steps share ---

  // One remote command through this run's connection (a connection failure is
  // the command's failure). Secrets are masked in the log; hideOutput keeps
  // the output out of it. A command that fails gives its error its last
  // output line (masked; none when the output is hidden) as the hint, so a
  // step that ends with that error tells what the command itself said.
  ssh::RunResult remote(std::string_view command, const std::vector<std::string>& secrets = {},
                        bool hideOutput = false);
  // The first command that fails ends the sequence with its error.
  Result<void> remoteAll(const std::vector<std::string>& commands);

  // A value the running step made that must not be lost if the step fails
  // after the server took it (a generated password): a failed step keeps it
  // in the attributes of its record, a step that succeeds drops it there.
  void keepOnFailure(const std::string& key, const std::string& value);
  // A line the step shows under its step line once the step has ended,
  // indented as the lines under it are (given to the reporter).
  void noteUnderStep(std::string line);

  // A deployment attribute of the server as text ("" when absent or not text).
  std::string deploymentAttribute(const std::string& key) const;
  void setDeploymentAttribute(const std::string& key, const std::string& value);
  // The deployment's first component of the type, or nullptr.
  admin::config::Component* findComponent(const std::string& type);
  // The Mave Server connection component, or "Mave Server component is not configured".
  Result<admin::config::Component*> mavedComponent();

  // "apt" or "dnf" from the stored operating system, kept once known.
  Result<std::string> getPackageManager();
  // The first run of digits of the stored version ("9.4" gives "9"), or "".
  std::string getOSMajorVersion() const;
  // "jammy" or "noble" for Ubuntu 22.04 and 24.04.
  Result<std::string> distroVersionName() const;
  // A user session (account key only, nothing saved) on the instance this
  // server runs, made once per run.
  Result<api::Client*> getGorvApiClient();
  // An administration session on the same instance, made once per run.
  Result<api::Client*> getGorvAdminApiClient();

  // Package installs and repositories on this run's server.
  ServerPackages& packages() { return packages_; }

 private:
  ServerDeployerServiceOpts opts_;
  ServerDeployerServiceAttrs attrs_;
  // Tells the reporter what the engine tells it, and writes the log's
  // records of the steps whatever shows them: a failed step's error and
  // name, a failed save.
  class LoggedSteps final : public admin::engine::Reporter {
   public:
    explicit LoggedSteps(admin::engine::Reporter& shown) : shown_(shown) {}
    void StepStarted(size_t number, size_t count, const admin::engine::Step& step) override;
    void StepStopped(const admin::engine::Step& step) override;
    void StepEnded(const admin::engine::Step& step, const Result<void>& outcome,
                   const std::vector<std::string>& notes) override;
    void SaveFailed(const Error& error) override;
    void WaitingForServer(const std::string& holder) override;

   private:
    admin::engine::Reporter& shown_;
  };

  // Waits until no other run runs steps on the server, and keeps it so until
  // Deploy ends (a lock on the server, which goes with this run's connection).
  Result<void> holdServer();

  admin::engine::ServerStepRecorder recorder_;
  LoggedSteps reporter_;
  ServerPackages packages_{*this};
  std::unique_ptr<ssh::Client> sshClient_;
  std::unique_ptr<session::SessionCreatorService> gorvSession_;
  std::unique_ptr<AdminSessionCreatorService> gorvAdminSession_;
  std::string packageManager_;
  size_t stepsRun_ = 0;
  std::string interruptedAt_;
};

// The command that holds the lock of deployment steps on a server (of the
// login user, released when its process ends), then prints kStepLockTaken.
// While another holds it, it prints a line of kStepLockBusy and what
// `holder` said for that one, and waits.
inline constexpr std::string_view kStepLockTaken = "gorv-step-lock-taken";
inline constexpr std::string_view kStepLockBusy = "gorv-step-lock-busy ";
inline constexpr std::string_view kStepLockNone = "gorv-step-lock-none";
std::string stepLockCommand(std::string_view holder);

// The command that writes `content` to `path` on the server through sudo tee.
std::string writeFileCommand(std::string_view content, std::string_view path);
// The command that runs a pipeline so that it fails when any of its commands
// fails, not only the last one.
std::string pipefailCommand(std::string_view pipeline);

}  // namespace gorv::admin::deploy
