/*
 * Prints the progress and outcome of deploy and verify runs on a terminal. The runners call the
 * reporters as events happen: StepStarted opens a step's line with a timer, StepStopped ends the
 * timer, and StepEnded adds the notes below it. Both reporters hand this part to StepLines and
 * differ in how they tell results: a deployment tells them per server and in a closing table, a
 * verification after each step and once at the end. Nothing here decides the outcome of a run.
 */
#include "cmd/admin_reports.hpp"

#include <algorithm>

#include "admin/config/catalogue.hpp"
#include "admin/config/failure_reason.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/print.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace types = admin::config;
using admin::deploy::ServerOutcome;
using admin::deploy::ServerPlan;

namespace {

// Pads a plain text to a width, then styles it.
std::string cell(const std::string& text, size_t width, std::string (*style)(std::string_view)) {
  // The padding is worked out on the plain text, since color codes would add to its length without
  // taking room on the screen. "ok" in a width of 5 becomes the styled "ok" and three plain
  // spaces. The test against the width keeps the unsigned subtraction from wrapping round.
  std::string padded = text + std::string(width > text.size() ? width - text.size() : 0, ' ');
  if (style == nullptr) {
    return padded;
  }
  return style(text) + padded.substr(text.size());
}

}  // namespace

// Ends the timer of an earlier step before it starts the new one, so there is never more than one.
// Step 2 of 5 is shown as the label, then "2/5:", the identifier and the description in brackets.
void StepLines::Started(size_t number, size_t count, const admin::engine::Step& step) {
  timer_.reset();
  timer_.emplace(
      io_, fmt::format("    {} {}/{}: {} ({})\n", label_, number, count, step.Id, step.Description),
      label_ + " " + step.Id);
}

// Resetting an empty timer does nothing, so a stop without a start, or a second stop, does no
// harm.
void StepLines::Stopped() {
  timer_.reset();
}

void StepLines::Notes(const std::vector<std::string>& notes) {
  for (const auto& note : notes) {
    io_.Printf("      {}\n", note);
  }
}

void TerminalDeploymentReporter::StepStarted(size_t number, size_t count,
                                             const admin::engine::Step& step) {
  steps_.Started(number, count, step);
}

void TerminalDeploymentReporter::StepStopped(const admin::engine::Step&) {
  steps_.Stopped();
}

// The step's outcome is left aside here: a failure is told once for the whole server, in
// ServerEnded.
void TerminalDeploymentReporter::StepEnded(const admin::engine::Step&, const Result<void>&,
                                           const std::vector<std::string>& notes) {
  steps_.Notes(notes);
}

// The deployer logs it.
void TerminalDeploymentReporter::SaveFailed(const Error&) {}

void TerminalDeploymentReporter::WaitingForServer(const std::string& holder) {
  pNoticef(io_, "Waiting for another run's steps on this server to end ({}).\n", holder);
}

void TerminalDeploymentReporter::ComponentWithoutServers(const types::Component& component) {
  pNoticef(io_, "{} has no servers: skipped.\n", color::HB(component.Name()));
}

void TerminalDeploymentReporter::NothingPending(const types::Component& component,
                                                const types::Server& server) {
  pNoticef(io_, "Nothing pending for {} on {}.\n", color::HB(component.Name()),
           color::HB(server.Hostname));
}

// Lists the steps that would run in the order of the plan, then the component's other steps as
// skipped. With 2 of 5 steps planned, the heading says "2 of 5 steps to run" and two "run" lines
// and three "skip" lines follow.
void TerminalDeploymentReporter::ServerPlanned(const types::Component& component,
                                               const ServerPlan& server) {
  pNoticef(io_, "{} on {}: {} of {} steps to run\n", color::HB(component.Name()),
           color::HB(server.Server->Hostname), server.Steps.size(), component.Steps().size());
  // Both verbs are passed four characters wide, "run " with a space at its end, so that the
  // identifiers line up.
  auto line = [&](const char* verb, const std::string& step) {
    pNoticef(io_, "  {} ({}) {} {}\n", verb, step,
             admin::engine::stateWord(server.Server->FindDeploymentStepById(step)),
             types::stepDescription(step));
  };
  for (const auto& step : server.Steps) {
    line("run ", step);
  }
  for (const auto& step : component.Steps()) {
    if (!util::contains(server.Steps, step)) {
      line("skip", step);
    }
  }
}

void TerminalDeploymentReporter::ServerStarted(const ServerOutcome& outcome) {
  pNoticef(io_, "Deploying {} on {}\n", color::HB(outcome.Component), color::HB(outcome.Hostname));
}

void TerminalDeploymentReporter::ServerEnded(const ServerOutcome& outcome) {
  // Tested before Deployed, so that a server stopped by a signal shows the step it stopped at and
  // not the failure notice.
  if (outcome.Interrupted) {
    pErrorf(io_, "Interrupted at step {} ({}).\n", outcome.InterruptedAt,
            types::stepDescription(outcome.InterruptedAt));
  } else if (!outcome.Deployed) {
    pError(io_, "Failed to deploy.");
    pNoticef(io_, "{}\n", outcome.FailureNotice);
  } else {
    pSuccessf(io_, "Server {} deployed.\n", color::HB(outcome.Hostname));
  }
}

