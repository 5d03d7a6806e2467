// gorv admin verify: checks that the servers of a deployment are fit, headless
// for one component and server or through menus for a whole deployment.
#include "admin/config/admin_config_services.hpp"
#include "admin/forms/admin_forms.hpp"
#include "admin/forms/admin_verification_step_selector.hpp"
#include "admin/history/history_reporters.hpp"
#include "admin/verify/deployment_verifier.hpp"
#include "cmd/admin_headless_options.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/admin_reports.hpp"
#include "cmd/helpers.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "shell/print.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

using admin::verify::DeploymentVerifierService;
using admin::verify::VerificationStep;

struct adminVerifyOptions {
  adminHeadlessOptions headless;
};

// One component and server, or with --all every server of the deployment.
Result<HeadlessParams> headlessTarget(Context& context, const adminVerifyOptions& options) {
  if (!options.headless.all) {
    // The single-target form returns its own errors unchanged; those of the --all form are passed
    // on below.
    return getHeadlessParams(options.headless, *context.adminConfig);
  }
  auto deployment = getHeadlessDeployment(options.headless, *context.adminConfig);
  if (!deployment) {
    return fail(deployment.error());
  }
  // Null Component and Server stand for the whole deployment. Code that receives these params must
  // check options.headless.all, as headlessStart does, before it dereferences either.
  return HeadlessParams{*deployment, nullptr, nullptr};
}

// Verifies with the run's history hearing what the terminal is told; true
// when no step failed and every result was saved.
bool verifyAndRecord(Context& context, DeploymentVerifierService& verifier,
                     const std::vector<VerificationStep*>& steps,
                     admin::verify::VerificationReporter& terminal,
                     admin::history::RunStart start) {
  admin::history::RunRecorder history(std::make_shared<admin::history::HistoryFile>(
      admin::history::historyFilePath(context.AdminConfigFilePath())));
  std::vector<std::string> ids;
  for (const VerificationStep* step : steps) {
    ids.push_back(step->Id());
  }
  // The caller's first server gives the place under which the steps are recorded. The interactive
  // path passes no servers, so its place stays empty.
  admin::history::StepPlace place =
      start.Servers.empty() ? admin::history::StepPlace{} : start.Servers.front().Place;
  // Replaces whatever the caller put in Servers with one entry that holds the ids of the chosen
  // steps. This must precede Start, which is handed the finished plan.
  start.Servers = {{place, ids}};
  history.Start(start);
  // Wraps the terminal reporter, so one call to verifyDeployment feeds both the screen and the
  // history.
  admin::history::VerificationHistoryReporter reporter(terminal, history, *context.adminConfig,
                                                       place);
  bool verified = admin::verify::verifyDeployment(verifier, steps, reporter);
  // A conflict in saving the configuration makes the recorded result a failure even when the
  // checks passed. The returned value leaves the conflict out, which is why both callers ask
  // stopOnSaveConflict afterwards.
  history.Ended(
      admin::history::runResult(verified && admin::config::adminConfigSaveConflict().empty()));
  return verified;
}

// The flags and the place of a headless verification, for its history.
admin::history::RunStart headlessStart(const adminVerifyOptions& options,
                                       const HeadlessParams& params) {
  admin::history::StepPlace place;
  if (!options.headless.all) {
    place = {params.Component->Name(), params.Component->Type, params.Server->Hostname};
  }
  // The list of step ids is left empty here, since verifyAndRecord fills it in. With --all the
  // place is empty as well, because Component and Server are null then.
  return {"verify", headlessFlagWords(options.headless), params.Deployment->Name, {{place, {}}}};
}

