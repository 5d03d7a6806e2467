// gorv admin status: where a deployment stands, from its step records and the
// history of its runs. Reads the files only: connects nowhere, takes no lock.
#include "admin/history/deployment_status.hpp"
#include "admin/verify/deployment_verifier.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/helpers.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/step_timer.hpp"

namespace gorv::cmd {

namespace history = admin::history;

// Succeeds with a pointer obtained from config, so config must outlive its use. An empty name and
// an unknown one give different errors, which lets the caller print the message as it is. On
// success the pointer is not null, so callers may dereference it after checking the Result.
Result<admin::config::Deployment*> namedDeployment(admin::config::AdminConfig& config,
                                                   const std::string& name) {
  if (name.empty()) {
    return fail("Deployment is not provided");
  }
  auto* deployment = config.FindDeploymentByName(name);
  if (deployment == nullptr) {
    return fail("Deployment does not exist");
  }
  return deployment;
}

namespace {

struct adminStatusOptions {
  std::string deployment;
  bool json = false;
};

// Colours the status and fills it up to seven columns. The filling is counted on the plain text
// and added after the coloured part, because colour codes would otherwise count towards the width.
// "pending" and "failure" have seven letters and get no spaces; a two-letter status would get
// five.
std::string styledStatus(const std::string& status) {
  // The size test guards an unsigned subtraction: for a status of nine letters, 7 - 9 would wrap
  // round to a huge count.
  std::string padded = status + std::string(status.size() < 7 ? 7 - status.size() : 0, ' ');
  if (status == "pending") {
    return color::O(status) + padded.substr(status.size());
  }
  // Whatever is neither "pending" nor "failure" is shown in green, so a new kind of status needs
  // its own case here.
  return (status == "failure" ? color::R(status) : color::G(status)) + padded.substr(status.size());
}

// One row, used for server steps and verification checks alike. Without a When the step has no
// time to show, so its duration becomes "-" too, whatever Took holds. The name comes last because
// its length varies and would shift the columns after it.
std::string stepLine(const history::StepStatus& step) {
  std::string when = step.When ? history::formatTimeForPeople(*step.When) : "-";
  std::string took = step.When ? formatDuration(step.Took) : "-";
  return fmt::format("    {}  {}  {:<23}  {:>7}  {:<21}  {}\n", step.Id, styledStatus(step.Status),
                     when, took, step.Run.empty() ? "-" : step.Run, step.Name);
}

std::string statusText(const history::DeploymentStatus& status) {
  std::string out = fmt::format("Deployment {}\n", color::HB(status.Deployment));
  // LastRun may be absent, as for a deployment that was never run, so it is tested before its
  // fields are read.
  if (status.LastRun) {
    const auto& run = *status.LastRun;
    out += fmt::format("  Last run {}: {}, {}, {} ({})\n  {}\n", run.Id,
                       run.Result == "success" ? color::G(run.Result) : color::R(run.Result),
                       history::formatTimeForPeople(run.Started), formatDuration(run.Took),
                       run.User, color::HB(run.CommandLine()));
  } else {
    out += "  No run in the history yet.\n";
  }
  for (const auto& server : status.Servers) {
    out += fmt::format("\n  {} on {}\n", color::HB(server.Place.Component),
                       color::HB(server.Place.Host));
    for (const auto& step : server.Steps) {
      out += stepLine(step);
    }
  }
  out += "\n  Verification\n";
  for (const auto& step : status.Verification) {
    out += stepLine(step);
  }
  if (status.PendingSteps == 0) {
    out += "\n  Nothing pending.\n";
  } else {
    // The two nouns are chosen separately: three steps on one server read "3 steps on 1 server".
    out += fmt::format("\n  Pending: {} {} on {} {}. Resume with {}\n", status.PendingSteps,
                       status.PendingSteps == 1 ? "step" : "steps", status.PendingServers,
                       status.PendingServers == 1 ? "server" : "servers",
                       color::HB(status.ResumeCommand));
  }
  return out;
}

// Joins three sources: the deployment in the configuration, the checks a verifier would run, and
// the recorded runs. An unknown deployment stops it before the history is read.
ExitStatus runAdminStatus(Context& context, const adminStatusOptions& options) {
  IOStreams& io = context.IO();
  auto deployment = namedDeployment(*context.adminConfig, options.deployment);
  if (!deployment) {
    return stop(io, deployment.error().message);
  }
  std::vector<std::pair<std::string, std::string>> checks;
  // The verifier is built just to list its steps. Their ids and descriptions are copied into
  // checks, and none of the steps is run here.
  admin::verify::DeploymentVerifierService verifier({context.AdminConfigFilePath()},
                                                    *context.adminConfig, **deployment);
  for (const auto* step : verifier.AllSteps()) {
    checks.emplace_back(step->Id(), step->Description());
  }
  auto runs = history::readHistory(history::historyFilePath(context.AdminConfigFilePath()));
  auto status = history::deploymentStatus(**deployment, runs, checks);
  // For reading and for scripts: standard output only, never the log.
  (void)io.Out().Output(
      2, options.json ? util::dumpJson(history::statusJson(status)) + "\n" : statusText(status));
  return {};
}

}  // namespace

// The flags write into options while the arguments are parsed, and the run callback reads it
// later, after this function has returned. The callback therefore shares ownership of options;
// context is held by reference and must outlive the command.
std::unique_ptr<CommandNode> NewAdminStatusCommand(Context& context) {
  auto options = std::make_shared<adminStatusOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "status";
  cmd->shortDesc = "Show where a deployment stands: every step's last outcome and what is pending";
  cmd->longDesc =
      "Shows, for every component and server of a deployment in installation order, each "
      "step's last outcome, when it ran, how long it took and in which run, then the "
      "verification checks, what is still pending and the last run's result. It reads the "
      "configuration and the run history only: it connects nowhere.";
  cmd->TextFlag(options->deployment, "deployment", "d", "", "Deployment name");
  cmd->BoolFlag(options->json, "json", "",
                "Print one JSON document: deployment, last_run (id, command, result, time, "
                "duration_ms, user), servers[] (component, component_type, host, steps[] (id, "
                "name, status, time, duration_ms, run), pending[]), verification[] (as steps), "
                "pending_steps, resume_command");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runAdminStatus(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
