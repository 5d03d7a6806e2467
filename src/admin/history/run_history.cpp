/*
 * Keeps the history of runs as a file with one JSON object per line, and reads it back into
 * RunRecords. On the writing side, RunRecorder::Start gives the run its id, the step and server
 * calls add lines under it, and Ended closes it with totals; HistoryFile puts the lines on disk.
 * On the reading side, readHistory matches lines to runs by id, so lines of several runs may be
 * mixed. Start must come first, since lines without a run id are skipped on reading.
 */
#include "admin/history/run_history.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>

#include "shell/logger.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::admin::history {

namespace {

using util::OrderedJson;

// Uses the effective user, so under sudo this is root and not the person logged in. An account
// without an entry is given by its number.
std::string localUser() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return std::to_string(::geteuid());
}

// The start time to the second, and a random part for runs started in the
// same second: "20261218T031500Z-3fa1". Fit for a file name.
std::string newRunId(TimePoint now) {
  time_t seconds = std::chrono::system_clock::to_time_t(now);
  struct tm tm {};
  gmtime_r(&seconds, &tm);
  std::random_device random;
  // The mask keeps 16 bits, which fill four hex digits: 0x2a becomes "002a". Runs started in the
  // same second share an id only if these bits are equal too.
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z-{:04x}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, random() & 0xffffu);
}

OrderedJson placeJson(const StepPlace& place) {
  return {{"component", place.Component}, {"component_type", place.Type}, {"host", place.Host}};
}

// A missing member and one of another type both read as "", so a damaged line costs a field and
// does not stop the reading.
std::string text(const util::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> texts(const util::Json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it != object.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (item.is_string()) {
        out.push_back(item.get<std::string>());
      }
    }
  }
  return out;
}

// Only whole numbers count: 12.5 or a string reads as 0.
milliseconds duration(const util::Json& object) {
  auto it = object.find("duration_ms");
  return it != object.end() && it->is_number_integer() ? milliseconds(it->get<long long>())
                                                       : milliseconds(0);
}

StepPlace placeOf(const util::Json& object) {
  return {text(object, "component"), text(object, "component_type"), text(object, "host")};
}

// Adds one file's events to `runs`; an unreadable file adds nothing. `byId` holds indexes and not
// pointers, since the vector moves its elements as it grows. It is shared between calls, so a run
// begun in one file can go on in the next.
void readLines(const std::string& path, std::vector<RunRecord>& runs,
               std::map<std::string, size_t>& byId) {
  auto content = util::readFile(path);
  if (!content) {
    return;
  }
  for (const auto& line : util::split(*content, '\n')) {
    auto parsed = util::parseJson(line);
    // Skips just this line, such as one cut off in the middle of a write or the empty piece after
    // the last newline.
    if (!parsed || !parsed->is_object()) {
      continue;
    }
    const util::Json& object = *parsed;
    std::string event = text(object, "event");
    std::string id = text(object, "run");
    auto time = parseTime(text(object, "time"));
    if (id.empty() || !time) {
      continue;
    }
    if (event == "run_started") {
      // The first start line of an id wins; a repeat would otherwise split the run's events
      // between two records.
      if (byId.contains(id)) {
        continue;
      }
      RunRecord run;
      run.Id = id;
      run.Command = text(object, "command");
      run.Flags = texts(object, "flags");
      run.Deployment = text(object, "deployment");
      run.User = text(object, "user");
      run.Version = text(object, "gorv_version");
      run.Started = *time;
      if (auto servers = object.find("servers"); servers != object.end() && servers->is_array()) {
        for (const auto& server : *servers) {
          if (server.is_object()) {
            run.Servers.push_back({placeOf(server), texts(server, "steps")});
          }
        }
      }
      byId[id] = runs.size();
      runs.push_back(std::move(run));
      continue;
    }
    auto found = byId.find(id);
    // An event whose start line has not been read has no record to join.
    if (found == byId.end()) {
      continue;
    }
    RunRecord& run = runs[found->second];
    if (run.Result == kUnfinished) {
      // Without its end line, a run lasted at least until its last line.
      run.Took = std::max(run.Took, std::chrono::duration_cast<milliseconds>(*time - run.Started));
    }
    if (event == "step_started") {
      StepRecord step;
      step.Place = placeOf(object);
      step.Id = text(object, "step");
      step.Name = text(object, "name");
      step.Started = *time;
      run.Steps.push_back(std::move(step));
    } else if (event == "step_ended") {
      StepPlace place = placeOf(object);
      std::string step = text(object, "step");
      // The last start of this step on this server that has not ended.
      for (auto it = run.Steps.rbegin(); it != run.Steps.rend(); ++it) {
        // Searched from the back because a step may have started more than once in a run. An end
        // without an open start changes nothing.
        if (!it->Ended && it->Id == step && it->Place == place) {
          it->Ended = true;
          it->Outcome = text(object, "outcome");
          it->Reason = text(object, "reason");
          it->Took = duration(object);
          break;
        }
      }
    } else if (event == "server_failed") {
      run.ServerFailures.emplace_back(placeOf(object), text(object, "reason"));
    } else if (event == "run_ended") {
      run.Result = text(object, "result");
      // The recorded duration replaces the estimate taken from line times, and must be set before
      // the loop below, which works out the end of the run from it.
      run.Took = duration(object);
      // A step the run's end cut short (a verification stopped at a question).
      for (auto& step : run.Steps) {
        if (!step.Ended) {
          step.Ended = true;
          step.Outcome = kInterrupted;
          // Counts from the step's start to the run's end: in a run of 60 s, a step begun after 45
          // s gets 15 s.
          step.Took =
              std::chrono::duration_cast<milliseconds>(run.Started + run.Took - step.Started);
        }
      }
    }
  }
}

}  // namespace