// Runs the checks without menus and turns the outcome into an exit status. The order of the tests
// after the run sets the priority: a save conflict first, then an interrupt, then failed checks.
// An interrupted run thus reports its signal rather than a plain 1.
ExitStatus runHeadlessVerify(Context& context, const adminVerifyOptions& options) {
  IOStreams& io = context.IO();
  auto params = headlessTarget(context, options);
  if (!params) {
    return stop(io, params.error().message);
  }
  // Component and Server narrow the verifier to one target; with --all they are null.
  DeploymentVerifierService verifier({context.AdminConfigFilePath()}, *context.adminConfig,
                                     *params->Deployment, params->Component, params->Server);
  TerminalVerificationReporter reporter(io, *context.adminConfig, context.AdminConfigFilePath(),
                                        "");
  bool verified = verifyAndRecord(context, verifier, verifier.AllSteps(), reporter,
                                  headlessStart(options, *params));
  if (auto ended = stopOnSaveConflict(io)) {
    return ended;
  }
  if (int signal = util::interruptRequested(); signal != 0) {
    // Follows the shell convention for a process ended by a signal: SIGINT is 2, so the status is
    // 130.
    return 128 + signal;
  }
  if (!verified) {
    return 1;
  }
  return {};
}

std::vector<admin::forms::VerificationStepEntry> menuEntries(
    const std::vector<VerificationStep*>& steps) {
  std::vector<admin::forms::VerificationStepEntry> entries;
  for (const VerificationStep* step : steps) {
    entries.push_back({step->Id(), step->Description()});
  }
  return entries;
}

// Asks for a deployment, then for the checks to run, and ends after one verification. Unlike the
// headless form, it does not turn failed checks into an error status.
ExitStatus runInteractiveVerify(Context& context) {
  admin::config::AdminConfig& config = *context.adminConfig;
  IOStreams& io = context.IO();
  if (config.DeploymentNames().empty()) {
    pNoticef(io, "You don't have any deployments yet.\nRun {} to create one.\n",
             color::HB("gorv admin setup"));
    return {};
  }
  // The loop goes round again just when no deployment matches the choice or no step was selected;
  // the other paths return.
  for (;;) {
    // The names are read afresh on each round, and the exit entry is added to this local list, not
    // to the configuration.
    auto names = config.DeploymentNames();
    names.emplace_back("[exit]");
    admin::forms::AdminMenu menu("Deployment", names);
    if (auto asked = menu.Ask(io); !asked) {
      return stopAsking(io, asked.error(), kReadFailed);
    }
    if (menu.Selection() == "[exit]") {
      return {};
    }
    auto* deployment = config.FindDeploymentByName(menu.Selection());
    if (deployment == nullptr) {
      continue;
    }
    DeploymentVerifierService verifier({context.AdminConfigFilePath()}, config, *deployment);
    auto selector = admin::forms::NewAdminVerificationStepSelector(menuEntries(verifier.AllSteps()),
                                                                   *deployment);
    if (auto asked = selector.Ask(io); !asked) {
      return stopAsking(io, asked.error(), kReadFailed);
    }
    auto ids = selector.StepIDs();
    // Selecting nothing leads back to the deployment menu instead of starting an empty run, which
    // would leave a record in the history.
    if (ids.empty()) {
      continue;
    }
    logger::Debugf("Selected steps: {}", util::join(ids, ","));
    pNoticef(io, "Verifying {} deployment...\n", color::HB(deployment->Name));
    TerminalVerificationReporter reporter(io, config, context.AdminConfigFilePath(),
                                          context.AdminConfigLogFilePath());
    // The returned bool is dropped on purpose, as failed checks do not decide the status here. The
    // empty braces are the flag words and the servers: a menu run has no flags, and
    // verifyAndRecord supplies the step ids.
    verifyAndRecord(context, verifier, verifier.StepsByIDs(ids), reporter,
                    {"verify", {}, deployment->Name, {}});
    if (auto ended = stopOnSaveConflict(io)) {
      return ended;
    }
    if (int signal = util::interruptRequested(); signal != 0) {
      return 128 + signal;
    }
    // Failed checks are the answer the operator asked for; results that were
    // not saved are a failure of the command.
    if (verifier.SaveFailure()) {
      return 1;
    }
    return {};
  }
}

}  // namespace

// One command serves both forms, and the headless run flag picks between them when the command
// runs. The callback shares ownership of options because the flags are bound to its fields beyond
// this function's return.
std::unique_ptr<CommandNode> NewAdminVerifyCommand(Context& context) {
  auto options = std::make_shared<adminVerifyOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "verify";
  cmd->shortDesc = "Verify Mave DAM deployments";
  assignHeadlessFlags(*cmd, options->headless);
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    if (options->headless.run) {
      return runHeadlessVerify(context, *options);
    }
    return runInteractiveVerify(context);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
