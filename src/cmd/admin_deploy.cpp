// gorv admin deploy: installs components of a deployment on their servers,
// headless from flags or walking down menus to a step selector that shows
// what is done and ticks what is left.
#include <fmt/format.h>

#include "admin/config/catalogue.hpp"
#include "admin/deploy/deployment_runner.hpp"
#include "admin/deploy/step_list.hpp"
#include "admin/forms/admin_component_step_selector.hpp"
#include "admin/forms/admin_forms.hpp"
#include "admin/history/history_reporters.hpp"
#include "cmd/admin_deploy.hpp"
#include "cmd/admin_headless_options.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/admin_reports.hpp"
#include "cmd/helpers.hpp"
#include "cmd/jobs.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "shell/print.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

// A value such as "a, b,,c" gives four parts, the third of them empty.
std::vector<std::string> parseDeploySteps(std::string_view flag) {
  std::string steps = util::removeWhiteSpace(flag);
  // Returns before the split, so a blank value gives an empty list and not a list holding one
  // empty part.
  if (steps.empty()) {
    return {};
  }
  return util::split(steps, ',');
}

// Deploys one server picked in the menus as a run of its own in the history: Start before the
// first step, Ended with the outcome after the last. The reporter passes what happens to both the
// terminal and the history, so the two tell the same run.
bool deployServer(IOStreams& io, admin::config::AdminConfig& config,
                  const std::string& configFilePath, admin::config::Deployment& deployment,
                  admin::config::Component& component, admin::config::Server& server,
                  std::vector<std::string> steps) {
  admin::history::RunRecorder history(std::make_shared<admin::history::HistoryFile>(
      admin::history::historyFilePath(configFilePath)));
  // Takes its own copy of the steps. It has to come before the call below, which moves them out of
  // the parameter.
  history.Start({"deploy",
                 {},
                 deployment.Name,
                 {{{component.Name(), component.Type, server.Hostname}, steps}}});
  TerminalDeploymentReporter terminal(io);
  admin::history::DeploymentHistoryReporter reporter(terminal, history, config);
  bool deployed = admin::deploy::deployOneServer(
                      {configFilePath, {}, {}},
                      {&config, &deployment, &component, &server, std::move(steps)}, reporter)
                      .Deployed;
  history.Ended(admin::history::runResult(deployed));
  return deployed;
}

