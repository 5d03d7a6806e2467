/*
 * Runs a chosen list of deployment steps on one server, over one SSH connection and under a lock
 * held on that server. Deploy connects, takes the lock, wraps each identifier in a call to run and
 * hands the list to the step engine, which gets the recorder, the reporter and the stop policy.
 * The routines receive this object and work through remote and the attribute helpers, so they
 * share its connection and the configuration it points to. Changes to that configuration stay in
 * memory until saveConfig runs.
 */
#include "admin/deploy/server_deployer.hpp"

#include <fmt/chrono.h>
#include <unistd.h>

#include <chrono>

#include "admin/config/admin_config_services.hpp"
#include "admin/config/catalogue.hpp"
#include "admin/config/ssh_connect.hpp"
#include "admin/deploy/admin_session_creator.hpp"
#include "admin/deploy/steps.hpp"
#include "session/session_creator.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "util/ansi.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv::admin::deploy {

namespace types = admin::config;

// attrs_.Server must not be null, as the recorder takes a reference to it here. Members are
// initialised in the order of their declaration, so attrs_ has to stay declared before recorder_.
// The save callback holds this object's address, which fits a class that cannot be copied.
ServerDeployerService::ServerDeployerService(ServerDeployerServiceOpts opts,
                                             ServerDeployerServiceAttrs attrs,
                                             admin::engine::Reporter& reporter)
    : opts_(std::move(opts)),
      attrs_(std::move(attrs)),
      recorder_(*attrs_.Server, [this] { return saveConfig(); }),
      reporter_(reporter) {
  if (!opts_.Connect) {
    opts_.Connect = [](const types::Server& server) {
      return admin::config::NewConnectedSSHClientFromServer(server);
    };
  }
}

// Defined here and not in the header, where the two session classes are only declared: destroying
// a unique_ptr needs the complete type.
ServerDeployerService::~ServerDeployerService() = default;

void ServerDeployerService::LoggedSteps::StepStarted(size_t number, size_t count,
                                                     const admin::engine::Step& step) {
  shown_.StepStarted(number, count, step);
}

void ServerDeployerService::LoggedSteps::StepStopped(const admin::engine::Step& step) {
  shown_.StepStopped(step);
}

void ServerDeployerService::LoggedSteps::StepEnded(const admin::engine::Step& step,
                                                   const Result<void>& outcome,
                                                   const std::vector<std::string>& notes) {
  shown_.StepEnded(step, outcome, notes);
  if (!outcome) {
    logger::Error(outcome.error());
    logger::Errorf("Failed to run {} ({})\n", step.Id, step.Description);
  }
}

void ServerDeployerService::LoggedSteps::WaitingForServer(const std::string& holder) {
  shown_.WaitingForServer(holder);
}

void ServerDeployerService::LoggedSteps::SaveFailed(const Error& error) {
  shown_.SaveFailed(error);
  logger::Error("Failed to save admin config.");
}

Result<void> ServerDeployerService::Deploy() {
  // Connecting comes before the closer is set up: a failed attempt leaves sshClient_ empty, so
  // there is nothing to release.
  if (auto connected = getSshClient(); !connected) {
    return fail(connected.error());
  }
  // The connection goes with this call, whatever its outcome; the server's
  // lock first, awaited, so that the next run finds it free.
  struct Closer {
    std::unique_ptr<ssh::Client>& client;
    ~Closer() {
      if (client) {
        client->Release();
        (void)client->Close();
        // An empty pointer makes a later getSshClient open a new connection instead of returning
        // the closed one.
        client.reset();
      }
    }
  } closer{sshClient_};
  if (!attrs_.Steps.empty()) {
    if (auto held = holdServer(); !held) {
      // A stop during the wait for the lock comes before the engine has run, so the first step is
      // noted here by hand and stepsRun_ stays 0.
      if (util::interruptRequested() != 0) {
        interruptedAt_ = attrs_.Steps.front();
      }
      return fail(held.error());
    }
  }

  std::vector<admin::engine::Step> steps;
  for (const std::string& step : attrs_.Steps) {
    // The routine is looked up only when the step is called, so an identifier without one fails at
    // its turn and not while this list is built.
    steps.push_back({step, types::stepDescription(step), [this, step] { return run(step); }});
  }
  auto ran = admin::engine::runSteps(
      steps, recorder_, reporter_, {admin::engine::Policy::StopAtFirstFailure, opts_.StepStarted});
  // Copied before any of the returns below, so StepsRun and InterruptedAt also hold after a failed
  // run.
  stepsRun_ = ran.StepsRun;
  interruptedAt_ = ran.InterruptedAt;
  // A failed save is the run's error, even after a failed step.
  if (ran.SaveFailure) {
    return fail(*ran.SaveFailure);
  }
  if (!ran.Failures.empty()) {
    return fail(ran.Failures.back());
  }
  // Reached only without a failed save or step, so a stop never hides a real error.
  if (!interruptedAt_.empty()) {
    return fail("interrupted");
  }
  return {};
}