// The history lies beside the configuration file, so configurations in different directories have
// separate histories.
std::string historyFilePath(const std::string& configFilePath) {
  return util::joinPath(util::dirName(configFilePath), kHistoryFileName);
}

// Writes UTC in fixed widths, which parseTime reads back and formatTimeForPeople cuts by position:
// 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z".
std::string formatTime(TimePoint time) {
  auto ms = std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
  time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm tm {};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::optional<TimePoint> parseTime(std::string_view text) {
  struct tm tm {};
  int millis = 0;
  char zone = 0;
  std::string copy(text);
  // All eight conversions must succeed, the last being the zone letter, so text without
  // milliseconds or with a zone other than Z is refused.
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis, &zone) != 8 ||
      zone != 'Z') {
    return std::nullopt;
  }
  // struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC, where
  // mktime would apply the local time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  time_t seconds = timegm(&tm);
  return std::chrono::system_clock::from_time_t(seconds) + milliseconds(millis);
}

// Takes the 10 characters of the date and the 8 of the time from position 11, dropping the
// milliseconds: "1970-01-01T00:00:01.500Z" becomes "1970-01-01 00:00:01 UTC".
std::string formatTimeForPeople(TimePoint time) {
  std::string iso = formatTime(time);
  return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

std::string RunRecord::CommandLine() const {
  std::vector<std::string> words{"gorv", "admin", Command};
  for (const auto& flag : Flags) {
    // A flag that is empty or has a character outside this set is quoted, so the line can be
    // pasted into a shell; unquoted, "my shop" would become two words.
    bool plain = !flag.empty() && flag.find_first_not_of(
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789-_.,:/@=+") == std::string::npos;
    words.push_back(plain ? flag : util::shellQuote(flag));
  }
  return util::join(words, " ");
}

size_t RunRecord::Count(std::string_view outcome) const {
  size_t count = 0;
  for (const auto& step : Steps) {
    count += step.Ended && step.Outcome == outcome ? 1 : 0;
  }
  return count;
}

std::vector<std::string> RunRecord::LeftToDo(const PlannedServer& server) const {
  std::vector<std::string> left;
  for (const auto& id : server.Steps) {
    bool done = false;
    // There is no break, so the last attempt decides: a success followed by a failed repeat leaves
    // the step to do, and so does an attempt that never ended.
    for (const auto& step : Steps) {
      if (step.Id == id && step.Place == server.Place) {
        done = step.Ended && step.Outcome == "success";
      }
    }
    if (!done) {
      left.push_back(id);
    }
  }
  return left;
}

// A command other than deploy is repeated as it was. For deploy, --pending is added unless
// present: "--run -d prod --all" gives "gorv admin deploy --run -d prod --all --pending".
std::string RunRecord::ResumeCommand() const {
  RunRecord resume = *this;
  if (Command != "deploy") {
    return CommandLine();
  }
  if (Flags.empty() && Servers.size() == 1) {
    // From the menus: the one server it ran on.
    resume.Flags = {
        "--run", "-d", Deployment, "-c", Servers[0].Place.Type, "-s", Servers[0].Place.Host};
  }
  if (!util::contains(resume.Flags, "--pending")) {
    resume.Flags.emplace_back("--pending");
  }
  return resume.CommandLine();
}

void HistoryFile::Append(const OrderedJson& line) {
  // Compact output escapes line breaks inside strings, so an event stays on one line, as readLines
  // needs. Invalid UTF-8 is replaced, where the default handler would throw.
  std::string bytes = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Held over both opening and writing, so threads sharing the file open it once and do not mix
  // their lines.
  std::lock_guard lock(mu_);
  if (!out_) {
    auto opened = logger::openLogFile(path_);
    if (!opened) {
      logger::Error(opened.error().message);
      // Later lines go to this writer, so opening is not tried again, its error is logged once and
      // the run goes on without a history.
      out_ = std::make_shared<DiscardWriter>();
    } else {
      out_ = *opened;
    }
  }
  if (auto written = out_->write(bytes); !written) {
    logger::Errorf("Failed to write the run history - {}\n", written.error().message);
  }
}

RunRecorder::RunRecorder(std::shared_ptr<HistoryFile> file) : file_(std::move(file)) {}

void RunRecorder::Start(const RunStart& start) {
  // The steady clock measures the run's length; the system clock gives the id and the times people
  // read.
  started_ = std::chrono::steady_clock::now();
  TimePoint now = std::chrono::system_clock::now();
  // Must be set before line() is called, which puts it into the event.
  id_ = newRunId(now);
  OrderedJson servers = OrderedJson::array();
  for (const auto& server : start.Servers) {
    OrderedJson entry = placeJson(server.Place);
    entry["steps"] = server.Steps;
    servers.push_back(std::move(entry));
  }
  OrderedJson begun = line("run_started");
  // Replaces the time set by line(), so the start time is the very instant the id was made from.
  begun["time"] = formatTime(now);
  begun["command"] = start.Command;
  begun["flags"] = start.Flags;
  begun["deployment"] = start.Deployment;
  begun["servers"] = std::move(servers);
  begun["gorv_version"] = GORV_VERSION;
  begun["user"] = localUser();
  file_->Append(begun);
}

OrderedJson RunRecorder::line(const char* event) const {
  return {{"event", event}, {"run", id_}, {"time", formatTime(std::chrono::system_clock::now())}};
}

void RunRecorder::StepStarted(const StepPlace& place, const std::string& id,
                              const std::string& name) {
  OrderedJson started = line("step_started");
  // Merges the place into the event itself and not under a key of its own, because placeOf looks
  // for the members there.
  started.update(placeJson(place));
  started["step"] = id;
  started["name"] = name;
  file_->Append(started);
}

void RunRecorder::StepEnded(const StepPlace& place, const std::string& id, const std::string& name,
                            std::string_view outcome, const std::string& reason,
                            milliseconds took) {
  {
    // Covers the counters only and is released before Append, which takes the file's own lock.
    std::lock_guard lock(mu_);
    if (outcome == "success") {
      ++succeeded_;
    } else if (outcome == kInterrupted) {
      ++interrupted_;
    } else {
      // Any outcome other than success or interrupted counts as failed.
      ++failed_;
    }
  }
  OrderedJson ended = line("step_ended");
  ended.update(placeJson(place));
  ended["step"] = id;
  ended["name"] = name;
  ended["outcome"] = outcome;
  ended["duration_ms"] = took.count();
  if (!reason.empty()) {
    ended["reason"] = reason;
  }
  file_->Append(ended);
}

// Leaves the step counters alone, since no step ended.
void RunRecorder::ServerFailed(const StepPlace& place, const std::string& reason) {
  OrderedJson failed = line("server_failed");
  failed.update(placeJson(place));
  failed["reason"] = reason;
  file_->Append(failed);
}

void RunRecorder::Ended(std::string_view result) {
  OrderedJson ended = line("run_ended");
  {
    std::lock_guard lock(mu_);
    // Only the first end is written, so a second call is harmless, and a recorder that was never
    // started leaves no line.
    if (ended_ || id_.empty()) {
      return;
    }
    ended_ = true;
    ended["result"] = result;
    ended["duration_ms"] =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started_)
            .count();
    // Counts ended steps: 3 succeeded, 1 failed and 1 interrupted give 5. A step still open is in
    // none of these totals.
    ended["steps_run"] = succeeded_ + failed_ + interrupted_;
    ended["steps_succeeded"] = succeeded_;
    ended["steps_failed"] = failed_;
    ended["steps_interrupted"] = interrupted_;
  }
  file_->Append(ended);
}

std::vector<RunRecord> readHistory(const std::string& path) {
  std::vector<RunRecord> runs;
  std::map<std::string, size_t> byId;
  // Read before the main file because a start line must be seen before the events that belong to
  // it; a run begun here finds its later lines there.
  readLines(path + ".1", runs, byId);
  readLines(path, runs, byId);
  return runs;
}

// Keeps the order of `runs`, which deploymentStatus relies on when it takes the last one as the
// latest.
std::vector<RunRecord> runsOf(const std::vector<RunRecord>& runs, const std::string& deployment) {
  std::vector<RunRecord> of;
  for (const auto& run : runs) {
    if (run.Deployment == deployment) {
      of.push_back(run);
    }
  }
  return of;
}

}  // namespace gorv::admin::history