namespace {

using admin::config::AdminConfig;
using admin::config::Component;
using admin::config::Deployment;
using admin::config::Server;
namespace types = admin::config;

// The values of the flags, filled in by the command line and read when the command runs. `jobs`
// stays text until jobsOrStop reads it. Whether it was given is judged by comparing it with "1",
// so an explicit -j 1 counts as not given.
struct adminDeployOptions {
  adminHeadlessOptions headless;
  std::string steps;
  bool pending = false;
  bool plan = false;
  std::string jobs = "1";
};

// Shows a form and turns a failure to read the answer into an exit status. An empty status means
// the form was answered and the caller goes on; a set one is to be returned up to the command.
ExitStatus askOrStop(IOStreams& io, forms::BaseForm& form) {
  if (auto asked = form.Ask(io); !asked) {
    return stopAsking(io, asked.error(), kReadFailed);
  }
  return {};
}

// Shows a one-field menu with the given entries and returns the entry picked. The entries replace
// those of the form's first field, which is how callers add their own "[back]" or "[exit]". They
// compare the returned text with the same literal, so both spellings must stay equal.
OrExit<std::string> askMenu(IOStreams& io, admin::forms::AdminMenu menu,
                            std::vector<std::string> options) {
  menu.Fields().front().ResetSelectOptions(options);
  if (auto ended = askOrStop(io, menu)) {
    return tl::unexpected(*ended);
  }
  return menu.Selection();
}

// The value, or after its error line status 1.
template <class T>
OrExit<T> orStop(IOStreams& io, Result<T> result) {
  // Prints the message here, so callers only pass the status on and must not print the error a
  // second time.
  if (!result) {
    return tl::unexpected(stop(io, result.error().message));
  }
  return std::move(*result);
}

// What the flags ask to deploy where: every component with --all, else the
// server that -d, -c and -s name.
OrExit<admin::deploy::DeploymentPlan> headlessPlan(IOStreams& io, AdminConfig& config,
                                                   const adminDeployOptions& options,
                                                   bool stepsGiven) {
  admin::deploy::DeploymentPlanOpts planOpts;
  // Steps stays unset when -t is absent, which is not the same as an empty list: a blank -t still
  // sets it, to a list without steps.
  if (stepsGiven) {
    planOpts.Steps = parseDeploySteps(options.steps);
  }
  planOpts.Pending = options.pending;
  // getHeadlessDeployment refuses -c and -s next to --all, so the two ways of naming a target
  // never mix. Planning a whole deployment can fail too, hence the second orStop.
  if (options.headless.all) {
    auto deployment = orStop(io, getHeadlessDeployment(options.headless, config));
    if (!deployment) {
      return tl::unexpected(deployment.error());
    }
    return orStop(io, admin::deploy::planDeployment(**deployment, planOpts));
  }
  auto params = orStop(io, getHeadlessParams(options.headless, config));
  if (!params) {
    return tl::unexpected(params.error());
  }
  // planServer returns a plan and no error, so steps named with -t are checked against the
  // component's type before it is called.
  if (planOpts.Steps) {
    if (auto checked =
            admin::deploy::checkStepsForComponent(*planOpts.Steps, params->Component->Type);
        !checked) {
      return tl::unexpected(stop(io, checked.error().message));
    }
  }
  return admin::deploy::planServer(*params->Deployment, *params->Component, *params->Server,
                                   planOpts);
}

// The flags of a headless run, for its history.
std::vector<std::string> headlessFlags(const adminDeployOptions& options, bool stepsGiven) {
  // Puts the words back together from the options, with -t as typed and not as parsed. For example
  // --all with --pending and four jobs on deployment "prod" gives --run -d prod --all --pending -j
  // 4. --plan is left out, since such a run returns before any history is written.
  std::vector<std::string> flags = headlessFlagWords(options.headless);
  if (stepsGiven) {
    flags.insert(flags.end(), {"-t", options.steps});
  }
  if (options.pending) {
    flags.emplace_back("--pending");
  }
  if (options.jobs != "1") {
    flags.insert(flags.end(), {"-j", options.jobs});
  }
  return flags;
}

// A plan only reads: it goes to the screen, and the log keeps one line saying
// that it was shown, so that a large plan never pushes records out of it.
void printPlanOnly(IOStreams& io, const admin::deploy::DeploymentPlan& plan) {
  // The log's writer is swapped for one that discards while the plan is printed, and put back
  // before the closing line is written. That line would be lost if it came before the second
  // SetOutput.
  Logger& log = io.LogFile();
  auto sink = log.Writer_();
  log.SetOutput(std::make_shared<DiscardWriter>());
  TerminalDeploymentReporter reporter(io);
  admin::deploy::DeploymentPlanPrinterService(plan, reporter).Print();
  log.SetOutput(sink);
  log.Print("INFO A deployment plan was shown; nothing was run.\n");
}

// Goes from checks to work in a fixed order: the job count, the plan, the plan-only exit, the
// check for an unattended run, and only then history.Start and the deployment. A run refused by
// one of the checks therefore never starts a record in the history.
ExitStatus runHeadless(Context& context, const adminDeployOptions& options, bool stepsGiven) {
  AdminConfig& config = *context.adminConfig;
  IOStreams& io = context.IO();
  auto jobs = jobsOrStop(io, options.jobs, "servers");
  if (!jobs) {
    return jobs.error();
  }
  // Several jobs share out the servers of a component, so they make no sense for the single server
  // that -c and -s name. A count of 1 passes with or without --all.
  if (*jobs > 1 && !options.headless.all) {
    pErrorf(io, "{} deploys the servers of each component at once: it goes with {}.\n",
            color::HB("-j"), color::HB("--all"));
    return 1;
  }
  auto plan = headlessPlan(io, config, options, stepsGiven);
  if (!plan) {
    return plan.error();
  }
  if (options.plan) {
    printPlanOnly(io, *plan);
    return {};
  }
  // The history of the run hears what the terminal is told.
  admin::history::RunRecorder history(std::make_shared<admin::history::HistoryFile>(
      admin::history::historyFilePath(context.AdminConfigFilePath())));
  TerminalDeploymentReporter terminal(io);
  admin::history::DeploymentHistoryReporter reporter(terminal, history, config);
  // A server deployed on a parallel worker is shown through that worker's
  // streams: context.IO() called inside its job.
  auto jobReporter = [&]() -> std::unique_ptr<admin::deploy::DeploymentReporter> {
    return std::make_unique<admin::history::DeploymentHistoryReporter>(
        std::make_unique<TerminalDeploymentReporter>(context.IO()), history, config);
  };
  // Built before the runner because it reads the plan, which is moved into the runner just below.
  // Nothing may use `plan` after that move.
  admin::history::RunStart start{"deploy", headlessFlags(options, stepsGiven),
                                 plan->Deployment->Name, admin::history::plannedServers(*plan)};
  admin::deploy::DeploymentRunnerService runner(
      {context.AdminConfigFilePath(), *jobs, options.headless.all, &reporter, jobReporter,
       abandonStuckWorkers, &io},
      {&config, std::move(*plan)});
  // Must stay ahead of history.Start: a run that cannot go on without a user ends here with its
  // message and no step run.
  if (auto unattended = runner.CheckUnattended(); !unattended) {
    return stop(io, unattended.error().message);
  }
  history.Start(start);
  bool deployed = runner.Deploy();
  // Asked once the deployment is over and before the history is closed, so a run whose steps all
  // passed is still recorded as failed if its configuration could not be saved over another
  // program's change. The conflict also decides the exit status ahead of an interruption.
  ExitStatus conflict = stopOnSaveConflict(io);
  history.Ended(admin::history::runResult(deployed && !conflict));
  if (conflict) {
    return conflict;
  }
  // The usual shell convention for a process ended by a signal: SIGINT, number 2, gives status
  // 130. It is tested before `deployed`, so an interrupted run does not end with the plain status
  // 1.
  if (runner.Interrupted() != 0) {
    return 128 + runner.Interrupted();
  }
  if (!deployed) {
    return 1;
  }
  return {};
}

// The flags that only shape a headless run.
ExitStatus refuseHeadlessFlags(IOStreams& io, const adminDeployOptions& options) {
  // Names one flag at a time, the first in this order: --all with --plan but no --run complains
  // about --all. Flags that are not listed, such as -d and -t, pass this check.
  const char* flag = options.headless.all  ? "--all"
                     : options.pending     ? "--pending"
                     : options.plan        ? "--plan"
                     : options.jobs != "1" ? "--jobs"
                                           : nullptr;
  if (flag != nullptr) {
    pErrorf(io, "{} applies to headless runs: add {}.\n", color::HB(flag), color::HB("--run"));
    return 1;
  }
  return {};
}

// The text is a runtime format, so the compiler does not check it against its arguments. It gets
// one argument, the setup command, and a text asking for a second one would throw when printed.
void noticeToCreate(IOStreams& io, const char* format) {
  pNoticef(io, fmt::runtime(format), color::HB("gorv admin setup"));
}

// The server menu and the step menu, until "[back]".
ExitStatus deployServers(IOStreams& io, AdminConfig& config, const std::string& path,
                         Deployment& deployment, Component& component) {
  for (;;) {
    // Read again on each turn, as the list is handed over to the menu with "[back]" at its end.
    std::vector<std::string> hostnames = component.ServerHostnames();
    hostnames.emplace_back("[back]");
    auto choice = askMenu(io, admin::forms::AdminServerSelector(component), hostnames);
    if (!choice) {
      return choice.error();
    }
    if (*choice == "[back]") {
      return {};
    }
    // A hostname that finds no server brings the menu back instead of ending the command.
    Server* server = component.FindServerByHostname(*choice);
    if (server == nullptr) {
      continue;
    }
    // Built anew for each choice, so after a deployment the selector starts from the server's
    // present step states and not from those seen before.
    auto selector = admin::forms::NewAdminDeploymentStepSelector(component, *server);
    if (auto ended = askOrStop(io, selector)) {
      return ended;
    }
    std::vector<std::string> steps = selector.Steps();
    // Confirming without a ticked step runs nothing and returns to the server menu, so no empty
    // run reaches the history.
    if (steps.empty()) {
      continue;
    }
    logger::Debugf("Selected steps: [{}]", util::join(steps, " "));
    {
      // Ctrl-C ends the running step and the command, as in a headless run.
      util::StopSignals interruptible;
      // The result is dropped on purpose: the outcome is already on the screen, and after a
      // failure the user returns to the server menu and can try again. Only a save conflict or a
      // signal, tested below, leaves the loop.
      deployServer(io, config, path, deployment, component, *server, std::move(steps));
    }
    if (auto ended = stopOnSaveConflict(io)) {
      return ended;
    }
    // Without this test the menu would come back after Ctrl-C. The status is formed as in a
    // headless run.
    if (int signal = util::interruptRequested(); signal != 0) {
      return 128 + signal;
    }
  }
}

// Two nested loops, deployment then component, with the server and step menus in deployServers.
// "[back]" goes up one level and "[exit]" leaves with an empty status. A set status from a lower
// level is passed straight up and ends the command.
ExitStatus runInteractive(IOStreams& io, AdminConfig& config, const std::string& path) {
  // The list of deployments may be unset as well as empty; both mean there is nothing to choose
  // from.
  if (!config.Deployments || config.Deployments->empty()) {
    noticeToCreate(io, "You don't have any deployments yet.\nRun {} to create one.\n");
    return {};
  }
  for (;;) {
    std::vector<std::string> names = config.DeploymentNames();
    names.emplace_back("[exit]");
    auto choice = askMenu(io, admin::forms::AdminDeploymentSelector(config), names);
    if (!choice) {
      return choice.error();
    }
    if (*choice == "[exit]") {
      return {};
    }
    Deployment* deployment = config.FindDeploymentByName(*choice);
    if (deployment == nullptr) {
      continue;
    }
    if (deployment->Components.empty()) {
      noticeToCreate(io, "You don't have any components yet.\nRun {} to create one.\n");
      continue;
    }
    // This list is filtered by type, so it can be empty although Components, tested above, is not.
    // That case has its own notice.
    std::vector<std::string> components = deployment->ComponentNames({types::kMaved});
    if (components.empty()) {
      noticeToCreate(io, "You don't have any components to deploy yet.\nRun {} to create one.\n");
      continue;
    }
    // Added once, outside the inner loop, which shows the same list on each turn. Inside it,
    // another "[back]" would pile up every time.
    components.emplace_back("[back]");
    for (;;) {
      auto picked = askMenu(io, admin::forms::AdminComponentSelector(*deployment), components);
      if (!picked) {
        return picked.error();
      }
      if (*picked == "[back]") {
        break;
      }
      Component* component = deployment->FindComponentByName(*picked);
      if (component == nullptr) {
        continue;
      }
      // Leaves the inner loop, so after the notice the user is at the deployment menu and not at
      // the component menu.
      if (component->Servers.empty()) {
        noticeToCreate(
            io, "You don't have any servers yet for this component. Run {} to create one.\n");
        break;
      }
      if (auto ended = deployServers(io, config, path, *deployment, *component)) {
        return ended;
      }
    }
  }
}

}  // namespace