void TerminalDeploymentReporter::ComponentFailed(const types::Component& component) {
  pErrorf(io_, "{} failed; the components after it are not deployed.\n",
          color::HB(component.Name()));
}

void TerminalDeploymentReporter::RunInterrupted() {
  pError(io_, "The run was interrupted.");
}

void TerminalDeploymentReporter::Summary(const std::vector<ServerOutcome>& outcomes) {
  printDeploySummary(io_, outcomes);
}

// Prints one line for each server under a heading, with columns as wide as their longest entry. A
// run that reached no server prints nothing, not even the title.
void printDeploySummary(IOStreams& io, const std::vector<ServerOutcome>& outcomes) {
  if (outcomes.empty()) {
    return;
  }
  struct Row {
    std::string component, host, steps, result, time;
  };
  // The heading is the first row of the table, so it counts in the widths too: hosts no longer
  // than "web1" still get the six characters of "Server".
  std::vector<Row> rows{{"Component", "Server", "Steps", "Result", "Time"}};
  for (const auto& outcome : outcomes) {
    // Steps run against steps planned: a server that stopped after 3 of 7 shows "3/7".
    rows.push_back({outcome.Component, outcome.Hostname,
                    fmt::format("{}/{}", outcome.StepsRun, outcome.StepsPlanned),
                    outcome.Deployed      ? admin::engine::kSuccess
                    : outcome.Interrupted ? "interrupted"
                                          : admin::engine::kFailure,
                    formatDuration(outcome.Took)});
  }
  // Four widths for five columns: the time comes last and needs no padding.
  size_t widths[4] = {0, 0, 0, 0};
  for (const auto& row : rows) {
    widths[0] = std::max(widths[0], row.component.size());
    widths[1] = std::max(widths[1], row.host.size());
    widths[2] = std::max(widths[2], row.steps.size());
    widths[3] = std::max(widths[3], row.result.size());
  }
  io.Println("\nSummary:");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // The heading has no style. Below it success is one color, and an interrupted server shares
    // the other with a failed one.
    auto style = i == 0 ? nullptr : (row.result == admin::engine::kSuccess ? color::G : color::R);
    pNoticef(io, "{}  {}  {}  {}  {}\n", cell(row.component, widths[0], nullptr),
             cell(row.host, widths[1], nullptr), cell(row.steps, widths[2], nullptr),
             cell(row.result, widths[3], style), row.time);
  }
}

void TerminalVerificationReporter::StepStarted(size_t number, size_t count,
                                               const admin::engine::Step& step) {
  steps_.Started(number, count, step);
}

void TerminalVerificationReporter::StepStopped(const admin::engine::Step&) {
  steps_.Stopped();
}

// Unlike a deployment, a verification tells the result of each step right away: first the notes,
// then a line with its mark, and for a failure the reason with the path of the admin log.
void TerminalVerificationReporter::StepEnded(const admin::engine::Step& step,
                                             const Result<void>& outcome,
                                             const std::vector<std::string>& notes) {
  steps_.Notes(notes);
  if (!outcome) {
    io_.Printf("      {} Verification step {} ({}) failed\n", color::RB("✘"), step.Id,
               step.Description);
    // Under the step it failed, aligned with its mark.
    pNoticef(io_, "      {}\n",
             types::failureReasonNotice(outcome.error().message, config_,
                                        types::adminLogFilePath(configFilePath_)));
  } else {
    io_.Printf("      {} Verification step {} ({}) was successful\n", color::GB("✓"), step.Id,
               step.Description);
  }
}

// The verifier logs it.
void TerminalVerificationReporter::SaveFailed(const Error&) {}

void TerminalVerificationReporter::VerificationEnded(const admin::verify::StepOutcome& outcome,
                                                     const std::optional<Error>& saveFailure) {
  // A true `error` goes with success here: it is tested like the outcome in StepEnded and is not a
  // flag for failure. Steps that all passed still get the failure line if the configuration could
  // not be saved, and the cause of that follows below.
  if (outcome.error && !saveFailure) {
    pSuccess(io_, "Deployment verification complete. No failures occurred.");
  } else if (!logFilePath_.empty()) {
    pErrorf(io_, "Deployment verification complete. Failures occurred. See {}.\n",
            color::HB(logFilePath_));
  } else {
    pError(io_, "Deployment verification complete. Failures occurred.");
  }
  if (saveFailure) {
    pErrorf(io_, "Failed to save admin config - {}\n", saveFailure->message);
  }
  // Shown after a good run as well as a failed one, as long as there are any.
  if (!outcome.recommendations.empty()) {
    io_.Println("\nRecommendations:");
    for (const auto& recommendation : outcome.recommendations) {
      io_.Printf("- {}\n", recommendation);
    }
  }
}

// Takes the place of a closing verdict: names the step that was cut short, then the ones never
// started. If it was the last step, that list is empty and its line is left out.
void TerminalVerificationReporter::VerificationInterrupted(const admin::engine::Step& at,
                                                           const std::vector<std::string>& notRun) {
  pErrorf(io_, "Interrupted at verification step {} ({}).\n", at.Id, at.Description);
  pError(io_, "The run was interrupted.");
  if (!notRun.empty()) {
    pNoticef(io_, "Not run: {}.\n", util::join(notRun, ", "));
  }
}

}  // namespace gorv::cmd
