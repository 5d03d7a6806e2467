// Planning whole deployments from the step records, the plan printer, the
// closing summary.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "admin/config/catalogue.hpp"
#include "admin/deploy/deployment_report.hpp"
#include "admin/deploy/deployment_runner.hpp"
#include "admin/engine/step_engine.hpp"
#include "captured_output.hpp"
#include "cmd/admin_reports.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "support/fake_ssh.hpp"
#include "support/gorv.hpp"
#include "support/process.hpp"
#include "util/strings.hpp"

namespace gorv {
namespace {

namespace types = admin::config;
using admin::deploy::DeploymentPlanOpts;
using std::chrono::milliseconds;

// Builds a server whose history holds exactly the given id and status pairs. A step that is left
// out has no record at all, which the planner treats as still to be run, so an empty list means a
// server on which nothing was deployed.
types::Server serverWith(const std::string& hostname,
                         const std::vector<std::pair<std::string, std::string>>& records) {
  types::Server server;
  server.Hostname = hostname;
  for (const auto& [id, status] : records) {
    server.DeploymentSteps.push_back({id, types::stepDescription(id), status, {}});
  }
  return server;
}

// Takes the servers by value so that they can be moved into the component. The type alone decides
// which steps and which display name the component has.
types::Component componentOf(const std::string& type, std::vector<types::Server> servers) {
  types::Component component;
  component.Type = type;
  component.Servers = std::move(servers);
  return component;
}

// This type has five steps, and the records cover three of them. The two options are an explicit
// list of steps and whether to keep only pending ones, and the cases combine them.
TEST(DeploymentPlanTest, PendingKeepsStepsWithoutRecordOrWithAFailureInTheirOrder) {
  auto render = componentOf(
      "durirezevo",
      {serverWith("r1", {{"B30ea6", "success"}, {"Ae7ac3", "failure"}, {"F9d39e", "done"}})});
  const auto& server = render.Servers.front();
  struct Case {
    DeploymentPlanOpts opts;
    std::vector<std::string> steps;
  };
  // With pending only, B30ea6 (success) and F9d39e (done) drop out and the two steps without a
  // record stay. An explicit list keeps the order it was given in: D2e16c, B30ea6, Ae7ac3 becomes
  // D2e16c, Ae7ac3, not the catalogue order. If filtering removes everything, the result is an
  // empty list and not an error.
  const std::vector<Case> cases = {
      {{std::nullopt, false}, {"B30ea6", "Ae7ac3", "A5f77b", "F9d39e", "D2e16c"}},
      // A status other than failure counts as done, as in the step menu.
      {{std::nullopt, true}, {"Ae7ac3", "A5f77b", "D2e16c"}},
      {{std::vector<std::string>{"D2e16c", "B30ea6", "Ae7ac3"}, true}, {"D2e16c", "Ae7ac3"}},
      {{std::vector<std::string>{"B30ea6"}, true}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admin::deploy::serverSteps(render, server, c.opts), c.steps);
  }
  EXPECT_TRUE(admin::engine::isPending(server.FindDeploymentStepById("Ae7ac3")));
  EXPECT_FALSE(admin::engine::isPending(server.FindDeploymentStepById("F9d39e")));
  // There is no record for this id, so the lookup finds nothing and isPending has to accept that
  // as pending.
  EXPECT_TRUE(admin::engine::isPending(server.FindDeploymentStepById("D2e16c")));
}

TEST(DeploymentPlanTest, StepsOutsideTheTypeAreRefusedByName) {
  // No servers are needed, because the check depends only on the component's type.
  auto search = componentOf("dozozadizi", {});
  struct Case {
    std::vector<std::string> steps;
    std::string error;  // empty: accepted
  };
  // Ids are compared with case, so "b30ea6" is refused although "B30ea6" is valid. A refused id is
  // named once however often it was given, in order of first appearance, and the quotes keep an
  // empty one visible. An empty list has its own message, since there is no id to name.
  const std::vector<Case> cases = {
      {{"B30ea6", "Cf6b79"}, ""},
      {{"B30ea6", "D77e65"},
       "Not deployment steps of dozozadizi: \"D77e65\". Run gorv admin list_steps -c dozozadizi "
       "to see them."},
      {{"b30ea6", "", "b30ea6"},
       "Not deployment steps of dozozadizi: \"b30ea6\", \"\". Run gorv admin list_steps -c "
       "dozozadizi to see them."},
      {{}, "No deployment step given. Run gorv admin list_steps -c dozozadizi to see them."},
  };
  for (const auto& c : cases) {
    auto checked = admin::deploy::checkComponentSteps(search, c.steps);
    EXPECT_EQ(checked ? "" : checked.error().message, c.error);
  }
}

// The components are stored as dam, maved, durirezevo, elasticsearch, and the plan has to turn
// that into elasticsearch, durirezevo, dam. An order that merely followed the configuration would
// fail here.
TEST(DeploymentPlanTest, AWholeDeploymentGoesInInstallationOrder) {
  types::Deployment deployment;
  deployment.Name = "prod";
  deployment.Components.push_back(componentOf("dam", {serverWith("d1", {})}));
  deployment.Components.push_back(componentOf("maved", {}));
  deployment.Components.push_back(componentOf("durirezevo", {}));
  deployment.Components.push_back(
      componentOf("elasticsearch", {serverWith("e1", {}), serverWith("e2", {})}));
  // A second component of a type is never offered; a type outside the
  // catalogue neither.
  deployment.Components.push_back(componentOf("elasticsearch", {serverWith("e3", {})}));
  deployment.Components.push_back(componentOf("mystery", {serverWith("m1", {})}));

  // Default options select every step, whatever its record says, hence the full counts of 10 and
  // 13 below.
  auto plan = admin::deploy::planDeployment(deployment, {});
  ASSERT_TRUE(plan) << plan.error().message;
  std::vector<std::string> shape;
  for (const auto& component : plan->Components) {
    std::string entry = component.Component->Type + ":";
    for (const auto& server : component.Servers) {
      entry += " " + server.Server->Hostname + "(" + std::to_string(server.Steps.size()) + ")";
    }
    shape.push_back(entry);
  }
  // A component without servers can stay in the plan with an empty server list, as durirezevo
  // does, so that the reporter can say it is skipped.
  EXPECT_EQ(shape, (std::vector<std::string>{"elasticsearch: e1(10) e2(10)",
                                             "durirezevo:", "dam: d1(13)"}));
  // The plan holds pointers to the caller's deployment, components and servers instead of copies.
  // The deployment must outlive the plan, and its lists must not grow or shrink meanwhile.
  EXPECT_EQ(plan->Deployment, &deployment);

  // Asked-for steps must suit every component that has servers (Mave Render
  // has none here).
  auto refused = admin::deploy::planDeployment(
      deployment, {std::vector<std::string>{"B30ea6", "D77e65", "A5f77b"}, false});
  // A5f77b is a step of durirezevo, but that component has no servers, and elasticsearch does not
  // know the step. The dam would refuse D77e65 as well; only the first component in installation
  // order is reported.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Not deployment steps of elasticsearch: \"A5f77b\". Run gorv admin list_steps -c "
            "elasticsearch to see them.");
  auto damRefused = admin::deploy::planDeployment(
      deployment, {std::vector<std::string>{"B30ea6", "D77e65"}, false});
  // Without A5f77b the list suits elasticsearch, so the check goes on to dam, which has no D77e65.
  // Every component with servers is therefore checked, not just the first.
  ASSERT_FALSE(damRefused);
  EXPECT_EQ(damRefused.error().message,
            "Not deployment steps of dam: \"D77e65\". Run gorv admin list_steps -c dam to see "
            "them.");
}

TEST(DeploymentPlanTest, ThePlanShowsStatesAndLeftOutStepsPerServer) {
  types::Deployment deployment;
  deployment.Components.push_back(componentOf("durirezevo", {}));
  deployment.Components.push_back(
      componentOf("dam", {serverWith("d1", {{"B30ea6", "success"}, {"Ae7ac3", "failure"}})}));
  // Pending only: of dam's 13 steps, B30ea6 succeeded and is left out, which gives the 12 of 13 in
  // the heading. The failed Ae7ac3 is run again.
  auto plan = admin::deploy::planDeployment(deployment, {std::nullopt, true});
  ASSERT_TRUE(plan);
  CapturedOutput out;
  cmd::TerminalDeploymentReporter terminal(IOStreams::process());
  admin::deploy::DeploymentPlanPrinterService(*plan, terminal).Print();

  std::string expected = "  " + color::HB("Mave Render") + " has no servers: skipped.\n";
  expected += "  " + color::HB("Mave Digital Asset Management (Mave DAM)") + " on " +
              color::HB("d1") + ": 12 of 13 steps to run\n";
  // The verb is passed as "run " with a trailing space so that it is as wide as "skip" and the ids
  // line up.
  auto line = [](const std::string& verb, const std::string& id, const std::string& state) {
    return "    " + verb + " (" + id + ") " + state + " " + types::stepDescription(id) + "\n";
  };
  types::Component dam = componentOf("dam", {});
  // Builds the expected lines from the catalogue, so a new dam step extends them by itself, though
  // the 12 of 13 above is fixed. The steps to run come first in catalogue order, and the skipped
  // ones follow after all of them.
  for (const auto& step : dam.Steps()) {
    if (step == "B30ea6") {
      continue;
    }
    expected += line("run ", step, step == "Ae7ac3" ? color::R("failure") : color::O("pending"));
  }
  expected += line("skip", "B30ea6", color::G("success"));
  EXPECT_EQ(out.text(), expected);
}

// Column widths come from the longest visible text, including the header. The colour codes around
// the result must not count, or the times would shift. Durations change form with their size:
// 65,000 ms is shown as 1m05s with padded seconds, and 1,250 ms as 1.2s.
TEST(DeploymentPlanTest, TheSummaryListsEveryServerInAlignedColumns) {
  CapturedOutput out;
  cmd::printDeploySummary(
      IOStreams::process(),
      {
          {"Elasticsearch", "es-1.example.test", 10, 10, true, milliseconds(65'000)},
          {"Mave Search", "s1", 3, 7, false, milliseconds(1'250)},
      });
  EXPECT_EQ(out.text(),
            "\nSummary:\n"
            "  Component      Server             Steps  Result   Time\n"
            "  Elasticsearch  es-1.example.test  10/10  " +
                color::G("success") +
                "  1m05s\n"
                "  Mave Search    s1                 3/7    " +
                color::R("failure") + "  1.2s\n");

  // Without any outcome nothing is printed, not even the heading. A second capture keeps this
  // apart from the text above.
  CapturedOutput none;
  cmd::printDeploySummary(IOStreams::process(), {});
  EXPECT_EQ(none.text(), "");
}

// Keeps what a run tells its reporter instead of showing it.
struct RecordingReporter : admin::deploy::DeploymentReporter {
  void StepStarted(size_t number, size_t count, const admin::engine::Step& step) override {
    events.push_back("step " + std::to_string(number) + "/" + std::to_string(count) + " " +
                     step.Id);
  }
  void StepStopped(const admin::engine::Step& step) override {
    events.push_back("stopped " + step.Id);
  }
  // The outcome becomes " ok" or " failed", and notes are added only when there are some, so
  // expected events without notes stay short.
  void StepEnded(const admin::engine::Step& step, const Result<void>& outcome,
                 const std::vector<std::string>& notes) override {
    events.push_back("step ended " + step.Id + (outcome ? " ok" : " failed") +
                     (notes.empty() ? "" : " notes: " + util::join(notes, "; ")));
  }
  void SaveFailed(const Error& error) override { events.push_back("save failed " + error.message); }
  void ComponentWithoutServers(const types::Component& component) override {
    events.push_back("no servers " + component.Type);
  }
  void NothingPending(const types::Component&, const types::Server& server) override {
    events.push_back("nothing pending " + server.Hostname);
  }
  void ServerPlanned(const types::Component&, const admin::deploy::ServerPlan& server) override {
    events.push_back("planned " + server.Server->Hostname + " " +
                     std::to_string(server.Steps.size()));
  }
  void ServerStarted(const admin::deploy::ServerOutcome& outcome) override {
    events.push_back("started " + outcome.Hostname);
  }
  void ServerEnded(const admin::deploy::ServerOutcome& outcome) override {
    events.push_back("ended " + outcome.Hostname + (outcome.Deployed ? " deployed" : " failed"));
  }
  void ComponentFailed(const types::Component& component) override {
    events.push_back("failed " + component.Type);
  }
  void RunInterrupted() override { events.push_back("interrupted"); }
  void Summary(const std::vector<admin::deploy::ServerOutcome>& outcomes) override {
    events.push_back("summary " + std::to_string(outcomes.size()));
  }
  // One entry for each call, in the order received, so a single comparison checks both which calls
  // were made and their sequence. It keeps growing until a test clears it.
  std::vector<std::string> events;
};

// The plan and a server's run decide; the reporter given shows, and nothing
// else reaches the screen.
TEST(DeploymentPlanTest, PlansAndRunsTellTheirReporterAndPrintNothingThemselves) {
  admin::config::AdminConfig config;
  types::Deployment deployment;
  types::Component maved = componentOf("maved", {});
  // This secret belongs to a component that is not being deployed. The login failure on e1 repeats
  // it below, so masking has to cover the whole configuration and not just the server's own
  // component.
  maved.AddAttribute("password", "hunter2");
  deployment.Components.push_back(maved);
  deployment.Components.push_back(componentOf("durirezevo", {}));
  deployment.Components.push_back(
      componentOf("elasticsearch", {serverWith("e1", {{"B30ea6", "success"}})}));
  config.AddDeployment(deployment);
  // AddDeployment has put the deployment into the configuration, and everything from here on must
  // point at that stored one and not at the local variable.
  auto& stored = config.Deployments->front();
  auto plan = admin::deploy::planDeployment(stored, {std::nullopt, true});
  ASSERT_TRUE(plan);
  RecordingReporter reporter;
  CapturedOutput out;
  admin::deploy::DeploymentPlanPrinterService(*plan, reporter).Print();
  // Elasticsearch has 10 steps, one of which succeeded, so 9 are planned. The component without
  // servers is still announced, after elasticsearch because of the installation order.
  EXPECT_EQ(reporter.events, (std::vector<std::string>{"planned e1 9", "no servers durirezevo"}));

  reporter.events.clear();
  auto& component = stored.Components.back();
  test::TempDir tmp;
  // The first argument holds the configuration file's path and a function that opens the
  // connection; the second names the target from configuration down to server, with the steps to
  // run. Here opening the connection fails, so no step can begin.
  auto outcome = admin::deploy::deployOneServer(
      {tmp.sub("admin_config.json"),
       [](const types::Server&) -> Result<std::unique_ptr<ssh::Client>> {
         return fail("login with hunter2 refused");
       }},
      {&config, &stored, &component, &component.Servers.front(), {"Ae7ac3"}}, reporter);
  // ServerEnded follows ServerStarted even though the login failed, so a reporter can rely on the
  // pair. The single step stays planned but not run, and the failure is not taken for an
  // interruption.
  EXPECT_EQ(reporter.events, (std::vector<std::string>{"started e1", "ended e1 failed"}));
  EXPECT_FALSE(outcome.Deployed);
  EXPECT_FALSE(outcome.Interrupted);
  EXPECT_EQ(outcome.StepsRun, 0u);
  EXPECT_EQ(outcome.StepsPlanned, 1u);
  // The reason comes back with the configuration's secrets masked.
  EXPECT_NE(outcome.FailureNotice.find("login with *** refused"), std::string::npos)
      << outcome.FailureNotice;
  EXPECT_EQ(out.text(), "");
}

// A server's run tells its reporter each step and how it ended; the terminal
// reporter shows them on the streams it was made with (a parallel worker's
// for a server deployed there), never on the process's.
TEST(DeploymentPlanTest, AServersStepsReachItsReporterAndTheTerminalOneShowsThemOnItsStreams) {
  admin::config::AdminConfig config;
  types::Deployment deployment;
  deployment.Components.push_back(componentOf("elasticsearch", {serverWith("e1", {})}));
  config.AddDeployment(deployment);
  auto& stored = config.Deployments->front();
  auto& component = stored.Components.back();
  test::TempDir tmp;
  test::FakeSsh ssh;
  // Runs the same failing step for whichever reporter is given. The expected command is registered
  // again on each call, since each run sends it once. The step is named outright, so what the
  // first run recorded does not change the second.
  auto deploy = [&](admin::deploy::DeploymentReporter& reporter) {
    ssh.Expect("e1", "sudo systemctl restart elasticsearch.service", "boom\n",
               "Process exited with status 3");
    return admin::deploy::deployOneServer(
        {tmp.sub("admin_config.json"),
         [&](const types::Server& server) -> Result<std::unique_ptr<ssh::Client>> {
           return ssh.Client(server.Hostname);
         }},
        {&config, &stored, &component, &component.Servers.front(), {"Cc4bf0"}}, reporter);
  };
  // Captures the process's own streams over both runs, which lets the last check show that neither
  // of them wrote there.
  CapturedOutput out;
  RecordingReporter recording;
  auto outcome = deploy(recording);
  EXPECT_FALSE(outcome.Deployed);
  // A failing step produces two calls: StepStopped, then StepEnded with the failed outcome. The
  // server's end comes after both.
  EXPECT_EQ(recording.events,
            (std::vector<std::string>{"started e1", "step 1/1 Cc4bf0", "stopped Cc4bf0",
                                      "step ended Cc4bf0 failed", "ended e1 failed"}));

  auto io = IOStreams::Test({});
  cmd::TerminalDeploymentReporter terminal(*io);
  outcome = deploy(terminal);
  // The notice is taken from the outcome and not spelled out, so this comparison fixes the layout
  // and the order of the lines. What the notice says is checked separately below.
  EXPECT_EQ(io->Output(), "  Deploying " + color::HB("Elasticsearch") + " on " + color::HB("e1") +
                              "\n"
                              "    Step 1/1: Cc4bf0 (Restart Elasticsearch)\n" +
                              test::errorLine("Failed to deploy.") + "  " + outcome.FailureNotice +
                              "\n");
  // The remote command's own output has to be part of the notice, so that the user sees why the
  // step failed.
  EXPECT_NE(outcome.FailureNotice.find("boom"), std::string::npos) << outcome.FailureNotice;
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace gorv
