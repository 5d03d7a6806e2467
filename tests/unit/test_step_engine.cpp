// The step engine: the policy (stop at the first failure or go on), the
// record and save after every step, what the operator sees, the pending check.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "admin/engine/step_engine.hpp"
#include "captured_output.hpp"
#include "shell/color.hpp"

namespace gorv {
namespace {

namespace engine = admin::engine;
namespace types = admin::config;

// Keeps every record it is asked to write; the saves listed fail.
struct ListRecorder : engine::Recorder {
  Result<void> Record(const engine::Step& step, const char* status) override {
    // The entry is added before the check, so records.size() is the 1-based number of the save now
    // being made and a save that fails still leaves its entry. With failingSaves = {1, 3}, the
    // third call makes the size 3 and returns "save 3 failed".
    records.push_back(step.Id + " " + status);
    if (failingSaves.contains(records.size())) {
      return fail("save " + std::to_string(records.size()) + " failed");
    }
    return {};
  }
  std::vector<std::string> records;
  // Compared with records.size() after the push, so a 0 in this set would never match.
  std::set<size_t> failingSaves;  // 1 is the first save
};

// Keeps, as lines, what the engine tells it: the step line, the notes and
// the outcome under it, failed saves.
struct LineReporter : engine::Reporter {
  // The number is shown as the engine passes it, with nothing added, so expected text such as
  // "Step 1/3" also pins that counting starts at 1.
  void StepStarted(size_t number, size_t count, const engine::Step& step) override {
    shown += fmt::format("    Step {}/{}: {} ({})\n", number, count, step.Id, step.Description);
  }
  // Kept apart from shown, so a test can check when this call comes without it changing the
  // expected lines.
  void StepStopped(const engine::Step& step) override { stopped.push_back(step.Id); }
  // Writes the notes first and the outcome last, the order in which the expected texts list them.
  // The error is read only when the outcome failed; for a step B that fails with "B broke" the
  // line is "ended B B broke", the id followed by the message.
  void StepEnded(const engine::Step& step, const Result<void>& outcome,
                 const std::vector<std::string>& notes) override {
    for (const auto& note : notes) {
      shown += "      " + note + "\n";
    }
    shown += fmt::format("      ended {} {}\n", step.Id, outcome ? "ok" : outcome.error().message);
  }
  void SaveFailed(const Error& error) override { shown += "      " + error.message + "\n"; }
  std::string shown;
  std::vector<std::string> stopped;
};

// The routine holds its own copy of the id but only the pointer to ran, so the vector must outlive
// every run of the step.
engine::Step passing(std::string id, std::vector<std::string>* ran) {
  return {id, "does " + id, [ran, id]() -> Result<void> {
            ran->push_back(id);
            return {};
          }};
}

// Notes the id before failing, so ran lists the steps that were attempted, not those that
// succeeded.
engine::Step failing(std::string id, std::vector<std::string>* ran) {
  return {id, "does " + id, [ran, id]() -> Result<void> {
            ran->push_back(id);
            return fail(id + " broke");
          }};
}

// Reduces the errors to their texts, in the same order, so that they can be compared with a plain
// list of strings.
std::vector<std::string> messages(const std::vector<Error>& errors) {
  std::vector<std::string> texts;
  for (const auto& error : errors) {
    texts.push_back(error.message);
  }
  return texts;
}

// B and D fail with a passing C between them. Going on must therefore run a step after a failure
// and collect both errors, while stopping must leave C and D untouched.
TEST(StepEngine, StopAtFirstFailureEndsAfterRecordingTheFailedStepGoOnRunsEveryStep) {
  struct Case {
    engine::Policy policy;
    std::vector<std::string> ran;
    std::vector<std::string> records;
    std::vector<std::string> failures;
  };
  const std::vector<Case> cases = {
      {engine::Policy::StopAtFirstFailure, {"A", "B"}, {"A success", "B failure"}, {"B broke"}},
      {engine::Policy::GoOn,
       {"A", "B", "C", "D"},
       {"A success", "B failure", "C success", "D failure"},
       {"B broke", "D broke"}},
  };
  for (const auto& c : cases) {
    // Fresh for each policy, and declared before the steps because their routines write through
    // its address.
    std::vector<std::string> ran;
    std::vector<engine::Step> steps = {passing("A", &ran), failing("B", &ran), passing("C", &ran),
                                       failing("D", &ran)};
    ListRecorder recorder;
    LineReporter reporter;
    std::vector<std::string> started;
    CapturedOutput out;
    auto run = engine::runSteps(steps, recorder, reporter,
                                {c.policy, [&](const std::string& id) { started.push_back(id); }});
    EXPECT_EQ(ran, c.ran);
    // The callback gets the id of each step that is run and of no other: under the stopping policy
    // C and D must not be announced.
    EXPECT_EQ(started, c.ran);
    EXPECT_EQ(recorder.records, c.records);
    // A failed step counts as run: 2 when stopping at B, 4 when going on.
    EXPECT_EQ(run.StepsRun, c.ran.size());
    EXPECT_EQ(messages(run.Failures), c.failures);
    // A step that fails is not a failed save; the two are reported in separate fields of the
    // result.
    EXPECT_FALSE(run.SaveFailure);
    EXPECT_EQ(run.InterruptedAt, "");
  }
}

// Stopped at a question (Ctrl-C at a password), a verification ends there
// with nothing more shown or recorded; a deployment records the step as failed
// and shows its lines, so that a resume runs it again.
TEST(StepEngine, AStepStoppedByTheUserEndsAVerificationUnrecorded) {
  struct Case {
    engine::Policy policy;
    std::vector<std::string> records;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {engine::Policy::GoOn,
       {"A success"},
       "    Step 1/3: A (does A)\n"
       "      ended A ok\n"
       "    Step 2/3: B (does B)\n"},
      {engine::Policy::StopAtFirstFailure,
       {"A success", "B failure"},
       "    Step 1/3: A (does A)\n"
       "      ended A ok\n"
       "    Step 2/3: B (does B)\n"
       "      ended B interrupted\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    // Fails with the interrupted error rather than a plain message, which is what the engine must
    // tell apart from an ordinary failure. The routine captures ran by reference, which holds
    // because it runs within this pass of the loop.
    engine::Step stopped{"B", "does B", [&]() -> Result<void> {
                           ran.push_back("B");
                           return fail(interruptedError());
                         }};
    ListRecorder recorder;
    LineReporter reporter;
    CapturedOutput out;
    auto run = engine::runSteps({passing("A", &ran), stopped, passing("C", &ran)}, recorder,
                                reporter, {c.policy, {}});
    // C does not run under either policy. Even GoOn, which passes over ordinary failures, ends at
    // an interruption.
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(recorder.records, c.records);
    EXPECT_EQ(reporter.shown, c.shown);
    // The engine itself prints nothing.
    EXPECT_EQ(out.text(), "");
    // The interruption is among the failures under both policies, also where no record of B was
    // made. The assertion guards the index on the next line.
    ASSERT_EQ(run.Failures.size(), 1U);
    EXPECT_TRUE(run.Failures[0].is(ErrorKind::Interrupted));
  }
}

// The notes a step leaves reach its reporter with the step's outcome, after
// the routine returned, and no later step; the engine prints none of it.
TEST(StepEngine, StepLineNotesAndReportedLinesComeInOrder) {
  engine::Step noted;
  LineReporter reporter;
  std::vector<std::string> stoppedWhenNoted;
  // Copies the list of stopped steps while the routine is still running; if it is empty then,
  // StepStopped for A can only have come later.
  noted = {"A", "does A", [&]() -> Result<void> {
             reporter.noteUnderStep("a note");
             reporter.noteUnderStep("another note");
             stoppedWhenNoted = reporter.stopped;
             return {};
           }};
  std::vector<std::string> ran;
  ListRecorder recorder;
  CapturedOutput out;
  // B is the last step, so its failure leads to the same lines whichever policy the empty options
  // give.
  engine::runSteps({noted, failing("B", &ran)}, recorder, reporter, {});
  EXPECT_EQ(reporter.shown,
            "    Step 1/2: A (does A)\n"
            "      a note\n"
            "      another note\n"
            "      ended A ok\n"
            "    Step 2/2: B (does B)\n"
            "      ended B B broke\n");
  EXPECT_TRUE(stoppedWhenNoted.empty());
  EXPECT_EQ(reporter.stopped, (std::vector<std::string>{"A", "B"}));
  // The notes were taken when A ended. Any left here would have been shown under a later step.
  EXPECT_TRUE(reporter.takeNotes().empty());
  EXPECT_EQ(out.text(), "");
}

TEST(StepEngine, AFailedSaveStopsADeploymentAndIsKeptByAVerification) {
  struct Case {
    engine::Policy policy;
    std::vector<std::string> records;
    std::string saveFailure;
    std::string lines;
  };
  const std::vector<Case> cases = {
      // The save of a step that succeeded ends the run all the same.
      {engine::Policy::StopAtFirstFailure,
       {"A success"},
       "save 1 failed",
       "    Step 1/3: A (does A)\n      ended A ok\n      save 1 failed\n"},
      // Every failed save is told; the first one is kept.
      {engine::Policy::GoOn,
       {"A success", "B failure", "C success"},
       "save 1 failed",
       "    Step 1/3: A (does A)\n      ended A ok\n      save 1 failed\n"
       "    Step 2/3: B (does B)\n      ended B B broke\n"
       "    Step 3/3: C (does C)\n      ended C ok\n      save 3 failed\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    ListRecorder recorder;
    // A's save fails, B's works and C's fails. When stopping, the run ends at save 1, so B never
    // starts and save 3 is never reached.
    recorder.failingSaves = {1, 3};
    LineReporter reporter;
    CapturedOutput out;
    auto run = engine::runSteps({passing("A", &ran), failing("B", &ran), passing("C", &ran)},
                                recorder, reporter, {c.policy, {}});
    EXPECT_EQ(recorder.records, c.records);
    // Must hold before the message is read through it on the next line.
    ASSERT_TRUE(run.SaveFailure);
    EXPECT_EQ(run.SaveFailure->message, c.saveFailure);
    EXPECT_EQ(reporter.shown, c.lines);
    EXPECT_EQ(out.text(), "");
  }
}

TEST(StepEngine, ServerRecordsKeepValuesOfAFailedStepAndSaveAfterEveryRecord) {
  // Starts with a successful record of A, so recording A again has to replace its text and status
  // in place and leave the count at 1.
  types::Server server;
  types::DeploymentStep old;
  old.Id = "A";
  old.Description = "old text";
  old.Status = engine::kSuccess;
  server.AddDeploymentStep(old);
  int saves = 0;
  engine::ServerStepRecorder recorder(server, [&]() -> Result<void> {
    ++saves;
    return {};
  });
  // Given before the record is made; it reaches the step's attributes only if that record is a
  // failure.
  recorder.keepOnFailure("password", "secret");
  ASSERT_TRUE(recorder.Record({"A", "does A", {}}, engine::kFailure));
  ASSERT_EQ(server.DeploymentSteps.size(), 1u);
  EXPECT_EQ(server.DeploymentSteps[0].Description, "does A");
  EXPECT_EQ(server.DeploymentSteps[0].Status, "failure");
  EXPECT_EQ(server.DeploymentSteps[0].Attributes.at("password"), "secret");
  // The value goes with the run that succeeds.
  recorder.keepOnFailure("password", "other");
  // Success removes the stored "secret" and does not write the waiting "other" either.
  ASSERT_TRUE(recorder.Record({"A", "does A", {}}, engine::kSuccess));
  EXPECT_EQ(server.DeploymentSteps[0].Status, "success");
  EXPECT_FALSE(server.DeploymentSteps[0].Attributes.contains("password"));
  // A value kept for one step is not carried to the next.
  ASSERT_TRUE(recorder.Record({"B", "does B", {}}, engine::kFailure));
  ASSERT_EQ(server.DeploymentSteps.size(), 2u);
  // "other" was handed over before A's success and dropped with it, so B's failure finds nothing
  // to keep.
  EXPECT_TRUE(server.DeploymentSteps[1].Attributes.empty());
  // One save for each record: A failed, A succeeded, B failed.
  EXPECT_EQ(saves, 3);

  // The error of the save callback comes back from Record with its message unchanged.
  engine::ServerStepRecorder refused(server, [] { return Result<void>(fail("disk full")); });
  auto recorded = refused.Record({"C", "does C", {}}, engine::kSuccess);
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().message, "disk full");
}

TEST(StepEngine, VerificationResultsAreUpdatedInPlaceAndSaved) {
  types::Deployment deployment;
  deployment.AddVerificationStepResult({"A", "old text", "failure"});
  int saves = 0;
  engine::VerificationResultRecorder recorder(deployment, [&]() -> Result<void> {
    ++saves;
    return {};
  });
  ASSERT_TRUE(recorder.Record({"A", "does A", {}}, engine::kSuccess));
  ASSERT_TRUE(recorder.Record({"B", "does B", {}}, engine::kFailure));
  // A's result was overwritten where it stood and B's was added after it, so two records leave two
  // results, not three.
  ASSERT_EQ(deployment.VerificationSteps.size(), 2u);
  EXPECT_EQ(deployment.VerificationSteps[0].Description, "does A");
  EXPECT_EQ(deployment.VerificationSteps[0].Status, "success");
  EXPECT_EQ(deployment.VerificationSteps[1].Status, "failure");
  EXPECT_EQ(saves, 2);
}

TEST(StepEngine, PendingIsNoRecordOrAFailedOne) {
  struct Case {
    const char* status;  // nullptr: no record
    bool pending;
    std::string word;
  };
  const std::vector<Case> cases = {
      {nullptr, true, color::O("pending")},
      {"failure", true, color::R("failure")},
      {"success", false, color::G("success")},
      // Any other word counts as done.
      {"done", false, color::G("success")},
      {"", false, color::G("success")},
  };
  for (const auto& c : cases) {
    types::DeploymentStep record;
    // Stays null when there is no record, which differs from a record with an empty status: the
    // first is pending, the second counts as done.
    const types::DeploymentStep* found = nullptr;
    if (c.status != nullptr) {
      record.Status = c.status;
      found = &record;
    }
    // Built in every case, but its address is taken only when there is a status, so both record
    // types are tested with the same null and non-null cases.
    types::VerificationStepResult result{"A", "", c.status != nullptr ? c.status : ""};
    const types::VerificationStepResult* foundResult = c.status != nullptr ? &result : nullptr;
    SCOPED_TRACE(c.status != nullptr ? c.status : "no record");
    EXPECT_EQ(engine::isPending(found), c.pending);
    EXPECT_EQ(engine::isPending(foundResult), c.pending);
    EXPECT_EQ(engine::stateWord(found), c.word);
    EXPECT_EQ(engine::stateWord(foundResult), c.word);
  }
}

TEST(StepEngine, LastOutputLineIsTheLastNonBlankLineMaskedAndPrintable) {
  EXPECT_EQ(engine::lastOutputLine("a\nb\n  Failed to log out  \n\n"), "Failed to log out");
  EXPECT_EQ(engine::lastOutputLine("only"), "only");
  EXPECT_EQ(engine::lastOutputLine(""), "");
  // The carriage return is trimmed, and a line of only a space and a tab counts as blank.
  EXPECT_EQ(engine::lastOutputLine("a\r\n \t\n"), "a");
  // The second argument lists the secrets; each is replaced by *** in the line returned.
  EXPECT_EQ(engine::lastOutputLine("x\nlogin with hunter2 refused\n", {"hunter2"}),
            "login with *** refused");
  // A line that says why comes before later chatter.
  EXPECT_EQ(engine::lastOutputLine("Reading package lists...\nE: You don't have enough free space "
                                   "in /var/cache/apt/archives/.\nDone\n"),
            "E: You don't have enough free space in /var/cache/apt/archives/.");
  EXPECT_EQ(engine::lastOutputLine("fatal: not a git repository\nexit\n"),
            "fatal: not a git repository");
  EXPECT_EQ(engine::lastOutputLine("sudo: a password is required\n"),
            "sudo: a password is required");
  // The line that says why need not begin with the word "error": this one is still chosen over the
  // later "retrying".
  EXPECT_EQ(engine::lastOutputLine("curl: (7) error: refused\nretrying\n"),
            "curl: (7) error: refused");
  // Nothing from the server may command the terminal.
  EXPECT_EQ(engine::lastOutputLine("bad \x1b]0;title\x07 line").find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace gorv
