#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cmd/jobs.hpp"
#include "exec/parallel.hpp"
#include "manifest/overview.hpp"
#include "shell/io_streams.hpp"
#include "util/ansi.hpp"
#include "util/strings.hpp"

namespace gorv {
namespace {

using manifest::CloneState;
using manifest::CloneStatus;

CloneStatus parsed(std::string_view output) {
  CloneStatus status;
  status.Cloned = true;
  manifest::parsePorcelainStatus(output, status);
  return status;
}

TEST(PorcelainStatus, BranchUpstreamAndCounts) {
  auto status = parsed(
      "# branch.oid 1111111111111111111111111111111111111111\n"
      "# branch.head feature/x\n"
      "# branch.upstream origin/feature/x\n"
      "# branch.ab +3 -12\n"
      "1 M. N... 100644 100644 100644 aaa bbb staged.txt\n"
      "1 .M N... 100644 100644 100644 aaa bbb unstaged.txt\n"
      "1 MM N... 100644 100644 100644 aaa bbb both.txt\n"
      "2 R. N... 100644 100644 100644 aaa bbb R100 new name.txt\told name.txt\n"
      "u UU N... 100644 100644 100644 100644 aaa bbb ccc conflict.txt\n"
      "? untracked one\n"
      "? dir/\n"
      "! ignored\n");
  EXPECT_EQ(status.Branch, "feature/x");
  EXPECT_FALSE(status.Detached);
  EXPECT_EQ(status.Head, std::string(40, '1'));
  EXPECT_EQ(status.Upstream, "origin/feature/x");
  EXPECT_EQ(status.Ahead, 3);
  EXPECT_EQ(status.Behind, 12);
  EXPECT_EQ(status.Staged, 3);
  EXPECT_EQ(status.Unstaged, 3);  // the conflict counts here
  EXPECT_EQ(status.Untracked, 2);
  EXPECT_EQ(status.State(), CloneState::Diverged);
}

TEST(PorcelainStatus, StatesFromTheBranchHeaders) {
  struct Case {
    const char* output;
    CloneState state;
  };
  for (const auto& c : std::vector<Case>{
           {"# branch.oid 1\n# branch.head main\n# branch.upstream o/main\n# branch.ab +0 -0\n",
            CloneState::InSync},
           {"# branch.oid 1\n# branch.head main\n# branch.upstream o/main\n# branch.ab +2 -0\n",
            CloneState::Ahead},
           {"# branch.oid 1\n# branch.head main\n# branch.upstream o/main\n# branch.ab +0 -1\n",
            CloneState::Behind},
           {"# branch.oid 1\n# branch.head main\n", CloneState::NoUpstream},
           // An upstream whose branch is gone has no counts: git's [gone].
           {"# branch.oid 1\n# branch.head main\n# branch.upstream o/gone\n", CloneState::Gone},
           {"# branch.oid 1\n# branch.head (detached)\n", CloneState::Detached},
       }) {
    EXPECT_EQ(parsed(c.output).State(), c.state) << c.output;
  }
  auto unborn = parsed("# branch.oid (initial)\n# branch.head main\n");
  EXPECT_EQ(unborn.Head, "");
  EXPECT_EQ(unborn.Branch, "main");

  CloneStatus missing;
  EXPECT_EQ(missing.State(), CloneState::NotCloned);
  auto broken = parsed("");
  broken.Error = "not a git clone";
  EXPECT_EQ(broken.State(), CloneState::Error);
  EXPECT_EQ(manifest::cloneStateName(CloneState::NoUpstream), "no_upstream");
  EXPECT_EQ(manifest::cloneStateName(CloneState::Gone), "gone");
}

// Names of wide characters take two columns each on a terminal: the next
// column starts at the same place on every line.
TEST(OverviewLines, AlignByDisplayWidth) {
  std::vector<CloneStatus> statuses;
  for (const char* name : {"漢字", "abcd", "é", "ｗｉｄｅ"}) {
    CloneStatus status = parsed("# branch.oid 1\n# branch.head main\n");
    status.ShortName = name;
    statuses.push_back(status);
  }
  std::vector<size_t> starts;
  for (const auto& line : manifest::overviewLines(statuses)) {
    std::string plain = util::removeAnsi(line.substr(0, line.find("main")));
    // The column of "main": the display width of what stands before it.
    starts.push_back(util::displayWidth(plain));
  }
  EXPECT_EQ(starts, (std::vector<size_t>{10, 10, 10, 10}));
  EXPECT_EQ(util::displayWidth("漢字"), 4u);
  EXPECT_EQ(util::displayWidth("e\u0301"), 1u);
  EXPECT_EQ(util::fitDisplayWidth("漢字ab", 3), "漢");
}

// The status line shows the time from one second on, and when the row is
// short it cuts the name, never the time.
TEST(ProgressLine, CutsTheNameBeforeTheTime) {
  using std::chrono::seconds;
  EXPECT_EQ(exec::progressLineText("Syncing 1/4 · waiting for ", "repo", seconds(0), 79),
            "Syncing 1/4 · waiting for repo");
  EXPECT_EQ(exec::progressLineText("Syncing 1/4 · waiting for ", "repo", seconds(3), 79),
            "Syncing 1/4 · waiting for repo (3 s)");
  // A terminal of 30 columns: one less for the line.
  EXPECT_EQ(exec::progressLineText("Syncing 1/4 · waiting for ", "a-long-repository-name",
                                   seconds(12), 29),
            "Syncing 1/4 · waiting… (12 s)");
  EXPECT_EQ(exec::progressLineText("Sync ", "a-long-repository-name", seconds(12), 20),
            "Sync a-long-… (12 s)");
  std::string wide = exec::progressLineText("Sync ", "漢字漢字漢字漢字", seconds(5), 16);
  EXPECT_EQ(wide, "Sync 漢字… (5 s)");
  EXPECT_EQ(util::displayWidth(wide), 16u);
}

TEST(RunOrdered, HandsResultsBackInOrderWhateverFinishesFirst) {
  auto io = IOStreams::Test({});
  for (unsigned workers : {1U, 3U, 8U}) {
    std::vector<int> results(20, 0);
    std::vector<std::size_t> readyOrder;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    exec::OrderedRun run;
    run.jobs = workers;
    run.abandonWorkers = [](int) { std::abort(); };
    run.io = io.get();
    run.ready = [&](std::size_t i) {
      EXPECT_EQ(results[i], static_cast<int>(i) * 2);  // done before it is handed back
      readyOrder.push_back(i);
    };
    int interrupted = exec::runOrdered(results.size(), run, [&](std::size_t i) {
      int now = ++running;
      int seen = mostAtOnce.load();
      while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
      }
      // Early indices take longest, so later ones finish first.
      std::this_thread::sleep_for(std::chrono::milliseconds(i < 3 ? 20 : 1));
      results[i] = static_cast<int>(i) * 2;
      --running;
    });
    EXPECT_EQ(interrupted, 0);
    ASSERT_EQ(readyOrder.size(), results.size());
    for (std::size_t i = 0; i < readyOrder.size(); ++i) {
      EXPECT_EQ(readyOrder[i], i);
    }
    EXPECT_LE(mostAtOnce.load(), static_cast<int>(workers));
    if (workers > 1) {
      EXPECT_GT(mostAtOnce.load(), 1) << "the work ran in parallel";
    }
  }
  exec::OrderedRun none;
  none.jobs = 4;
  none.ready = [](std::size_t) { FAIL(); };
  EXPECT_EQ(exec::runOrdered(0, none, [](std::size_t) { FAIL(); }), 0);
  // Several threads and nothing that could end the run if a worker got stuck,
  // or no streams to show the work on.
  EXPECT_THROW(exec::runOrdered(2, none, [](std::size_t) { FAIL(); }), std::invalid_argument);
  none.abandonWorkers = [](int) { std::abort(); };
  EXPECT_THROW(exec::runOrdered(2, none, [](std::size_t) { FAIL(); }), std::invalid_argument);
}

// Items that share a git folder run one after the other, in order; the rest
// still run at once.
TEST(RunOrdered, AnItemWaitsForTheOneItMustFollow) {
  auto io = IOStreams::Test({});
  // Items 0, 2, 4 and 6 form one group; each waits for the one before.
  std::vector<std::size_t> after = {0, 1, 0, 3, 2, 5, 4, 7};
  std::mutex mutex;
  std::vector<std::size_t> groupOrder;
  std::atomic<int> groupRunning{0};
  std::atomic<int> groupMost{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  exec::OrderedRun run;
  run.jobs = 8;
  run.abandonWorkers = [](int) { std::abort(); };
  run.io = io.get();
  run.runsAfter = [&](std::size_t i) { return after[i]; };
  auto raise = [](std::atomic<int>& counter, std::atomic<int>& highest) {
    int now = ++counter;
    int seen = highest.load();
    while (now > seen && !highest.compare_exchange_weak(seen, now)) {
    }
  };
  EXPECT_EQ(exec::runOrdered(after.size(), run,
                             [&](std::size_t i) {
                               bool grouped = i % 2 == 0;
                               raise(running, most);
                               if (grouped) {
                                 raise(groupRunning, groupMost);
                                 std::lock_guard lock(mutex);
                                 groupOrder.push_back(i);
                               }
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               if (grouped) {
                                 --groupRunning;
                               }
                               --running;
                             }),
            0);
  EXPECT_EQ(groupMost.load(), 1);
  EXPECT_GT(most.load(), 1);
  EXPECT_EQ(groupOrder, (std::vector<std::size_t>{0, 2, 4, 6}));
}

// A worker still running after its programs were killed cannot be joined:
// the run hands the process to its abandonWorkers, told the signal, and goes
// no further; the commands' one ends it with the status of the interrupt.
TEST(RunOrderedDeathTest, AWorkerStuckAfterAStopEndsTheProcessWithTheSignalsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        exec::OrderedRun run;
        run.jobs = 2;
        run.abandonWorkers = cmd::abandonStuckWorkers;
        run.io = &IOStreams::process();
        exec::runOrdered(2, run, [](std::size_t i) {
          if (i == 0) {
            ::kill(::getpid(), SIGTERM);
          }
          // Nothing a stop sends reaches this.
          for (;;) {
            ::pause();
          }
        });
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

}  // namespace
}  // namespace gorv
