// The history of admin runs: every deploy and verify run appends its start,
// each step's start and end on each server, and its end to
// "admin_history.jsonl" beside the log, one JSON object a line, written as
// things happen (one append a line), so that a run killed at any moment
// leaves every step it finished. Readers put the lines back into runs.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace gorv {
class Writer;
}

namespace gorv::admin::history {

inline constexpr const char* kHistoryFileName = "admin_history.jsonl";
// The history beside the configuration file (and the log).
std::string historyFilePath(const std::string& configFilePath);

// Besides "success" and "failure": a step or run the user stopped, and a run
// whose end never reached the file (the process was killed).
inline constexpr const char* kInterrupted = "interrupted";
inline constexpr const char* kUnfinished = "unfinished";

using TimePoint = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;

// UTC with milliseconds: "2026-12-18T03:15:00.123Z".
std::string formatTime(TimePoint time);
std::optional<TimePoint> parseTime(std::string_view text);
// "2026-12-18 03:15:00 UTC", for people.
std::string formatTimeForPeople(TimePoint time);

// Where a step runs: a server of a component. A verification step checks
// every server of its scope: its host is empty unless one server was asked for.
struct StepPlace {
  std::string Component;  // display name; "" for a whole deployment
  std::string Type;
  std::string Host;

  bool operator==(const StepPlace&) const = default;
};

// A server of a run with the steps it was to run.
struct PlannedServer {
  StepPlace Place;
  std::vector<std::string> Steps;
};

struct RunStart {
  std::string Command;             // "deploy" or "verify"
  std::vector<std::string> Flags;  // as given: "--run", "-d", "prod", ...
  std::string Deployment;
  std::vector<PlannedServer> Servers;
};

struct StepRecord {
  StepPlace Place;
  std::string Id;
  std::string Name;
  // "success", "failure", kInterrupted; "" when its end is not in the file.
  std::string Outcome;
  std::string Reason;  // why it failed, masked
  TimePoint Started{};
  milliseconds Took{0};
  bool Ended = false;
};

struct RunRecord {
  std::string Id;
  std::string Command;
  std::vector<std::string> Flags;
  std::string Deployment;
  std::string User;
  std::string Version;
  TimePoint Started{};
  std::vector<PlannedServer> Servers;
  std::vector<StepRecord> Steps;
  // Servers that failed before a step ran (no connection), with the reason.
  std::vector<std::pair<StepPlace, std::string>> ServerFailures;
  // "success", "failure", kInterrupted, or kUnfinished without an end line.
  std::string Result = kUnfinished;
  milliseconds Took{0};

  // "gorv admin deploy --run -d prod --all" (or "gorv admin deploy" from the menus).
  std::string CommandLine() const;
  size_t Count(std::string_view outcome) const;
  // The steps of the planned server that did not succeed in this run, in
  // plan order: failed, stopped, or never started.
  std::vector<std::string> LeftToDo(const PlannedServer& server) const;
  // The command that runs what this run left to do.
  std::string ResumeCommand() const;
};

// The file the lines are appended to, shared by the servers of a run that
// deploy at once; opened at the first line (created with mode 600). It is
// moved aside as the log is ("<path>.1", from 10 MiB).
class HistoryFile {
 public:
  explicit HistoryFile(std::string path) : path_(std::move(path)) {}
  // An open sink (tests).
  explicit HistoryFile(std::shared_ptr<Writer> out) : out_(std::move(out)) {}
  // One line, written with one append. A file that cannot be opened or
  // written is logged and the run goes on without its history.
  void Append(const util::OrderedJson& line);

 private:
  std::mutex mu_;
  std::string path_;
  std::shared_ptr<Writer> out_;
};

// Writes the lines of one run: its start, then what it is told.
class RunRecorder {
 public:
  explicit RunRecorder(std::shared_ptr<HistoryFile> file);
  // The first line; nothing is written before it.
  void Start(const RunStart& start);
  const std::string& Id() const { return id_; }
  void StepStarted(const StepPlace& place, const std::string& id, const std::string& name);
  // `reason` is written as given: the caller masks it.
  void StepEnded(const StepPlace& place, const std::string& id, const std::string& name,
                 std::string_view outcome, const std::string& reason, milliseconds took);
  // A server that failed before its first step, and why (masked by the caller).
  void ServerFailed(const StepPlace& place, const std::string& reason);
  // The run's end with its totals; once, and only after Start.
  void Ended(std::string_view result);

 private:
  util::OrderedJson line(const char* event) const;

  std::shared_ptr<HistoryFile> file_;
  std::string id_;
  std::chrono::steady_clock::time_point started_;
  std::mutex mu_;
  size_t succeeded_ = 0;
  size_t failed_ = 0;
  size_t interrupted_ = 0;
  bool ended_ = false;
};

// The runs of the history file (its moved-aside part first), in the order
// they started; lines that are not JSON objects of the history are skipped.
std::vector<RunRecord> readHistory(const std::string& path);
// The runs of one deployment.
std::vector<RunRecord> runsOf(const std::vector<RunRecord>& runs, const std::string& deployment);

}  // namespace gorv::admin::history
