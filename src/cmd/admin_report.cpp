// gorv admin report: one run of a deployment as a self-contained HTML page,
// from the run history. Reads the files only and writes the page.
#include "admin/history/run_history.hpp"
#include "admin/history/run_report.hpp"
#include "cmd/admin_helpers.hpp"
#include "cmd/helpers.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"

namespace gorv::cmd {

namespace history = admin::history;

namespace {

// `last` only spells out the default. It is read to refuse it beside `run`; an empty `run` is what
// selects the last one.
struct adminReportOptions {
  std::string deployment;
  std::string run;
  bool last = false;
  std::string output;
};

// Expects the runs in the order they were made, since the last element is taken as the latest run.
// The empty list is refused first because back() needs an element.
Result<history::RunRecord> chosenRun(const std::vector<history::RunRecord>& runs,
                                     const adminReportOptions& options) {
  if (runs.empty()) {
    return failf("The history holds no run of {} yet.", options.deployment);
  }
  if (options.run.empty()) {
    return runs.back();
  }
  // The identifier must match in full; the beginning of one finds nothing.
  for (const auto& run : runs) {
    if (run.Id == options.run) {
      return run;
    }
  }
  return failf("The history holds no run {} of {}: {} shows the last run.", options.run,
               options.deployment, "gorv admin status -d " + options.deployment);
}

// Each stage ends the command with one error line if it fails: the flags, the deployment, the run,
// then the writing. The report file is touched only at the end, so a wrong name leaves an earlier
// report as it was.
ExitStatus runAdminReport(Context& context, const adminReportOptions& options) {
  IOStreams& io = context.IO();
  if (!options.run.empty() && options.last) {
    return stop(io, "--run names a run and --last takes the last one: give one of them.");
  }
  auto deployment = namedDeployment(*context.adminConfig, options.deployment);
  if (!deployment) {
    return stop(io, deployment.error().message);
  }
  // The history file is found from the path of the admin configuration, as in a deploy run, so
  // both commands must work with the same configuration file to see the same runs.
  auto runs =
      history::runsOf(history::readHistory(history::historyFilePath(context.AdminConfigFilePath())),
                      (*deployment)->Name);
  auto run = chosenRun(runs, options);
  if (!run) {
    return stop(io, run.error().message);
  }
  // The default name is built from the identifier of the run found, not from --run, which is empty
  // when the last run is taken.
  std::string path = options.output.empty()
                         ? history::reportFilePath(context.AdminConfigFilePath(), run->Id)
                         : options.output;
  // The page is rendered in full before the write begins, and the file gets the private mode even
  // at a path chosen with --output.
  if (auto written =
          util::writeFileAtomic(path, history::renderRunReport(*run), util::kPrivateFileMode);
      !written) {
    return stop(
        io, fmt::format("Failed to write the report to {} - {}", path, written.error().message));
  }
  pSuccessf(io, "Report of run {} written to {}\n", run->Id, color::HB(path));
  return {};
}

}  // namespace

// As in the other admin commands, the lambda shares ownership of the options that the flags fill
// in.
std::unique_ptr<CommandNode> NewAdminReportCommand(Context& context) {
  auto options = std::make_shared<adminReportOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "report";
  cmd->shortDesc = "Write the report of a deploy or verify run as one HTML file";
  cmd->longDesc =
      "Writes one run of a deployment (the last one, or the one --run names) as a single "
      "HTML file that needs nothing else to be read: a summary, a timeline of every server's "
      "steps, the failures with their reasons and the pending steps with the command that "
      "resumes them. Without --output it goes beside the admin log as "
      "admin_report-<run>.html; its path is printed.";
  cmd->TextFlag(options->deployment, "deployment", "d", "", "Deployment name");
  cmd->TextFlag(options->run, "run", "", "",
                "Identifier of the run to report (see gorv admin status)");
  cmd->BoolFlag(options->last, "last", "", "Report the last run (the default)");
  cmd->TextFlag(options->output, "output", "o", "", "File to write the report to");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runAdminReport(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
