#include "admin/deploy/server_deployer.hpp"

#include "admin/config/admin_config_services.hpp"
#include "admin/config/catalogue.hpp"
#include "admin/config/ssh_connect.hpp"
#include "admin/deploy/admin_session_creator.hpp"
#include "admin/deploy/steps.hpp"
#include "session/session_creator.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "shell/step_timer.hpp"
#include "ssh/command_output.hpp"
#include "util/ansi.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv::services {

namespace types = models::admin_config;

ServerDeployerService::ServerDeployerService(ServerDeployerServiceOpts opts,
                                             ServerDeployerServiceAttrs attrs)
    : opts_(std::move(opts)), attrs_(std::move(attrs)) {
  if (!opts_.Connect) {
    opts_.Connect = [](const types::Server& server) {
      return admin::NewConnectedSSHClientFromServer(server);
    };
  }
}

ServerDeployerService::~ServerDeployerService() = default;

namespace {

// The last non-empty line of a command's output, secrets masked, as text
// from outside: nothing in it may command the terminal.
std::string lastLine(std::string_view output, const std::vector<std::string>& secrets) {
  auto lines = util::split(output, '\n');
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!util::trim(*it).empty()) {
      return util::printable(ssh::maskSecrets(util::trim(*it), secrets));
    }
  }
  return "";
}

}  // namespace

Result<void> ServerDeployerService::Deploy() {
  if (auto connected = getSshClient(); !connected) {
    return fail(connected.error());
  }
  // The connection goes with this call, whatever its outcome.
  struct Closer {
    std::unique_ptr<ssh::Client>& client;
    ~Closer() {
      if (client) {
        (void)client->Close();
        client.reset();
      }
    }
  } closer{sshClient_};

  const auto& steps = attrs_.Steps;
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string& step = steps[i];
    if (util::interruptRequested() != 0) {
      interruptedAt_ = step;
      return fail("interrupted");
    }
    std::string description = types::stepDescription(step);
    if (opts_.StepStarted) {
      opts_.StepStarted(step);
    }
    StepTimer timer(
        IOStreams::process(),
        fmt::format("    Step {}/{}: {} ({})\n", i + 1, steps.size(), step, description),
        "Step " + step);
    ++stepsRun_;
    lastFailure_ = {};
    auto outcome = run(step);
    timer.Stop();
    for (const auto& note : stepNotes_) {
      logger::Printf("      {}\n", note);
    }
    stepNotes_.clear();
    if (!outcome && !lastFailure_.lastLine.empty() &&
        outcome.error().message == lastFailure_.error && outcome.error().hint.empty()) {
      outcome.error().hint = lastFailure_.lastLine;
    }
    if (!outcome) {
      logger::Error(outcome.error());
      logger::Errorf("Failed to run {} ({})\n", step, description);
      if (util::interruptRequested() != 0) {
        interruptedAt_ = step;
      }
    }
    if (auto recorded = recordStep(step, description, outcome ? kStepSuccess : kStepFailure);
        !recorded) {
      return recorded;
    }
    if (!outcome) {
      return outcome;
    }
  }
  return {};
}

Result<void> ServerDeployerService::recordStep(const std::string& step,
                                               const std::string& description, const char* status) {
  auto* record = server().FindDeploymentStepById(step);
  if (record != nullptr) {
    (void)record->Update({{"Description", description}, {"Status", status}});
  } else {
    types::DeploymentStep added;
    added.Id = step;
    added.Description = description;
    added.Status = status;
    server().AddDeploymentStep(std::move(added));
    record = server().FindDeploymentStepById(step);
  }
  bool failed = std::string_view(status) == kStepFailure;
  for (auto& [key, value] : keptOnFailure_) {
    if (failed) {
      record->Attributes[key] = std::move(value);
    } else {
      record->Attributes.erase(key);
    }
  }
  keptOnFailure_.clear();
  return saveConfig();
}

void ServerDeployerService::noteUnderStep(std::string line) {
  stepNotes_.push_back(std::move(line));
}

void ServerDeployerService::keepOnFailure(const std::string& key, const std::string& value) {
  keptOnFailure_[key] = value;
}

Result<void> ServerDeployerService::run(const std::string& step) {
  logger::Debugf("Calling {} ({})\n", step, types::stepDescription(step));
  const StepEntry* entry = findStep(step);
  if (entry == nullptr) {
    return failf("Function {} does not exist.", step);
  }
  return entry->Routine(*this);
}

Result<void> ServerDeployerService::saveConfig() {
  auto saved = opts_.Save ? opts_.Save()
                          : AdminConfigUpdaterService({opts_.ConfigFilePath}, config()).Update();
  if (!saved) {
    logger::Error("Failed to save admin config.");
  }
  return saved;
}

Result<ssh::Client*> ServerDeployerService::getSshClient() {
  if (!sshClient_) {
    auto connected = opts_.Connect(server());
    if (!connected) {
      return fail(connected.error());
    }
    sshClient_ = std::move(*connected);
  }
  return sshClient_.get();
}

ssh::RunResult ServerDeployerService::remote(std::string_view command,
                                             const std::vector<std::string>& secrets,
                                             bool hideOutput) {
  auto client = getSshClient();
  if (!client) {
    return {"", fail(client.error())};
  }
  ssh::RunResult ran = (*client)->Run(command, secrets, hideOutput);
  if (!ran.ok()) {
    lastFailure_ = {ran.error().message, hideOutput ? "" : lastLine(ran.output, secrets)};
  }
  return ran;
}

Result<void> ServerDeployerService::remoteAll(const std::vector<std::string>& commands) {
  for (const auto& command : commands) {
    if (auto ran = remote(command); !ran.ok()) {
      return fail(ran.error());
    }
  }
  return {};
}

std::string ServerDeployerService::deploymentAttribute(const std::string& key) const {
  const auto& attributes = attrs_.Server->DeploymentAttributes;
  auto it = attributes.find(key);
  if (it == attributes.end() || !it->second.is_string()) {
    return "";
  }
  return it->second.get<std::string>();
}

void ServerDeployerService::setDeploymentAttribute(const std::string& key,
                                                   const std::string& value) {
  server().DeploymentAttributes[key] = value;
}

types::Component* ServerDeployerService::findComponent(const std::string& type) {
  return deployment().FindComponentByType(type);
}

Result<types::Component*> ServerDeployerService::mavedComponent() {
  auto* maved = findComponent(types::kMaved);
  if (maved == nullptr) {
    return fail("Mave Server component is not configured");
  }
  return maved;
}

std::string writeFileCommand(std::string_view content, std::string_view path) {
  return fmt::format("echo \"{}\" | sudo tee {}", content, path);
}

// bash is on every supported system, whatever the login shell of the user.
std::string pipefailCommand(std::string_view pipeline) {
  return "bash -o pipefail -c " + util::shellQuote(pipeline);
}

}  // namespace gorv::services
