// Work over many repositories on several threads, shown as if it ran one
// repository after the other: each item's output is held back and printed in
// item order, as soon as the item and every item before it are done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace gorv {
class IOStreams;
class OutputCapture;
}  // namespace gorv

namespace gorv::exec {

// Repositories worked on at once by a sync, and by other work that mostly
// waits on git and the network, when nothing else is asked for.
inline constexpr unsigned kDefaultJobs = 8;

// The workers a jobs value asks for: 0 means one per core.
unsigned workersFor(unsigned jobs);

// What a parallel run does when, after a stop, a worker still runs a grace
// period after SIGKILL (a program that left its group holding the output
// pipe): such a worker cannot be joined, and it still runs the caller's work
// on the caller's data, so the run cannot return. Told the signal that
// stopped the run, on the calling thread; must end the process and never
// return. The command supplies it: ending the process is its decision.
using AbandonWorkers = std::function<void(int signal)>;

struct OrderedRun {
  unsigned jobs = 1;
  // Called on the calling thread for each item in order, after its output,
  // once it and every item before it are done.
  std::function<void(size_t)> ready;
  // On a terminal, while the output waits for a slow item, one status line
  // tells how far the run is: "<verb> 12/40 · waiting for <name> (3 s)".
  // No line without a verb.
  std::string progressVerb;
  std::function<std::string(size_t)> itemName;
  // Instead of the above: the status line's text, asked for at each redraw
  // (from the calling thread).
  std::function<std::string()> statusText;
  // Told the signal on the calling thread when one stops the run.
  std::function<void(int)> onStop;
  // Called on the calling thread after the output of an item that was still
  // running when a signal stopped the run (its programs were told to stop).
  std::function<void(size_t)> interrupted;
  // After a stop, the items that were running are still awaited and shown
  // in order (without `ready`), instead of being dropped.
  bool showAfterStop = false;
  // With one job, Ctrl-C stops the run as it stops a parallel one: the
  // program running at the terminal gets SIGINT from it, the item shows its
  // lines, `interrupted` is told, no further item starts, and SIGINT is
  // returned. Unset: SIGINT ends the process there and then.
  bool serialStopsAfterItem = false;
  // The earlier item that must be done before item `i` starts (items that
  // work on one git folder), or `i` itself when none. Unset: none.
  std::function<size_t(size_t)> runsAfter;
  // Required when the work runs on more than one thread: the streams whose
  // terminal and status line the run uses, whose capturing copies the
  // workers print on, and what ends the process if workers are stuck.
  IOStreams* io = nullptr;
  AbandonWorkers abandonWorkers;
};

// Runs `work(0)` to `work(count - 1)`. With `jobs` of 1 or less they run in
// order on the calling thread with nothing changed but what
// serialStopsAfterItem asks for. With more, they run on
// `jobs` threads; whatever an item prints through the logger, and what the
// programs it starts write, reaches the sinks in item order. Those programs
// run without a terminal (standard input from /dev/null, a session of their
// own) and with git's credential prompts switched off; an item that asked
// for it with retryInForeground is run again, when its turn comes, on the
// calling thread with the terminal, its first output dropped.
//
// SIGINT, SIGTERM and SIGHUP stop the run: running programs and their process
// groups get SIGTERM (SIGKILL after a grace period), no further item starts,
// and the signal number is returned. 0 when the run was not interrupted. A
// worker still running a grace period after SIGKILL is left to
// `abandonWorkers`. An exception thrown by an item ends the run after that
// item's output and is thrown again here. A run on several threads without
// `abandonWorkers` is refused with std::invalid_argument before any item
// starts.
int runOrdered(size_t count, const OrderedRun& run, const std::function<void(size_t)>& work);

// Whether the calling thread is a parallel worker of runOrdered.
bool inWorker();
// Whether a program run by the calling worker for its current item failed at
// a prompt it was not allowed to show.
bool workerPromptRefused();
// Whether a program run by the calling worker for its current item was
// refused by an SSH server that takes keys (ssh's "Permission denied
// (publickey...)"): without a terminal, a key with a pass phrase is skipped.
bool workerKeyRefused();
// From a worker's item: run the item again in the foreground when its turn
// comes, if standard input is a terminal. False (and nothing asked) when it
// will not be.
bool retryInForeground();

// For the executor. Starts a worker's program through `start` so that a stop
// cannot miss it; refused once the run is stopping.
Result<pid_t> startWorkerProcess(const std::function<Result<pid_t>()>& start);
// Forgets a worker's program; called after it ended, before it is reaped.
void endWorkerProcess(pid_t pid);
// Where the output of the calling worker's programs is held for its turn;
// null off a worker.
OutputCapture* workerCapture();
// Looks at a worker program's output for a refused prompt.
void noteWorkerOutput(std::string_view output);
// The environment of a worker's programs: the process's, with prompts off.
char** workerEnvironment();

// The status line of a run whose output waits for `name`: `head`, the name,
// and from one second on the time waited, fitted into `columns`: the name is
// cut before the time is.
std::string progressLineText(std::string_view head, std::string_view name,
                             std::chrono::seconds waited, size_t columns);

// Whether the process has a terminal its programs could open (/dev/tty) to
// ask there.
bool terminalAvailable();

// Whether `output` shows that a program needed an answer at a terminal it
// did not have: git's refused credential prompt, or ssh failing to open the
// terminal for a pass phrase, a password or a host key.
bool showsRefusedPrompt(std::string_view output);
// Whether `output` holds ssh's "Permission denied (publickey...)".
bool showsRefusedKey(std::string_view output);

}  // namespace gorv::exec
