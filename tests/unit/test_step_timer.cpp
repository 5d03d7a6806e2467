// The step timer off and on a terminal, with a clock of the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "captured_output.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/step_timer.hpp"

namespace gorv {
namespace {

using std::chrono::milliseconds;

using test::LogSink;

class StepTimerTest : public ::testing::Test {
 protected:
  void makeStreams(IOStreams::TestTerminal terminal) {
    io = IOStreams::Test(terminal);
    io->LogFile().SetOutput(log);
  }
  // Time passes only when the test says so, and the line is never redrawn
  // on its own.
  StepClock clock() {
    return {.now = [this] { return now; }, .redrawEvery = std::chrono::hours(1)};
  }

  std::unique_ptr<IOStreams> io;
  std::shared_ptr<LogSink> log = std::make_shared<LogSink>();
  std::chrono::steady_clock::time_point now =
      std::chrono::steady_clock::time_point() + std::chrono::hours(5);
};

const std::string kLine = "    Step 1/2: B30ea6 (Detect)\n";
const std::string kShown = "    Step 1/2: B30ea6 (Detect)";

// A pipe, and a terminal that takes no control sequences (TERM=dumb).
TEST_F(StepTimerTest, OffATerminalTheLineIsPrintedAsGivenAndTheLogGetsTheDuration) {
  for (const IOStreams::TestTerminal terminal :
       {IOStreams::TestTerminal{},
        IOStreams::TestTerminal{.stdoutIsTerminal = true, .width = 80, .dumb = true}}) {
    SCOPED_TRACE(terminal.dumb ? "dumb terminal" : "pipe");
    log = std::make_shared<LogSink>();
    makeStreams(terminal);
    ASSERT_FALSE(StepTimer::Live(*io));
    {
      StepTimer timer(*io, kLine, "Step B30ea6", clock());
      EXPECT_EQ(io->Output(), kLine);
      now += milliseconds(1'234);
      EXPECT_EQ(timer.Stop(), milliseconds(1'234));
      now += milliseconds(5'000);
      EXPECT_EQ(timer.Stop(), milliseconds(1'234));
    }
    EXPECT_EQ(io->Output(), kLine);
    EXPECT_NE(log->text.find(" INFO     Step 1/2: B30ea6 (Detect)\n"), std::string::npos)
        << log->text;
    EXPECT_NE(log->text.find(" INFO Step B30ea6 took 1.2s\n"), std::string::npos) << log->text;
  }
}

TEST_F(StepTimerTest, OnATerminalTheLineShowsItsTimeBelowTheOutputAndEndsWithTheDuration) {
  // 32 columns on a screen of 20: the line takes two rows.
  makeStreams({.stdoutIsTerminal = true, .width = 20});
  ASSERT_TRUE(StepTimer::Live(*io));
  const std::string erase = "\r\x1b[1A\x1b[J";
  std::string expected = kShown + " " + color::H("0s");
  {
    StepTimer timer(*io, kLine, "Step B30ea6", clock());
    EXPECT_EQ(io->Output(), expected);
    // A nested step is not timed on screen: the line is already held.
    EXPECT_FALSE(StepTimer::Live(*io));

    now += milliseconds(2'500);
    io->PrintText("note\n");
    expected += erase + "note\n" + kShown + " " + color::H("2s");
    EXPECT_EQ(io->Output(), expected);

    {
      StepTimerPause pause(*io);
      (void)io->Terminal()->write("? Continue\n");
    }
    expected += erase + "? Continue\n" + kShown + " " + color::H("2s");
    EXPECT_EQ(io->Output(), expected);

    now += milliseconds(62'500);
    EXPECT_EQ(timer.Stop(), milliseconds(65'000));
  }
  expected += erase + kShown + " " + color::H("1m05s") + "\n";
  EXPECT_EQ(io->Output(), expected);
  // The writers are given back: output after the step is plain again.
  io->PrintText("after\n");
  EXPECT_EQ(io->Output(), expected + "after\n");
  EXPECT_TRUE(StepTimer::Live(*io));

  // The log gets the line as given, never the drawing.
  EXPECT_NE(log->text.find(" INFO     Step 1/2: B30ea6 (Detect)\n"), std::string::npos)
      << log->text;
  EXPECT_NE(log->text.find(" INFO Step B30ea6 took 1m05s\n"), std::string::npos) << log->text;
  EXPECT_EQ(log->text.find('\x1b'), std::string::npos) << log->text;
}

TEST_F(StepTimerTest, OutputLeftWithoutALineEndKeepsTheLineOffAndIsEndedAtTheStop) {
  makeStreams({.stdoutIsTerminal = true, .width = 80});
  {
    StepTimer timer(*io, kLine, "Step B30ea6", clock());
    io->PrintText("partial");
    now += milliseconds(400);
  }
  EXPECT_EQ(io->Output(), kShown + " " + color::H("0s") + "\r\x1b[J" + "partial" + "\n" + kShown +
                              " " + color::H("0.4s") + "\n");
}

TEST_F(StepTimerTest, AWriterPutInPlaceOfStandardOutputIsNoTerminal) {
  makeStreams({.stdoutIsTerminal = true});
  ASSERT_TRUE(StepTimer::Live(*io));
  auto other = std::make_shared<StringWriter>();
  io->Out().SetOutput(other);
  EXPECT_FALSE(io->IsStdoutTerminal());
  { StepTimer timer(*io, kLine, "Step B30ea6", clock()); }
  EXPECT_EQ(other->text, kLine);
  EXPECT_EQ(io->Output(), "");
}

TEST_F(StepTimerTest, DurationsReadAsSecondsMinutesAndHours) {
  struct Case {
    long long ms;
    bool tenths;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, true, "0.0s"},        {420, true, "0.4s"},           {12'345, true, "12.3s"},
      {12'345, false, "12s"},   {59'999, false, "59s"},        {60'000, true, "1m00s"},
      {65'000, false, "1m05s"}, {3'600'000, true, "1h00m00s"}, {7'384'000, true, "2h03m04s"},
      {-5, true, "0.0s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDuration(milliseconds(c.ms), c.tenths), c.text) << c.ms;
  }
}

}  // namespace
}  // namespace gorv