Result<void> ServerDeployerService::holdServer() {
  auto client = getSshClient();
  if (!client) {
    return fail(client.error());
  }
  char host[256] = {};
  // One byte less than the buffer keeps the last byte zero, so a name that is cut short still
  // ends. If the call fails the host is left empty and the process number and time still identify
  // the run.
  if (::gethostname(host, sizeof host - 1) != 0) {
    host[0] = '\0';
  }
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::string holder = fmt::format("a run from {} (process {}) since {:%Y-%m-%d %H:%M:%S} UTC",
                                   host, ::getpid(), fmt::gmtime(now));
  auto held = (*client)->Hold(stepLockCommand(holder), kStepLockTaken, [&](std::string_view line) {
    // kStepLockBusy ends in a space, so the text after it is exactly what the other run gave as
    // its holder. It comes from a file on the server and is made printable before it is shown.
    if (line.starts_with(kStepLockBusy)) {
      reporter_.WaitingForServer(util::printable(line.substr(kStepLockBusy.size())));
    } else if (line == kStepLockNone) {
      // Not an error: without flock the command still prints kStepLockTaken, so the run goes on
      // with this warning.
      logger::Errorf("flock is not installed on {}: runs of two gorv there are not kept apart\n",
                     server().Hostname);
    }
  });
  if (!held) {
    // Copying the error and changing only its message keeps its other fields, such as the hint.
    Error error = held.error();
    error.message = fmt::format("the lock of deployment steps on {} was not taken: {}",
                                server().Hostname, error.message);
    return fail(std::move(error));
  }
  return {};
}

void ServerDeployerService::noteUnderStep(std::string line) {
  reporter_.noteUnderStep(std::move(line));
}

void ServerDeployerService::keepOnFailure(const std::string& key, const std::string& value) {
  recorder_.keepOnFailure(key, value);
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
  return opts_.Save ? opts_.Save()
                    : config::AdminConfigUpdaterService({opts_.ConfigFilePath}, config()).Update();
}

Result<ssh::Client*> ServerDeployerService::getSshClient() {
  // A failed attempt stores nothing, so the next call tries again.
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
  // An error that already has a hint keeps it.
  if (!ran.ok() && !hideOutput && ran.outcome.error().hint.empty()) {
    ran.outcome.error().hint = admin::engine::lastOutputLine(ran.output, secrets);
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
  // A value of another type, such as a number, reads the same as a missing key, so callers cannot
  // tell the two apart.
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

// The first flock does not wait, so the busy line can be printed before the second one blocks. The
// file is opened for appending on descriptor 9, and exec turns the shell into sleep, which
// inherits that descriptor: the lock lasts as long as this one process. The holder's text is
// written only once the lock is taken, to a file of its own, and is quoted because it contains
// spaces and parentheses.
std::string stepLockCommand(std::string_view holder) {
  // In the login user's home: no other user can take it, or plant a file in
  // its place. `command -p`: never a function or stand-in of that name.
  return fmt::format(
      "lock=\"$HOME/.cache/gorv-steps.lock\"\n"
      "mkdir -p \"$HOME/.cache\" || exit 1\n"
      "if ! command -v flock >/dev/null 2>&1; then\n"
      "  echo {none}; echo {taken}; exec \"$(command -p -v sleep)\" 2147483647\n"
      "fi\n"
      "exec 9>>\"$lock\" || exit 1\n"
      "if ! flock -n 9; then\n"
      "  echo \"{busy}$(head -c 300 \"$lock.holder\" 2>/dev/null | head -n 1)\"\n"
      "  flock 9 || exit 1\n"
      "fi\n"
      "printf '%s\\n' {holder} >\"$lock.holder\"\n"
      "echo {taken}\n"
      "exec \"$(command -p -v sleep)\" 2147483647\n",
      fmt::arg("none", kStepLockNone), fmt::arg("taken", kStepLockTaken),
      fmt::arg("busy", kStepLockBusy), fmt::arg("holder", util::shellQuote(holder)));
}

// tee runs under sudo because a plain redirection would be opened with the login user's rights.
// The remote shell expands content inside the double quotes, and path goes in as it is;
// aptInstallDocker relies on both. echo adds the final newline.
std::string writeFileCommand(std::string_view content, std::string_view path) {
  return fmt::format("echo \"{}\" | sudo tee {}", content, path);
}

// bash is on every supported system, whatever the login shell of the user.
std::string pipefailCommand(std::string_view pipeline) {
  // Quoting makes the whole pipeline one argument of -c, so its pipes belong to the inner bash,
  // where the option applies.
  return "bash -o pipefail -c " + util::shellQuote(pipeline);
}

}  // namespace gorv::admin::deploy
