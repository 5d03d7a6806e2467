/*
 * Turns local clones into status rows and renders them as terminal lines or JSON. Read runs
 * readOne for each repository; readOne checks the folder, runs git and hands its output to
 * parsePorcelainStatus, which fills a CloneStatus. No state is stored there: State() derives it
 * from the fields each time, and both renderers go through it, so the text and the JSON agree. The
 * rendering functions touch neither disk nor git and work on the finished list.
 */
#include "manifest/overview.hpp"

#include <algorithm>
#include <charconv>

#include "exec/executor.hpp"
#include "exec/parallel.hpp"
#include "shell/color.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::manifest {

namespace {

// Leaves 0 when the text has no leading digits or the number overflows an int. from_chars accepts
// no plus sign, so callers strip it first.
int count(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The first line of git's complaint, which names the problem.
std::string firstLine(std::string_view output, std::string_view otherwise) {
  // Blank lines are skipped, so output of only whitespace yields `otherwise`, just as empty output
  // does.
  for (const auto& line : util::split(output, '\n')) {
    if (auto trimmed = util::trim(line); !trimmed.empty()) {
      return trimmed;
    }
  }
  return std::string(otherwise);
}

// Columns are aligned on what the terminal shows, wide characters included.
using util::displayWidth;

// Returns the parameters of a terminal colour sequence, not the whole sequence; color::sgr puts
// them around the text. The leading 0 resets earlier attributes.
std::string_view stateColour(CloneState state) {
  switch (state) {
    case CloneState::InSync:
      return "0;38;5;34";  // green
    case CloneState::Ahead:
      return "0;38;5;33";  // blue
    case CloneState::Behind:
    case CloneState::Gone:
      return "0;38;5;208";  // orange
    case CloneState::Diverged:
    case CloneState::Error:
      return "0;38;5;160";  // red
    case CloneState::NoUpstream:
    case CloneState::Detached:
    case CloneState::NotCloned:
      break;
  }
  return "0;38;5;245";  // grey
}

std::string branchColumn(const CloneStatus& status) {
  switch (status.State()) {
    case CloneState::NotCloned:
      return "(not cloned)";
    case CloneState::Error:
      return "(unreadable: " + status.Error + ")";
    case CloneState::Detached:
      // An abbreviated commit id. A shorter or empty Head is harmless, since substr from position
      // 0 does not throw.
      return "(detached at " + status.Head.substr(0, 7) + ")";
    // The remaining states all sit on a branch, so its name is shown; a new CloneState lands here
    // too unless it gets its own case.
    default:
      return status.Branch;
  }
}

// The dereferences rely on State(): it returns Ahead, Behind or Diverged only after finding both
// counters set. With 2 ahead and 3 behind the column reads "↑2↓3".
std::string trackingColumn(const CloneStatus& status) {
  switch (status.State()) {
    case CloneState::InSync:
      return "=";
    case CloneState::Ahead:
      return "↑" + std::to_string(*status.Ahead);
    case CloneState::Behind:
      return "↓" + std::to_string(*status.Behind);
    case CloneState::Diverged:
      return "↑" + std::to_string(*status.Ahead) + "↓" + std::to_string(*status.Behind);
    case CloneState::Gone:
      return "gone";
    case CloneState::NoUpstream:
    case CloneState::Detached:
      return "-";
    case CloneState::NotCloned:
    case CloneState::Error:
      break;
  }
  return "";
}

// The marks keep a fixed order and show presence, not number: three staged files and one untracked
// file give "+?".
std::string marksColumn(const CloneStatus& status) {
  std::string marks;
  if (status.Staged > 0) {
    marks += '+';
  }
  if (status.Unstaged > 0) {
    marks += '*';
  }
  if (status.Untracked > 0) {
    marks += '?';
  }
  return marks;
}

std::string padded(const std::string& text, std::size_t width) {
  // The min keeps the unsigned subtraction from wrapping when the text is wider than the column;
  // such text is returned whole, without padding.
  return text + std::string(width - std::min(width, displayWidth(text)), ' ');
}

// `value` is evaluated by the caller even when `present` is false, so an optional has to be passed
// through value_or rather than dereferenced.
template <class T>
util::OrderedJson orNull(bool present, const T& value) {
  return present ? util::OrderedJson(value) : util::OrderedJson(nullptr);
}

}  // namespace

// There is no default label, so a compiler with switch warnings on can point out a state added to
// the enum but not named here.
std::string_view cloneStateName(CloneState state) {
  switch (state) {
    case CloneState::InSync:
      return "in_sync";
    case CloneState::Ahead:
      return "ahead";
    case CloneState::Behind:
      return "behind";
    case CloneState::Diverged:
      return "diverged";
    case CloneState::NoUpstream:
      return "no_upstream";
    case CloneState::Gone:
      return "gone";
    case CloneState::Detached:
      return "detached";
    case CloneState::NotCloned:
      return "not_cloned";
    case CloneState::Error:
      break;
  }
  return "error";
}

// The order of the checks matters. A missing or unreadable clone has its other fields at their
// defaults and would otherwise pass for NoUpstream, and a detached head has no counters to
// compare.
CloneState CloneStatus::State() const {
  if (!Cloned) {
    return CloneState::NotCloned;
  }
  if (!Error.empty()) {
    return CloneState::Error;
  }
  if (Detached) {
    return CloneState::Detached;
  }
  if (!Ahead || !Behind) {
    // git names the upstream but cannot count against it: its branch is gone.
    return Upstream.empty() ? CloneState::NoUpstream : CloneState::Gone;
  }
  if (*Ahead > 0 && *Behind > 0) {
    return CloneState::Diverged;
  }
  if (*Ahead > 0) {
    return CloneState::Ahead;
  }
  return *Behind > 0 ? CloneState::Behind : CloneState::InSync;
}

// Lines are told apart by their prefix, and unknown ones are ignored. The change counters are
// added to, not reset, so `status` should arrive with them at zero. Ahead and Behind stay unset
// when git prints no branch.ab line, which State() reads as no upstream or a gone one.
void parsePorcelainStatus(std::string_view output, CloneStatus& status) {
  for (const auto& line : util::split(output, '\n')) {
    std::string_view view = line;
    if (util::startsWith(view, "# branch.oid ")) {
      view.remove_prefix(13);
      // git prints "(initial)" in place of a commit id on a branch without commits.
      status.Head = view == "(initial)" ? "" : std::string(view);
    } else if (util::startsWith(view, "# branch.head ")) {
      view.remove_prefix(14);
      status.Detached = view == "(detached)";
      status.Branch = status.Detached ? "" : std::string(view);
    } else if (util::startsWith(view, "# branch.upstream ")) {
      view.remove_prefix(18);
      status.Upstream = std::string(view);
    } else if (util::startsWith(view, "# branch.ab +")) {
      // "# branch.ab +<ahead> -<behind>"
      view.remove_prefix(13);
      // For "# branch.ab +2 -3" the view is now "2 -3": the separator is at 1, so Ahead reads "2"
      // and Behind, two characters further on, reads "3".
      auto space = view.find(" -");
      if (space != std::string_view::npos) {
        status.Ahead = count(view.substr(0, space));
        status.Behind = count(view.substr(space + 2));
      }
    } else if (view.size() > 3 && (view[0] == '1' || view[0] == '2') && view[1] == ' ') {
      // "1 XY ...": X is the index against HEAD, Y the work tree against the index.
      status.Staged += view[2] != '.' ? 1 : 0;
      // A dot means unchanged on that side. "1 MM" counts once as staged and once as unstaged, "1
      // .M" only as unstaged. The size check above makes both indexes valid.
      status.Unstaged += view[3] != '.' ? 1 : 0;
    } else if (util::startsWith(view, "u ")) {
      ++status.Unstaged;
    } else if (util::startsWith(view, "? ")) {
      ++status.Untracked;
    }
  }
}

// Failures are recorded in the returned status instead of being raised, so one bad clone does not
// keep the others from being shown.
CloneStatus CloneOverviewService::readOne(const manifest::Repository& repository) const {
  CloneStatus status;
  status.ShortName = repository.ShortName;
  status.Path = repository.Path;
  std::string dir = util::joinPath(opts_.LocalDir, repository.Path);
  switch (util::pathState(dir)) {
    case util::PathState::Missing:
      return status;
    case util::PathState::Unknown:
      // A path too long for the system, a folder that may not be entered.
      status.Cloned = true;
      status.Error = util::pathStateReason(dir);
      // Without a reason the folder is treated like an existing one, and the checks below decide.
      if (!status.Error.empty()) {
        return status;
      }
      break;
    case util::PathState::Exists:
      break;
  }
  status.Cloned = true;
  // Without its own .git, git would report on whatever repository holds the folder.
  if (util::pathState(util::joinPath(dir, ".git")) != util::PathState::Exists) {
    status.Error = "not a git clone";
    return status;
  }
  // No optional locks: a look must not block a git command the user runs
  // meanwhile. git is started directly, without a shell around it: one fixed
  // command per clone, and half the processes to start.
  exec::Command git("git", {"--no-optional-locks", "status", "--porcelain=v2", "--branch"});
  git.SetDir(dir);
  auto captured = git.RunCaptured();
  if (!captured.status) {
    // Prefers what git printed; the executor's message serves when git produced no text, for
    // instance because it did not start.
    status.Error = firstLine(captured.output, captured.status.error().message);
    return status;
  }
  parsePorcelainStatus(captured.output, status);
  return status;
}

std::vector<CloneStatus> CloneOverviewService::Read(
    const std::vector<manifest::Repository*>& repositories) {
  // Sized up front so that each job writes only its own slot: no lock is needed, and the order of
  // the input holds whichever job ends first. A slot whose job did not run keeps its defaults and
  // would show as not cloned, so callers should look at Interrupted(). The pointers must not be
  // null.
  std::vector<CloneStatus> statuses(repositories.size());
  exec::OrderedRun run;
  run.jobs = exec::workersFor(opts_.Workers);
  run.abandonWorkers = opts_.AbandonWorkers;
  run.io = opts_.IO;
  interrupted_ = exec::runOrdered(repositories.size(), run,
                                  [&](size_t i) { statuses[i] = readOne(*repositories[i]); });
  return statuses;
}

// Two passes: the first builds the cells and finds the widest of each column, the second pads to
// those widths. With the names "api" and "web-ui", "api" gets three extra spaces.
std::vector<std::string> overviewLines(const std::vector<CloneStatus>& statuses) {
  struct Row {
    std::string name, branch, tracking, marks;
    CloneState state;
  };
  std::vector<Row> rows;
  std::size_t nameWidth = 0, branchWidth = 0, trackingWidth = 0;
  for (const auto& status : statuses) {
    Row row{status.ShortName, branchColumn(status), trackingColumn(status), marksColumn(status),
            status.State()};
    nameWidth = std::max(nameWidth, displayWidth(row.name));
    branchWidth = std::max(branchWidth, displayWidth(row.branch));
    trackingWidth = std::max(trackingWidth, displayWidth(row.tracking));
    rows.push_back(std::move(row));
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string_view colour = stateColour(row.state);
    // Padding stays outside the colour so that the columns line up either way.
    std::string line = padded(row.name, nameWidth) + "  " + color::sgr(colour, row.branch);
    // Padding is added only when another cell follows, so lines carry no trailing blanks. The
    // subtraction cannot wrap, as branchWidth is the maximum over these same rows.
    if (!row.tracking.empty() || !row.marks.empty()) {
      line += std::string(branchWidth - displayWidth(row.branch), ' ') + "  " +
              color::sgr(colour, row.tracking);
    }
    if (!row.marks.empty()) {
      line += std::string(trackingWidth - displayWidth(row.tracking), ' ') + "  " + row.marks;
    }
    lines.push_back(line + "\n");
  }
  return lines;
}

util::OrderedJson overviewJson(const std::vector<CloneStatus>& statuses) {
  util::OrderedJson repositories = util::OrderedJson::array();
  for (const auto& status : statuses) {
    // Git's details count only for a clone that was read; otherwise branch, head and upstream
    // become null instead of empty strings, while the change counters stay 0.
    bool read = status.Cloned && status.Error.empty();
    util::OrderedJson entry;
    entry["short_name"] = status.ShortName;
    entry["path"] = status.Path;
    entry["cloned"] = status.Cloned;
    entry["state"] = cloneStateName(status.State());
    entry["branch"] = orNull(read && !status.Detached, status.Branch);
    entry["detached"] = read && status.Detached;
    entry["head"] = orNull(read && !status.Head.empty(), status.Head);
    entry["upstream"] = orNull(read && !status.Upstream.empty(), status.Upstream);
    entry["ahead"] = orNull(status.Ahead.has_value(), status.Ahead.value_or(0));
    entry["behind"] = orNull(status.Behind.has_value(), status.Behind.value_or(0));
    entry["staged"] = status.Staged;
    entry["unstaged"] = status.Unstaged;
    entry["untracked"] = status.Untracked;
    entry["error"] = orNull(!status.Error.empty(), status.Error);
    repositories.push_back(std::move(entry));
  }
  util::OrderedJson document;
  document["repositories"] = std::move(repositories);
  return document;
}

}  // namespace gorv::manifest
