// The program's streams in memory: the status line drawn in place, and the
// capturing copy a parallel worker prints through.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "captured_output.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "shell/status_line.hpp"

namespace gorv {
namespace {

TEST(StatusLineTest, DrawnInPlaceItIsOverwrittenAndErasedWithSpaces) {
  auto io = IOStreams::Test({.stdoutIsTerminal = true});
  StatusLine& line = io->Status();
  line.Erase();
  EXPECT_EQ(io->Output(), "");
  line.Draw("sync 1/3");
  EXPECT_EQ(io->Output(), "\rsync 1/3");
  // A shorter text blanks what is left of the longer one.
  line.Draw("sync 2/3 ·");
  line.Draw("sync ·");
  EXPECT_EQ(io->Output(), "\rsync 1/3\rsync 2/3 ·\rsync ·    \rsync ·");
  line.Erase();
  line.Erase();
  EXPECT_EQ(io->Output(), "\rsync 1/3\rsync 2/3 ·\rsync ·    \rsync ·\r      \r");
}

// Styles are part of the text; streams without colours drop them as they
// write (records, raw bytes, the status line, a worker's copy), and keep every
// other control sequence.
TEST(IOStreamsTest, StreamsWithoutColoursDropOnlyColourSequences) {
  const std::string styled = color::HB("name") + " \x1b[2K" + color::sgr("1;32", "ok");
  for (bool colours : {true, false}) {
    auto io = IOStreams::Test({.stdoutIsTerminal = true, .colour = colours});
    io->Out().Print(styled + "\n");
    (void)io->Out().WriteRaw(styled + "\n");
    OutputCapture capture;
    io->CapturingCopy(capture)->Out().Print(styled + "\n");
    capture.Replay();
    io->Status().Draw(styled);
    std::string line = colours ? styled : "name \x1b[2Kok";
    EXPECT_EQ(io->Output(), line + "\n" + line + "\n" + line + "\n\r" + line) << colours;
  }
}

using test::LogSink;

TEST(IOStreamsTest, AWorkersCopyHoldsItsOutputBackUntilReplayedInOrder) {
  auto io = IOStreams::Test({.stdinIsTerminal = true, .stdoutIsTerminal = true, .width = 42});
  auto log = std::make_shared<LogSink>();
  io->LogFile().SetOutput(log);
  io->LogFile().SetFlags(0);
  io->Err().SetFlags(0);
  io->SetVerbose(true);

  OutputCapture capture;
  auto copy = io->CapturingCopy(capture);
  EXPECT_FALSE(copy->IsStdoutTerminal());
  EXPECT_TRUE(copy->IsStdinTerminal());
  EXPECT_EQ(copy->TerminalWidth(), 42);
  EXPECT_TRUE(copy->Verbose());
  EXPECT_TRUE(copy->LogFileOpen());
  {
    IOStreams::ThreadScope scope(*copy);
    EXPECT_EQ(&IOStreams::process(), copy.get());
    IOStreams::process().Printf("one\n");
    logger::Error("two");
    {
      logger::LogRecordsAsTheyHappen label("host-1");
      logger::Debugf("three\n");
    }
  }
  EXPECT_NE(&IOStreams::process(), copy.get());
  // Only the record asked for at once has reached a sink.
  EXPECT_EQ(io->Output(), "");
  EXPECT_EQ(log->text, "DEBUG [host-1] three\n");

  capture.Replay();
  // The verbose echo of the debug record was held back with the rest.
  EXPECT_EQ(io->Output(), "one\ntwo\nthree\n");
  EXPECT_EQ(log->text, "DEBUG [host-1] three\nINFO one\nERROR two\n");
}

}  // namespace
}  // namespace gorv
