/*
 * Builds an HTML page for one run by joining strings, with no state kept between calls.
 * renderRunReport derives the list of server lanes from the record once and hands it to the
 * timeline and the pending section, so both show the same servers in the same order. The section
 * builders return finished markup, so a text is escaped where it enters the markup and not again
 * later. Small helpers reduce a step or a lane to an outcome word, which serves both as the
 * visible label and as the CSS class that colours it.
 */
#include "admin/history/run_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "shell/step_timer.hpp"
#include "util/files.hpp"

namespace gorv::admin::history {

namespace {

// Colours of the outcomes; every bar and badge also carries its word.
constexpr const char* kStyle = R"(
:root{--ok:#1a7f37;--fail:#cf222e;--int:#9a6700;--todo:#6e7781;--bar-ok:#2da44e;--bar-fail:#e5534b;--bar-int:#d4a72c;--ink:#1f2328;--muted:#59636e;--line:#d1d9e0;--track:#eef1f4}
*{box-sizing:border-box}
body{margin:0 auto;max-width:1200px;padding:24px 20px;font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;color:var(--ink);background:#fff}
h1{font-size:1.6em;margin:0 0 4px}
h2{font-size:1.2em;margin:28px 0 10px;padding-bottom:4px;border-bottom:1px solid var(--line)}
h3{font-size:1em;margin:18px 0 6px;display:flex;flex-wrap:wrap;gap:8px;align-items:center}
code,pre{font-family:"DejaVu Sans Mono",Menlo,Consolas,monospace;font-size:.92em}
pre{background:var(--track);padding:10px 12px;border-radius:6px;white-space:pre-wrap;word-break:break-all;margin:6px 0 0}
.sub{color:var(--muted);margin:0;word-break:break-all}
dl.summary{display:grid;grid-template-columns:repeat(auto-fill,minmax(220px,1fr));gap:10px 24px;margin:16px 0 0}
dl.summary div{border-left:3px solid var(--line);padding-left:10px}
dt{color:var(--muted);font-size:.85em}
dd{margin:0;font-weight:600;word-break:break-word}
.badge{display:inline-block;padding:1px 8px;border-radius:10px;color:#fff;font-size:.85em;font-weight:600;white-space:nowrap}
.badge.success{background:var(--ok)}.badge.failure{background:var(--fail)}.badge.interrupted{background:var(--int)}
.badge.pending,.badge.unfinished{background:var(--todo)}
.word.success{color:var(--ok)}.word.failure{color:var(--fail)}.word.interrupted{color:var(--int)}.word.pending,.word.unfinished{color:var(--todo)}
.axis,.row{display:grid;grid-template-columns:26em minmax(0,1fr);gap:12px}
.axis{color:var(--muted)}
.axis .ticks{display:flex;justify-content:space-between;font-size:.8em}
.row{align-items:center;padding:3px 0;border-top:1px solid var(--track)}
.row .label{display:flex;gap:8px;align-items:baseline;min-width:0;white-space:nowrap}
.row .name{color:var(--muted);font-size:.85em;overflow:hidden;text-overflow:ellipsis;flex:1 1 auto;min-width:0}
.note{color:var(--muted);margin:0 0 6px}
svg.track{display:block;width:100%;height:16px;background:var(--track);border-radius:3px}
.bar.success{fill:var(--bar-ok)}.bar.failure{fill:var(--bar-fail)}.bar.interrupted{fill:var(--bar-int)}.bar.unfinished{fill:var(--todo)}
.tablewrap{overflow-x:auto}
table{border-collapse:collapse;width:100%;font-size:.92em}
th,td{text-align:left;padding:5px 8px;border-bottom:1px solid var(--line);vertical-align:top}
th{color:var(--muted);font-weight:600}
td.num{text-align:right;white-space:nowrap}
ul.failures{padding-left:1.2em}ul.failures li{margin:6px 0}
.reason{display:block;color:var(--fail);word-break:break-word}
footer{margin-top:32px;color:var(--muted);font-size:.8em}
@media (max-width:700px){
body{padding:14px 12px;font-size:14px}
dl.summary{grid-template-columns:1fr 1fr;gap:6px 12px}
dl.summary .wide{grid-column:1/-1}
.row,.axis{grid-template-columns:minmax(0,1fr);gap:2px}
h2{margin-top:18px}
.axis .ticks{font-size:.75em}
.axis .spacer{display:none}
.hide-narrow{display:none}
}
@media print{
body{max-width:none;padding:0;font-size:11pt}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
.lane,tr,li{break-inside:avoid}
h2{break-after:avoid}
}
)";

// Used for element text and for attribute values alike, which is why both kinds of quote are
// replaced. It must be applied once per text: a second pass would turn the ampersands it added
// into visible entities. UTF-8 sequences pass through unchanged, since their bytes never equal
// these ASCII characters.
std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string seconds(milliseconds took) {
  return formatDuration(took);
}

// "pending", "unfinished" and words not known here share the last mark, so a label is never
// without one. The trailing space separates the mark from the word that follows.
const char* mark(std::string_view outcome) {
  if (outcome == "success") {
    return "✓ ";
  }
  if (outcome == "failure") {
    return "✘ ";
  }
  if (outcome == kInterrupted) {
    return "■ ";
  }
  return "… ";
}

// A step without an end has an empty Outcome, which would give a badge with no word and no colour.
// Ended decides instead of the text.
std::string outcomeOf(const StepRecord& step) {
  return step.Ended ? step.Outcome : std::string(kUnfinished);
}

// The outcome is placed twice, as class and as text. A new outcome word needs its own .badge rule
// in kStyle, because the base rule sets white text and no background.
std::string badge(std::string_view outcome) {
  return fmt::format(R"(<span class="badge {0}">{1}{0}</span>)", escape(outcome), mark(outcome));
}

// Takes its colour from the .word rules; an outcome without one stays readable in the colour of
// the text around it.
std::string word(std::string_view outcome) {
  return fmt::format(R"(<span class="word {0}">{1}{0}</span>)", escape(outcome), mark(outcome));
}

// An empty Host means the whole scope, so the name depends on both fields. Component "web" with
// host "h1" gives "web on h1", "web" alone gives "All servers of web", "h1" alone gives "h1", and
// two empty fields give the whole deployment.
std::string placeName(const StepPlace& place) {
  if (place.Host.empty()) {
    return place.Component.empty() ? "All servers of the deployment"
                                   : "All servers of " + place.Component;
  }
  return place.Component.empty() ? place.Host : place.Component + " on " + place.Host;
}

// The servers of the run: those planned, then any a step names that the plan
// does not (a history written by hand).
std::vector<PlannedServer> lanes(const RunRecord& run) {
  std::vector<PlannedServer> lanes = run.Servers;
  for (const auto& step : run.Steps) {
    // The search covers lanes already added by this loop, so two steps at the same unplanned place
    // add one lane. Places are equal when component, type and host all match.
    bool known = std::any_of(lanes.begin(), lanes.end(),
                             [&](const PlannedServer& lane) { return lane.Place == step.Place; });
    if (!known) {
      // An added lane has no planned steps, so the timeline draws no "not run" rows for it.
      lanes.push_back({step.Place, {}});
    }
  }
  return lanes;
}

// Reduces a server to one word for its badge. A failure before the first step decides at once;
// otherwise the steps are weighed, and the plan is consulted last.
std::string laneOutcome(const RunRecord& run, const PlannedServer& lane) {
  for (const auto& [place, reason] : run.ServerFailures) {
    if (place == lane.Place) {
      return "failure";
    }
  }
  bool any = false;
  std::string outcome = "success";
  for (const auto& step : run.Steps) {
    if (step.Place != lane.Place) {
      continue;
    }
    any = true;
    std::string own = outcomeOf(step);
    // A failure replaces whatever was found before and cannot be replaced itself by a lesser
    // outcome. Other outcomes replace success alone, so the first of them stays: success,
    // unfinished, interrupted gives "unfinished", and a failure anywhere among them gives
    // "failure".
    if (own == "failure" || (own != "success" && outcome == "success")) {
      outcome = own;
    }
  }
  if (!any) {
    return "pending";
  }
  // Success needs the whole plan done. With a, b and c planned and only a and b run successfully,
  // the lane is "pending".
  if (outcome == "success" && !run.LeftToDo(lane).empty()) {
    return "pending";
  }
  return outcome;
}

std::string timeline(const RunRecord& run, const std::vector<PlannedServer>& servers) {
  // The run's duration can be zero when its end was not recorded, so the axis is stretched to the
  // latest step end. With a duration of 0 and a step that starts 5000 ms into the run and takes
  // 4000 ms, the span becomes 9000 ms.
  milliseconds span = run.Took;
  for (const auto& step : run.Steps) {
    span = std::max(
        span, std::chrono::duration_cast<milliseconds>(step.Started - run.Started) + step.Took);
  }
  // A run with no duration and no steps would otherwise divide by zero in the scale below.
  span = std::max(span, milliseconds(1));
  // The SVG tracks are 1000 units wide whatever the span. At 20000 ms the scale is 0.05 units per
  // millisecond, so a step that starts at 5000 ms and takes 4000 ms gets x 250 and width 200.
  const double scale = 1000.0 / static_cast<double>(span.count());
  std::string html = R"(<section id="timeline"><h2>Timeline</h2>)";
  html += fmt::format(
      R"(<p class="note hide-narrow">One bar per step on the run's time axis, from its start to {} later; hover over a bar for its step and duration.</p>)",
      seconds(span));
  for (const auto& lane : servers) {
    html += R"(<div class="lane">)";
    html +=
        fmt::format("<h3>{} {}</h3>", escape(placeName(lane.Place)), badge(laneOutcome(run, lane)));
    html += fmt::format(
        R"(<div class="axis"><span class="spacer"></span><div class="ticks"><span>0s</span><span>{}</span><span>{}</span></div></div>)",
        seconds(span / 2), seconds(span));
    // Ids that have a record on this server; the planned steps missing from it get an empty track
    // further down.
    std::vector<std::string> started;
    for (const auto& step : run.Steps) {
      if (step.Place != lane.Place) {
        continue;
      }
      started.push_back(step.Id);
      std::string outcome = outcomeOf(step);
      double x = static_cast<double>(
                     std::chrono::duration_cast<milliseconds>(step.Started - run.Started).count()) *
                 scale;
      // Very short steps get 12 units so that they can still be seen and hovered over.
      double width = std::max(static_cast<double>(step.Took.count()) * scale, 12.0);
      // Widening can push a late bar past the right edge. At a span of 20000 ms, a step at 19900
      // ms that took 100 ms has x 995 and width 12, and is moved back to 988.
      x = std::clamp(x, 0.0, 1000.0 - width);
      std::string tip =
          fmt::format("{} {}: {}, {}", step.Id, step.Name, seconds(step.Took), outcome);
      // The tip is escaped as a whole after it is put together, and repeated as row title,
      // accessible label and SVG title. Without preserveAspectRatio "none" the drawing would keep
      // its proportions instead of stretching to the column, and bars would no longer match the
      // axis.
      html += fmt::format(
          R"(<div class="row" title="{0}"><div class="label"><code>{1}</code> {2} <span>{3}</span> <span class="name">{4}</span></div>)"
          R"(<svg class="track" viewBox="0 0 1000 10" preserveAspectRatio="none" role="img" aria-label="{0}">)"
          R"(<rect class="bar {5}" x="{6:.1f}" y="0" width="{7:.1f}" height="10"><title>{0}</title></rect></svg></div>)",
          escape(tip), escape(step.Id), word(outcome), seconds(step.Took), escape(step.Name),
          escape(outcome), x, width);
    }
    // These rows follow the recorded ones, in plan order. A server that failed before its first
    // step lists its whole plan here, while its badge says "failure".
    for (const auto& id : lane.Steps) {
      if (std::find(started.begin(), started.end(), id) != started.end()) {
        continue;
      }
      html += fmt::format(
          R"(<div class="row" title="{0}: not run"><div class="label"><code>{0}</code> {1}</div>)"
          R"(<svg class="track" viewBox="0 0 1000 10" preserveAspectRatio="none" role="img" aria-label="{0}: not run"></svg></div>)",
          escape(id), word("pending"));
    }
    html += "</div>";
  }
  return html + "</section>";
}

std::string summary(const RunRecord& run, size_t servers) {
  // Wide items take a whole line on a phone, where the title already names
  // the deployment and the run.
  auto item = [](std::string_view term, const std::string& html, bool wide = false,
                 bool inTitle = false) {
    // The html argument goes in as it is, so callers escape their texts first. An item sets at
    // most one of the two flags, since the class names are joined without a space.
    return fmt::format(R"(<div class="{}{}"><dt>{}</dt><dd>{}</dd></div>)", wide ? "wide" : "",
                       inTitle ? "hide-narrow" : "", term, html);
  };
  std::string html = R"(<dl class="summary">)";
  html += item("Deployment", escape(run.Deployment), false, true);
  html += item("Run", "<code>" + escape(run.Id) + "</code>", false, true);
  html += item("Command", "<code>" + escape(run.CommandLine()) + "</code>", true);
  html += item("Who", escape(run.User) + " (gorv " + escape(run.Version) + ")");
  html += item("When", escape(formatTimeForPeople(run.Started)));
  html += item("Result", badge(run.Result));
  html += item("Duration", escape(seconds(run.Took)));
  // The first number counts step records, including those without an end, so the three outcomes
  // may add up to less.
  html += item("Steps",
               fmt::format("{} run: {} succeeded, {} failed, {} interrupted", run.Steps.size(),
                           run.Count("success"), run.Count("failure"), run.Count(kInterrupted)));
  html += item("Servers", std::to_string(servers));
  return html + "</dl>";
}

// Lists the steps of all servers together in the order of the record, without grouping by server.
std::string stepTable(const RunRecord& run) {
  std::string html =
      R"(<section id="steps"><h2>Steps</h2><div class="tablewrap"><table><thead><tr><th>Server</th><th>Step</th><th>Name</th><th>Outcome</th><th class="hide-narrow">Started</th><th>Duration</th></tr></thead><tbody>)";
  for (const auto& step : run.Steps) {
    html += fmt::format(
        R"(<tr><td>{}</td><td><code>{}</code></td><td>{}</td><td>{}</td><td class="hide-narrow">{}</td><td class="num">{}</td></tr>)",
        escape(placeName(step.Place)), escape(step.Id), escape(step.Name), word(outcomeOf(step)),
        escape(formatTimeForPeople(step.Started)), seconds(step.Took));
  }
  if (run.Steps.empty()) {
    // The colspan matches the six header columns and has to change with them.
    html += R"(<tr><td colspan="6">No step ran.</td></tr>)";
  }
  return html + "</tbody></table></div></section>";
}

// Collects servers that never got to a step first, then the steps that ended in anything but
// success, so stopped and unfinished steps are listed here too.
std::string failures(const RunRecord& run) {
  std::string items;
  for (const auto& [place, reason] : run.ServerFailures) {
    items +=
        fmt::format(R"(<li><b>{}</b>: {} before its first step<span class="reason">{}</span></li>)",
                    escape(placeName(place)), word("failure"), escape(reason));
  }
  for (const auto& step : run.Steps) {
    std::string outcome = outcomeOf(step);
    if (outcome == "success") {
      continue;
    }
    // A recorded reason is kept; an interrupted step without one reads "Stopped by the user."
    std::string reason = step.Reason;
    if (reason.empty()) {
      reason = outcome == kInterrupted ? "Stopped by the user." : "The step did not end.";
    }
    items +=
        fmt::format(R"(<li><b>{}</b>: <code>{}</code> {} {}<span class="reason">{}</span></li>)",
                    escape(placeName(step.Place)), escape(step.Id), escape(step.Name),
                    word(outcome), escape(reason));
  }
  if (items.empty()) {
    return R"(<section id="failures"><h2>Failures</h2><p>None.</p></section>)";
  }
  return R"(<section id="failures"><h2>Failures</h2><ul class="failures">)" + items +
         "</ul></section>";
}

// Wider than the "pending" badge: LeftToDo also names steps that failed or were stopped, so a lane
// marked "failure" can appear here.
std::string pending(const RunRecord& run, const std::vector<PlannedServer>& servers) {
  std::string items;
  for (const auto& lane : servers) {
    auto left = run.LeftToDo(lane);
    if (left.empty()) {
      continue;
    }
    std::vector<std::string> codes;
    for (const auto& id : left) {
      // Ids are escaped one by one before the join, because the joined text already holds markup.
      codes.push_back("<code>" + escape(id) + "</code>");
    }
    items += fmt::format("<li><b>{}</b>: {}</li>", escape(placeName(lane.Place)),
                         fmt::join(codes, ", "));
  }
  if (items.empty()) {
    return R"(<section id="pending"><h2>Pending</h2><p>Nothing is left to do from this run.</p></section>)";
  }
  return R"(<section id="pending"><h2>Pending</h2><p>These steps did not succeed in this run:</p><ul>)" +
         items + "</ul><p>Resume with:</p><pre><code>" + escape(run.ResumeCommand()) +
         "</code></pre></section>";
}

}  // namespace

// Assembles the page in reading order: the failures and the remaining work come before the long
// step table.
std::string renderRunReport(const RunRecord& run) {
  std::vector<PlannedServer> servers = lanes(run);
  std::string title = fmt::format("{} of {}: {}", run.Command, run.Deployment, run.Id);
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  // The style sheet is appended rather than passed through fmt::format, where its braces would be
  // taken as replacement fields if it were part of the format string.
  html += "<title>gorv admin " + escape(title) + "</title><style>" + std::string(kStyle) +
          "</style></head><body>\n<header>";
  html +=
      fmt::format("<h1>{} of <b>{}</b></h1>",
                  run.Command == "verify" ? "Verification" : "Deployment", escape(run.Deployment));
  html += fmt::format(R"(<p class="sub">Run <code>{}</code> {}</p>)", escape(run.Id),
                      badge(run.Result));
  html += summary(run, servers.size()) + "</header>\n";
  html += timeline(run, servers) + "\n";
  html += failures(run) + "\n";
  html += pending(run, servers) + "\n";
  html += stepTable(run) + "\n";
  html += "<footer>Made by gorv from its run history (admin_history.jsonl).</footer>\n";
  return html + "</body></html>\n";
}

// The name depends on the run id alone, so a report made again for the same run gets the same
// path. For "/etc/gorv/admin.yml" and run "r1" it is "/etc/gorv/admin_report-r1.html".
std::string reportFilePath(const std::string& configFilePath, const std::string& runId) {
  return util::joinPath(util::dirName(configFilePath), "admin_report-" + runId + ".html");
}

}  // namespace gorv::admin::history
