/*
 * Prints the course of a deployment to the terminal and the closing table. The step engine's
 * events arrive through StepEnded and SaveFailed, the plan's and the runner's through the other
 * overrides, and none of them keeps state between calls. Summary hands the collected outcomes to
 * printDeploySummary, which gathers the rows first because column widths depend on the longest
 * text, then pads and colours them with cell.
 */
#include "admin/deploy/deployment_report.hpp"

#include <algorithm>

#include "admin/config/catalogue.hpp"
#include "admin/engine/step_engine.hpp"
#include "shell/color.hpp"
#include "shell/logger.hpp"
#include "shell/print.hpp"
#include "shell/step_timer.hpp"
#include "util/strings.hpp"

namespace gorv::admin::deploy {

namespace types = admin::config;

namespace {

// Pads a plain text to a width, then styles it.
std::string cell(const std::string& text, size_t width, std::string (*style)(std::string_view)) {
  // The comparison comes first because the sizes are unsigned: a text longer than the width would
  // otherwise wrap to a huge padding. With width 5, "3/10" gets one space.
  std::string padded = text + std::string(width > text.size() ? width - text.size() : 0, ' ');
  if (style == nullptr) {
    return padded;
  }
  // Only the text is styled, and the padding is cut from the plain string, so colour codes don't
  // count towards the width.
  return style(text) + padded.substr(text.size());
}

}  // namespace

void DeploymentStepReporter::StepEnded(const admin::engine::Step& step,
                                       const Result<void>& outcome) {
  // A step that succeeds prints nothing here.
  if (!outcome) {
    logger::Error(outcome.error());
    logger::Errorf("Failed to run {} ({})\n", step.Id, step.Description);
  }
}

void DeploymentStepReporter::SaveFailed(const Error&) {
  logger::Error("Failed to save admin config.");
}

void TerminalDeploymentReporter::ComponentWithoutServers(const types::Component& component) {
  pNoticef("{} has no servers: skipped.\n", color::HB(component.Name()));
}

void TerminalDeploymentReporter::NothingPending(const types::Component& component,
                                                const types::Server& server) {
  pNoticef("Nothing pending for {} on {}.\n", color::HB(component.Name()),
           color::HB(server.Hostname));
}

void TerminalDeploymentReporter::ServerPlanned(const types::Component& component,
                                               const ServerPlan& server) {
  pNoticef("{} on {}: {} of {} steps to run\n", color::HB(component.Name()),
           color::HB(server.Server->Hostname), server.Steps.size(), component.Steps().size());
  auto line = [&](const char* verb, const std::string& step) {
    pNoticef("  {} ({}) {} {}\n", verb, step,
             admin::engine::stateWord(server.Server->FindDeploymentStepById(step)),
             types::stepDescription(step));
  };
  // With steps a, b, c and only b planned, this prints run b, then skip a and skip c, under the
  // heading 1 of 3.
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
  pNoticef("Deploying {} on {}\n", color::HB(outcome.Component), color::HB(outcome.Hostname));
}

void TerminalDeploymentReporter::ServerEnded(const ServerOutcome& outcome) {
  // Tested before Deployed, which is false for an interrupted server too.
  if (outcome.Interrupted) {
    pErrorf("Interrupted at step {} ({}).\n", outcome.InterruptedAt,
            types::stepDescription(outcome.InterruptedAt));
  } else if (!outcome.Deployed) {
    pError("Failed to deploy.");
    pNoticef("{}\n", outcome.FailureNotice);
  } else {
    pSuccessf("Server {} deployed.\n", color::HB(outcome.Hostname));
  }
}

void TerminalDeploymentReporter::ComponentFailed(const types::Component& component) {
  pErrorf("{} failed; the components after it are not deployed.\n", color::HB(component.Name()));
}

void TerminalDeploymentReporter::RunInterrupted() {
  pError("The run was interrupted.");
}

void TerminalDeploymentReporter::Summary(const std::vector<ServerOutcome>& outcomes) {
  printDeploySummary(outcomes);
}

DeploymentReporter& terminalDeploymentReporter() {
  // Built on the first call and shared by all callers.
  static TerminalDeploymentReporter reporter;
  return reporter;
}

void printDeploySummary(const std::vector<ServerOutcome>& outcomes) {
  if (outcomes.empty()) {
    return;
  }
  struct Row {
    std::string component, host, steps, result, time;
  };
  // The headings are row 0, so they count in the widths: with the host web1 the column is still 6
  // wide, for Server.
  std::vector<Row> rows{{"Component", "Server", "Steps", "Result", "Time"}};
  for (const auto& outcome : outcomes) {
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
  logger::Println("\nSummary:");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // Interrupted and failed rows share one colour; the headings stay plain.
    auto style = i == 0 ? nullptr : (row.result == admin::engine::kSuccess ? color::G : color::R);
    pNoticef("{}  {}  {}  {}  {}\n", cell(row.component, widths[0], nullptr),
             cell(row.host, widths[1], nullptr), cell(row.steps, widths[2], nullptr),
             cell(row.result, widths[3], style), row.time);
  }
}

}  // namespace gorv::admin::deploy