// The flags write into `options` and the run function reads it later, after this function has
// returned. The shared pointer held by the lambda keeps it alive; `context` is held by reference
// and must outlive the command.
std::unique_ptr<CommandNode> NewAdminDeployCommand(Context& context) {
  auto options = std::make_shared<adminDeployOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "deploy";
  cmd->shortDesc = "Manage Mave DAM deployments";
  assignHeadlessFlags(*cmd, options->headless);
  cmd->TextFlag(options->steps, "steps", "t", "",
                "Deployment steps to run, comma-separated identifiers (see admin list_steps)",
                true);
  cmd->BoolFlag(options->pending, "pending", "",
                "Only the steps still pending or failed on each server", true);
  cmd->BoolFlag(options->plan, "plan", "",
                "Show what the run would do on every server, without connecting", true);
  cmd->TextFlag(options->jobs, "jobs", "j", "1",
                "With --all, servers of a component deployed at once (0: one per core)", true);
  cmd->run = [&context, options](CommandNode& command, const Args&) -> Result<ExitStatus> {
    if (options->headless.run) {
      // Asks whether -t was given at all, which the text cannot tell: an absent flag and a blank
      // one both leave `steps` empty.
      return runHeadless(context, *options, command.Changed("steps"));
    }
    if (auto ended = refuseHeadlessFlags(context.IO(), *options)) {
      return ended;
    }
    return runInteractive(context.IO(), *context.adminConfig, context.AdminConfigFilePath());
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
