/*
 * Checks how admin runs are recorded, read back and shown. A recorder appends events to a history
 * file as lines, readHistory gathers the lines into one record per run, and the record works out
 * which steps are left and which command resumes them. The recorder is driven in the order of a
 * real run: Start, then a start and an end for each step, then Ended. The report test fills in a
 * record by hand, so it depends on no file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "admin/history/run_history.hpp"
#include "admin/history/run_report.hpp"
#include "shell/logger.hpp"
#include "support/process.hpp"

namespace gorv::admin::history {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// Times carry milliseconds and a closing Z. The form for people drops the milliseconds, and text
// without the T or the Z is refused instead of being read as local time.
TEST(RunHistory, TimesGoThereAndBack) {
  auto time = parseTime("2026-12-18T03:15:00.123Z");
  ASSERT_TRUE(time);
  EXPECT_EQ(formatTime(*time), "2026-12-18T03:15:00.123Z");
  EXPECT_EQ(formatTimeForPeople(*time), "2026-12-18 03:15:00 UTC");
  for (const char* bad : {"", "2026-12-18 03:15:00", "2026-12-18T03:15:00.123", "yesterday"}) {
    EXPECT_FALSE(parseTime(bad)) << bad;
  }
}

// Lines written by a recorder read back as one run; a cut or foreign line is
// skipped, and a run without its end is unfinished.
TEST(RunHistory, RecordedLinesReadBackAsRunsAndBrokenLinesAreSkipped) {
  TempDir dir;
  const std::string path = dir.sub("admin_history.jsonl");
  // Shared by both recorders below, so their lines land in one file and the run id tells them
  // apart.
  auto file = std::make_shared<HistoryFile>(path);
  RunRecorder run(file);
  StepPlace place{"Elasticsearch", "elasticsearch", "es-1"};
  // Start names the planned step ids of each server. What is left to do is later worked out
  // against this plan.
  run.Start({"deploy",
             {"--run", "-d", "prod", "-c", "elasticsearch"},
             "prod",
             {{place, {"B30ea6", "Ae7ac3"}}}});
  run.StepStarted(place, "B30ea6", "Detect");
  run.StepEnded(place, "B30ea6", "Detect", "success", "", milliseconds(120));
  run.StepStarted(place, "Ae7ac3", "Install");
  run.StepEnded(place, "Ae7ac3", "Install", "failure", "Process exited with status 3: ***",
                milliseconds(40));
  run.ServerFailed({"Elasticsearch", "elasticsearch", "es-2"}, "connection refused");
  run.Ended("failure");
  run.Ended("success");  // once only

  // This run never gets its Ended event, like a process that was killed in the middle of a step.
  RunRecorder killed(file);
  killed.Start({"deploy", {}, "prod", {{place, {"B30ea6"}}}});
  killed.StepStarted(place, "B30ea6", "Detect");
  // Adds a line cut off inside a key and a line that is valid JSON but no object. The cut one
  // carries the id of the killed run, whose step must stay without an end all the same.
  writeText(path, readText(path) + "{\"event\":\"step_ended\",\"run\":\"" + killed.Id() +
                      "\",\"ti\n[1,2]\n");

  auto runs = readHistory(path);
  ASSERT_EQ(runs.size(), 2u);
  const RunRecord& first = runs[0];
  EXPECT_EQ(first.Id, run.Id());
  EXPECT_EQ(first.Result, "failure");
  EXPECT_EQ(first.CommandLine(), "gorv admin deploy --run -d prod -c elasticsearch");
  ASSERT_EQ(first.Steps.size(), 2u);
  EXPECT_EQ(first.Steps[0].Outcome, "success");
  EXPECT_EQ(first.Steps[0].Took, milliseconds(120));
  EXPECT_EQ(first.Steps[1].Reason, "Process exited with status 3: ***");
  ASSERT_EQ(first.ServerFailures.size(), 1u);
  EXPECT_EQ(first.ServerFailures[0].first.Host, "es-2");
  EXPECT_EQ(first.ServerFailures[0].second, "connection refused");
  // Of the planned B30ea6 and Ae7ac3 the first succeeded. A failed step still counts as left, so
  // Ae7ac3 remains.
  EXPECT_EQ(first.LeftToDo(first.Servers[0]), std::vector<std::string>{"Ae7ac3"});
  EXPECT_EQ(first.ResumeCommand(), "gorv admin deploy --run -d prod -c elasticsearch --pending");

  // No flags were recorded for this run, so the resume command takes its options from the
  // deployment and the planned server.
  const RunRecord& second = runs[1];
  EXPECT_EQ(second.Result, kUnfinished);
  ASSERT_EQ(second.Steps.size(), 1u);
  EXPECT_FALSE(second.Steps[0].Ended);
  // From the menus: the resume names the server.
  EXPECT_EQ(second.ResumeCommand(),
            "gorv admin deploy --run -d prod -c elasticsearch -s es-1 --pending");
}

// Markup is put into the deployment, the flags, the host and the reason, since each of them ends
// up in the page.
TEST(RunReport, EveryTextIsEscapedAndNothingIsFetched) {
  RunRecord run;
  run.Id = "20261218T031500Z-00ff";
  run.Command = "deploy";
  run.Deployment = "<b>prod</b>";
  run.Flags = {"--run", "-d", "<b>prod</b>", "--all"};
  run.Result = "failure";
  run.Took = milliseconds(2000);
  StepPlace place{"Elasticsearch", "elasticsearch", "es&1"};
  // Two steps are planned but only B30ea6 gets a record below, which leaves Ae7ac3 to be shown as
  // pending.
  run.Servers = {{place, {"B30ea6", "Ae7ac3"}}};
  StepRecord step;
  step.Place = place;
  step.Id = "B30ea6";
  step.Name = "Detect";
  step.Outcome = "failure";
  step.Reason = "<script>alert(1)</script> see https://example.invalid/";
  step.Ended = true;
  step.Took = milliseconds(500);
  step.Started = run.Started + milliseconds(100);
  run.Steps = {step};
  std::string html = renderRunReport(run);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("<b>prod"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("es&amp;1"), std::string::npos);
  EXPECT_NE(html.find("class=\"bar failure\""), std::string::npos);
  // The pending step and the command that resumes it.
  EXPECT_NE(html.find("<code>Ae7ac3</code>"), std::string::npos);
  // The flag is quoted for the shell first and escaped for HTML second, so the quotes themselves
  // appear as &#39;.
  EXPECT_NE(
      html.find("gorv admin deploy --run -d &#39;&lt;b&gt;prod&lt;/b&gt;&#39; --all --pending"),
      std::string::npos)
      << html;
  // The page has to work offline. The address in the reason above may appear as text but must not
  // turn into a link.
  for (const char* reference : {"src=", "href=", "url(", "@import"}) {
    EXPECT_EQ(html.find(reference), std::string::npos) << reference;
  }
}

}  // namespace
}  // namespace gorv::admin::history
