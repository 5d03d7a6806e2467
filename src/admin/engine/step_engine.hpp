// The step engine of deployment and verification: runs a list of steps in
// order, tells a reporter what happens, records each outcome and saves the
// file after every step, so that a run cut short can be resumed.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "util/result.hpp"

namespace gorv::admin::engine {

// The status words of a step's record; a step without a record is pending.
inline constexpr const char* kSuccess = "success";
inline constexpr const char* kFailure = "failure";

// Whether a step still has to run: it has no record (`status` is nullptr) or
// its record says kFailure.
bool isPending(const std::string* status);
// The state word of a step, coloured: "pending", "failure", or "success" (a
// record with any other status).
std::string stateWord(const std::string* status);

// The same for a record (a deployment step or a verification result), nullptr
// when the step has none.
template <class Record>
bool isPending(const Record* record) {
  return isPending(record != nullptr ? &record->Status : nullptr);
}
template <class Record>
std::string stateWord(const Record* record) {
  return stateWord(record != nullptr ? &record->Status : nullptr);
}

// The line of a command's output that says why it failed: the last one that
// reads as an error ("E: …", "error: …", "fatal: …"), else the last that is
// not blank; trimmed, secrets masked, as text from outside: nothing in it may
// command the terminal.
std::string lastOutputLine(std::string_view output, const std::vector<std::string>& secrets = {});

struct Step {
  std::string Id;
  std::string Description;
  std::function<Result<void>()> Routine;
};

enum class Policy {
  // Deployment: stops at the first failed step or save, and before the next
  // step once the user asked for a stop (util::interruptRequested).
  StopAtFirstFailure,
  // Verification: runs every step; a failed save is kept and the run goes on.
  // A step that fails as stopped by the user (an Interrupted error: Ctrl-C at
  // a question) ends the run at once, unrecorded and without its lines; a
  // stop asked for by a signal ends it once the running step is recorded.
  GoOn,
};

// Writes the record of a step that ended with a status word and saves the file.
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual Result<void> Record(const Step& step, const char* status) = 0;
};

// What the operator sees of a run: the engine tells its reporter what
// happens and prints nothing itself.
class Reporter {
 public:
  virtual ~Reporter() = default;
  // Step `number` of `count` (counted from 1) starts; its routine runs next.
  virtual void StepStarted(size_t number, size_t count, const Step& step) = 0;
  // Its routine returned.
  virtual void StepStopped(const Step& step) = 0;
  // The step ended: the notes it left (noteUnderStep), in order, and its
  // outcome. A step that ends a verification because the user stopped it
  // is not told.
  virtual void StepEnded(const Step& step, const Result<void>& outcome,
                         const std::vector<std::string>& notes) = 0;
  // A save after the step failed.
  virtual void SaveFailed(const Error& error) = 0;
  // Before the first step: another run holds the server's steps (`holder`
  // says which, as the server keeps it), and this one waits for its end.
  virtual void WaitingForServer(const std::string& /*holder*/) {}

  // A line the running step shows under its step line once it has ended.
  void noteUnderStep(std::string line) { notes_.push_back(std::move(line)); }
  // The notes of the running step, forgotten here.
  std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }

 private:
  std::vector<std::string> notes_;
};

struct RunOpts {
  Policy policy = Policy::StopAtFirstFailure;
  // Told each step as it starts (the status line of a parallel run).
  std::function<void(const std::string& step)> StepStarted;
};

struct RunOutcome {
  size_t StepsRun = 0;               // the steps started (a failed one included)
  std::vector<Error> Failures;       // of the steps that failed, in order
  std::optional<Error> SaveFailure;  // the first save that failed
  // The step a stop asked for by the user cut short, or the step it kept
  // from starting; "" when the run was not stopped.
  std::string InterruptedAt;
};

// Runs the steps in order: tells the reporter of each step's start, runs its
// routine, tells the reporter how it ended, then records it.
RunOutcome runSteps(const std::vector<Step>& steps, Recorder& recorder, Reporter& reporter,
                    const RunOpts& opts);

// The records of deployment steps on a server. A value the running step made
// that must not be lost if the step fails after the server took it (a
// generated password) is kept in the attributes of a failed step's record and
// dropped there when the step succeeds.
class ServerStepRecorder : public Recorder {
 public:
  ServerStepRecorder(admin::config::Server& server, std::function<Result<void>()> save)
      : server_(server), save_(std::move(save)) {}
  Result<void> Record(const Step& step, const char* status) override;
  void keepOnFailure(const std::string& key, const std::string& value);

 private:
  admin::config::Server& server_;
  std::function<Result<void>()> save_;
  std::map<std::string, std::string> keptOnFailure_;
};

// The results of verification steps on a deployment.
class VerificationResultRecorder : public Recorder {
 public:
  VerificationResultRecorder(admin::config::Deployment& deployment,
                             std::function<Result<void>()> save)
      : deployment_(deployment), save_(std::move(save)) {}
  Result<void> Record(const Step& step, const char* status) override;

 private:
  admin::config::Deployment& deployment_;
  std::function<Result<void>()> save_;
};

}  // namespace gorv::admin::engine
