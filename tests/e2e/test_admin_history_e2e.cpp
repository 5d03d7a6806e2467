// The history of admin runs, the status of a deployment and the report of a
// run: two servers deployed at once with one failing step, the rest resumed
// with --pending, then a verification; the history, `admin status` and its
// JSON agree; the report renders in headless Chromium with its timeline.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/deploy_checks.hpp"
#include "support/gorv.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/test_host.hpp"

namespace gorv::test {
// Named, not anonymous: the unity build compiles this file together with
// other deployment tests whose fixtures have the same names.
namespace admin_history_e2e {

using nlohmann::json;

// Secrets of the configuration that the failing step prints.
const std::string kMavePassword = "Mv'7q\\Zx&9y/Kz$8w\"Ju 6k#Pm";
// Mixes slashes, backslashes, quotes, a dollar sign and spaces, so a masking that copes with plain
// words alone would leave a piece of it in the texts searched at the end of the test.
const std::string kElasticPassword = "Es/p&w\\d|'x\"$HOME #1";

// One entry for a component's server list: the address that the program uses as the host's name,
// and SSH settings that log in with the host's own key.
json serverOn(const TestHost& host) {
  return {{"hostname", host.address()}, {"ssh_config", sshKeyConfig(host)}};
}

// A home of its own with one deployment, prod, whose Elasticsearch component holds the servers
// that the test passes in. No history exists until a run writes one.
struct Admin {
  Admin(const json& esServers, const std::vector<const TestHost*>& hosts) {
    // Every host adds its own line, so strict host key checking can recognise each of them. With
    // no hosts the file is written empty.
    std::string knownHosts;
    for (const auto* host : hosts) {
      knownHosts += host->knownHostsLine() + "\n";
    }
    writeText(env.path(".ssh/known_hosts"), knownHosts);
    // The JSON library turns a braced list into an object when each element is a pair that starts
    // with a string. The component list needs json::array to be certain to stay a list.
    json deployment = {
        {"name", "prod"},
        {"components", json::array({{{"type", "maved"},
                                     {"attributes",
                                      {{"maveport", "ssl:mave:1666"},
                                       {"username", "super"},
                                       {"password", kMavePassword}}}},
                                    {{"type", "elasticsearch"}, {"servers", esServers}}})}};
    writeText(configPath(), json{{"deployments", json::array({deployment})}}.dump(2));
  }
  std::string configPath() const { return env.path(".gorv/cli/admin_config.json"); }
  std::string logPath() const { return env.path(".gorv/cli/admin_config.log"); }
  std::string historyPath() const { return env.path(".gorv/cli/admin_history.jsonl"); }
  // Puts the command and -d prod in front of the extra flags, so run("status", {"--json"}) starts
  // admin status -d prod --json. Tests that need another deployment, or none, call env.run
  // directly.
  ProcessResult run(const std::string& command, std::vector<std::string> extra) const {
    std::vector<std::string> args{"admin", command, "-d", "prod"};
    args.insert(args.end(), extra.begin(), extra.end());
    return env.run(args);
  }

  // Public because one test hands its variables to a pseudo-terminal session and another runs
  // commands without the deployment flag that run() adds.
  GorvEnv env;
};

// Every line of the history, each of which must be a JSON object.
std::vector<json> historyLines(const std::string& path) {
  std::vector<json> lines;
  std::string text = readText(path);
  // A text without a final newline means that the last write stopped halfway, which is what the
  // SIGKILL test looks for. This is EXPECT and not ASSERT because ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "a line was cut: " << text;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // When no newline is left, end is npos and the length becomes larger than the rest, so substr
    // takes all that remains.
    std::string line = text.substr(start, end - start);
    // With exceptions off, a broken line gives a discarded value, which is no object, so the next
    // check fails with the line's text instead of the parser throwing.
    json parsed = json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << "not a JSON object: " << line;
    lines.push_back(parsed);
    // For the text "a\nb\n" start goes from 0 to 2 to 4 and the loop ends at the size, so the
    // final newline adds no empty line.
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Keeps the order of the file, which callers rely on when they take an event by its index. A line
// without a run or event key reads as an empty string there and so does not match. Before
// indexing, the caller must know that the run wrote such an event.
std::vector<json> eventsOf(const std::vector<json>& lines, const std::string& run,
                           const std::string& event) {
  std::vector<json> found;
  for (const auto& line : lines) {
    if (line.value("run", "") == run && line.value("event", "") == event) {
      found.push_back(line);
    }
  }
  return found;
}

// "host step outcome" of every step end of a run, in order.
std::vector<std::string> stepEnds(const std::vector<json>& lines, const std::string& run) {
  std::vector<std::string> ends;
  // The three keys must be present and hold strings; get throws on any other type.
  for (const auto& line : eventsOf(lines, run, "step_ended")) {
    ends.push_back(line["host"].get<std::string>() + " " + line["step"].get<std::string>() + " " +
                   line["outcome"].get<std::string>());
  }
  return ends;
}

// Takes the first of two usual install paths that exists. An empty result means there is no
// browser, and runChromium must not be called then.
std::string chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(path)) {
      return path;
    }
  }
  return "";
}

ProcessResult runChromium(const TempDir& dir, const std::vector<std::string>& extra,
                          const std::string& page) {
  // Chromium does not start as root with its sandbox on, and the history test expects root as the
  // user. Hidden scrollbars and a scale factor of 1 make one screenshot pixel equal one page
  // pixel, which the size and colour checks need.
  std::vector<std::string> args{"--headless",
                                "--no-sandbox",
                                "--disable-gpu",
                                "--no-first-run",
                                "--hide-scrollbars",
                                "--force-device-scale-factor=1",
                                "--user-data-dir=" + dir.sub("chromium-profile")};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("file://" + page);
  ProcessOptions options;
  options.timeoutSeconds = 90;
  return runProcess(chromium(), args, options);
}

// Three bytes for each pixel, row after row without gaps. The default 0 by 0 image also stands for
// a file that could not be read.
struct Image {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> rgb;
};

// Uses libpng's simplified reading in its required order: begin reads the header, the caller picks
// a format, finish decodes. A failure is reported to the test and gives an empty image, so the
// caller's size checks fail too.
Image readPng(const std::string& path) {
  png_image image{};
  // libpng refuses the structure unless the version is set before the first call; the other
  // members must start at zero.
  image.version = PNG_IMAGE_VERSION;
  Image out;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    ADD_FAILURE() << "not a PNG: " << path;
    return out;
  }
  // The buffer size below is worked out from the format, so it has to be set first. RGB gives the
  // three bytes per pixel that pixelsOf steps over.
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  // The row stride of 0 asks for tightly packed rows.
  if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
    ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
    png_image_free(&image);
    return {};
  }
  out.width = image.width;
  out.height = image.height;
  return out;
}

// Pixels of the colour (give or take a little).
size_t pixelsOf(const Image& image, int r, int g, int b) {
  size_t count = 0;
  // Written with i + 2 on the left because size() - 2 would wrap round to a huge number for an
  // empty image.
  for (size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    // Each channel may be off by 6 to allow for blended edges: a wanted red of 45 accepts 39 to
    // 51.
    if (std::abs(image.rgb[i] - r) <= 6 && std::abs(image.rgb[i + 1] - g) <= 6 &&
        std::abs(image.rgb[i + 2] - b) <= 6) {
      ++count;
    }
  }
  return count;
}

// The bars' colours of the report: success and failure.
constexpr int kSuccessBar[3] = {0x2d, 0xa4, 0x4e};
// Its red is 229 against 45 for success, far more than the tolerance, so no pixel is counted for
// both bars.
constexpr int kFailureBar[3] = {0xe5, 0x53, 0x4b};

// The three runs build on one another: a deployment that fails on the second host, a resumed one
// that finishes it, and a verification of the first host. Everything after them reads what they
// left behind, so their order is fixed.
TEST(AdminHistory, RunsAreRecordedShownByStatusAndReportedAsOnePage) {
  SKIP_UNLESS_TEST_HOST();
  TestHost first;
  TestHost second;
  json servers = json::array({serverOn(first), serverOn(second)});
  // The Elasticsearch credentials a step stored on the second server.
  servers[1]["deployment_attributes"] = {{"user", "elastic"}, {"password", kElasticPassword}};
  Admin admin(servers, {&first, &second});
  // B30ea6 fails on the second host, and its last words are secrets.
  second.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\ncat <<'EOF'\n" +
                                         kElasticPassword + " " + kMavePassword +
                                         "\nEOF\nexit 3\n");
  const std::vector<std::string> secrets{kMavePassword, kElasticPassword};

  // The bound file holds shell commands, which run when B30ea6 reads it as a script: it prints
  // both passwords and exits with 3. The second host then never starts Ae7ac3, while the first
  // host completes both steps.
  auto failed = admin.run("deploy", {"--run", "--all", "-j", "2", "-t", "B30ea6,Ae7ac3"});
  EXPECT_EQ(failed.status, 1) << failed.out;
  // The cause of the failure has to go before the resume, which would otherwise stop at the same
  // step.
  second.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n");
  auto resumed =
      admin.run("deploy", {"--run", "--all", "-j", "2", "--pending", "-t", "B30ea6,Ae7ac3"});
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  // The Mave Server check downloads nothing here: its wget fails at once.
  const std::string wget = first.folder() + "/bin/wget";
  // Removed first so that the script becomes a new file even if the name was a link to something
  // else.
  std::filesystem::remove(wget);
  writeText(wget, "#!/bin/bash\nexit 4\n");
  std::filesystem::permissions(wget, std::filesystem::perms(0755));
  auto verified = admin.run("verify", {"--run", "-c", "elasticsearch", "-s", first.address()});
  // The test does not fix how the verification ends. It takes the exit status as the truth and
  // requires the history and the status to tell the same.
  const std::string verifyResult = verified.status == 0 ? "success" : "failure";

  // --- The history: three runs, their steps, durations and the reason. ---
  struct stat info {};
  ASSERT_EQ(::stat(admin.historyPath().c_str(), &info), 0);
  // The mask drops the file type bits. Only the owner may read or write the history, which names
  // hosts, users and failures.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::vector<json> lines = historyLines(admin.historyPath());
  std::vector<std::string> runs;
  // Identifiers are gathered in the order in which runs started: 0 is the failed deployment, 1 the
  // resumed one and 2 the verification.
  for (const auto& line : lines) {
    if (line["event"] == "run_started") {
      runs.push_back(line["run"]);
    }
  }
  ASSERT_EQ(runs.size(), 3u) << readText(admin.historyPath());
  json start = eventsOf(lines, runs[0], "run_started")[0];
  EXPECT_EQ(start["command"], "deploy");
  // The flags are recorded in an order other than typed: the call had -d prod first and -j before
  // -t, the record starts with --run and ends with -j 2.
  EXPECT_EQ(start["flags"],
            json({"--run", "-d", "prod", "--all", "-t", "B30ea6,Ae7ac3", "-j", "2"}));
  EXPECT_EQ(start["deployment"], "prod");
  EXPECT_EQ(start["user"], "root");
  EXPECT_EQ(start["servers"].size(), 2u);
  EXPECT_EQ(start["servers"][1]["host"], second.address());
  EXPECT_EQ(start["servers"][1]["steps"], json({"B30ea6", "Ae7ac3"}));
  EXPECT_EQ(eventsOf(lines, runs[2], "run_started")[0]["command"], "verify");

  const std::string a = first.address();
  const std::string b = second.address();
  // The order counts here as well: although both hosts run at once, the history must list the
  // first host's two steps ahead of the second host's failure.
  EXPECT_EQ(stepEnds(lines, runs[0]),
            (std::vector<std::string>{a + " B30ea6 success", a + " Ae7ac3 success",
                                      b + " B30ea6 failure"}));
  EXPECT_EQ(stepEnds(lines, runs[1]),
            (std::vector<std::string>{b + " B30ea6 success", b + " Ae7ac3 success"}));
  EXPECT_EQ(stepEnds(lines, runs[2]).size(), 5u);
  // Three starts for three ends, which shows that Ae7ac3 was not even begun on the host that
  // failed.
  EXPECT_EQ(eventsOf(lines, runs[0], "step_started").size(), 3u);
  for (const auto& run : runs) {
    for (const auto& end : eventsOf(lines, run, "step_ended")) {
      EXPECT_TRUE(end["duration_ms"].is_number_integer()) << end;
      EXPECT_GE(end["duration_ms"].get<long long>(), 0) << end;
    }
  }
  // Index 2 is the second host's failed B30ea6, as the list of step ends above established.
  json failure = eventsOf(lines, runs[0], "step_ended")[2];
  const std::string reason = failure.value("reason", "");
  EXPECT_NE(reason.find("Process exited with status 3"), std::string::npos) << reason;
  // The mask must be visible, which proves that the printed secrets were part of the reason and
  // were replaced, not that the output was simply left out.
  EXPECT_NE(reason.find("***"), std::string::npos) << reason;
  // As the screen showed it.
  EXPECT_NE(failed.out.find("  " + reason), std::string::npos) << failed.out << "\n" << reason;
  EXPECT_EQ(eventsOf(lines, runs[0], "run_ended")[0]["result"], "failure");
  EXPECT_EQ(eventsOf(lines, runs[0], "run_ended")[0]["steps_failed"], 1);
  EXPECT_EQ(eventsOf(lines, runs[1], "run_ended")[0]["result"], "success");
  EXPECT_EQ(eventsOf(lines, runs[2], "run_ended")[0]["result"], verifyResult);

  // --- admin status and its JSON agree with the history. ---
  auto shown = admin.run("status", {});
  ASSERT_EQ(shown.status, 0) << shown.out;
  auto asJson = admin.run("status", {"--json"});
  ASSERT_EQ(asJson.status, 0) << asJson.out;
  json status = json::parse(asJson.out);
  EXPECT_EQ(status["deployment"], "prod");
  EXPECT_EQ(status["last_run"]["id"], runs[2]);
  EXPECT_EQ(status["last_run"]["result"], verifyResult);
  ASSERT_EQ(status["servers"].size(), 2u);
  // The last end of each step on each server, from the history.
  std::map<std::string, json> lastEnd;
  // A later line overwrites an earlier one with the same key, so B30ea6 on the second host ends up
  // with the resumed run's success and not the first failure. The verification is left out because
  // the status lists its checks separately.
  for (const auto& line : lines) {
    if (line["event"] == "step_ended" && line["run"] != runs[2]) {
      lastEnd[line["host"].get<std::string>() + " " + line["step"].get<std::string>()] = line;
    }
  }
  for (const auto& server : status["servers"]) {
    const std::string host = server["host"];
    EXPECT_EQ(server["component"], "Elasticsearch");
    // Ten steps are listed although the runs asked for two, so eight per server have no result
    // yet.
    ASSERT_EQ(server["steps"].size(), 10u);
    for (const auto& step : server["steps"]) {
      auto it = lastEnd.find(host + " " + step["id"].get<std::string>());
      // A step without an end in the history must be pending and name no run.
      if (it == lastEnd.end()) {
        EXPECT_EQ(step["status"], "pending") << step;
        EXPECT_TRUE(step["run"].is_null()) << step;
        continue;
      }
      // Outcome, run and duration have to come from the same history line; a mix of two runs would
      // fail one of the three.
      EXPECT_EQ(step["status"], it->second["outcome"]) << step;
      EXPECT_EQ(step["run"], it->second["run"]) << step;
      EXPECT_EQ(step["duration_ms"], it->second["duration_ms"]) << step;
      // The text shows the same run on the step's line.
      std::string id = step["id"];
      EXPECT_NE(shown.out.find(id + "  \x1b[0;38;5;34msuccess\x1b[0m  "), std::string::npos);
    }
    EXPECT_EQ(server["pending"].size(), 8u) << server;
  }
  // The step that failed at first must now point to the run that repaired it.
  EXPECT_EQ(status["servers"][1]["steps"][0]["run"], runs[1]);
  // Two servers with 10 - 2 = 8 open steps each.
  EXPECT_EQ(status["pending_steps"], 16);
  // This command has no -t, since it is meant for everything still pending. The one in the report
  // further down repeats the flags of the run it describes.
  EXPECT_EQ(status["resume_command"], "gorv admin deploy --run -d prod --all --pending");
  EXPECT_EQ(status["verification"].size(), 5u);
  for (const auto& check : status["verification"]) {
    EXPECT_EQ(check["run"], runs[2]) << check;
  }
  EXPECT_NE(shown.out.find("Last run " + runs[2] + ": "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Pending: 16 steps on 2 servers. Resume with " +
                           hb("gorv admin deploy --run -d prod --all --pending")),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find(runs[1] + "  Detect operating system distribution and version"),
            std::string::npos)
      << shown.out;

  // --- The report of the first run. ---
  TempDir pages;
  const std::string page = pages.sub("first.html");
  auto reported = admin.run("report", {"--run", runs[0], "-o", page});
  ASSERT_EQ(reported.status, 0) << reported.out;
  EXPECT_EQ(reported.out, successLine("Report of run " + runs[0] + " written to " + hb(page)));
  const std::string html = readText(page);
  // The page must stand on its own: no address to load anything from and no script, so it can be
  // opened offline or passed on.
  EXPECT_EQ(html.find("http:"), std::string::npos);
  EXPECT_EQ(html.find("https:"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  // The first run's recorded flags in their recorded order, with --pending added at the end.
  const std::string resume =
      "gorv admin deploy --run -d prod --all -t B30ea6,Ae7ac3 -j 2 --pending";
  EXPECT_NE(html.find(resume), std::string::npos);

  // Without -o: beside the log, named after the run (the last one).
  auto beside = admin.run("report", {"--last"});
  ASSERT_EQ(beside.status, 0) << beside.out;
  // The newest run is the verification, so its identifier is expected in the file name.
  const std::string besidePath = admin.env.path(".gorv/cli/admin_report-" + runs[2] + ".html");
  EXPECT_EQ(beside.out, successLine("Report of run " + runs[2] + " written to " + hb(besidePath)));
  EXPECT_TRUE(std::filesystem::exists(besidePath));

  // Placed ahead of the browser part so that the search for secrets also happens where Chromium is
  // absent.
  for (const auto& [what, text] : std::vector<std::pair<std::string, std::string>>{
           {"the history", readText(admin.historyPath())},
           {"the status", shown.out + asJson.out},
           {"the report", html},
           {"the last report", readText(besidePath)}}) {
    expectNoSecrets(text, secrets, what);
  }

  // A skip leaves the test at once, but failures already noted above still count.
  if (chromium().empty()) {
    GTEST_SKIP() << "chromium is not installed: the report was not rendered";
  }
  auto dom = runChromium(pages, {"--dump-dom"}, page);
  ASSERT_EQ(dom.status, 0) << dom.err;
  // The explicit std::string values are needed because a braced list in a range loop must have one
  // element type.
  for (const std::string& wanted :
       {a, b, std::string("B30ea6"), std::string("Ae7ac3"), reason, resume,
        std::string("Detect operating system distribution and version"),
        std::string("Install system dependencies")}) {
    std::string escaped = wanted;
    // The DOM serialiser escapes these in text.
    for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{{"&", "&amp;"}}) {
      // The search goes on behind the inserted text. From "a & b" comes "a &amp; b" and the next
      // search starts at 7; starting at 3 or later inside the old length is not enough to rely on,
      // and starting at 2 would find the same sign forever.
      for (size_t at = escaped.find(from); at != std::string::npos;
           at = escaped.find(from, at + to.size())) {
        escaped.replace(at, from.size(), to);
      }
    }
    EXPECT_NE(dom.out.find(escaped), std::string::npos) << wanted << "\n" << dom.out;
  }
  // One wide window and one as narrow as a phone, so the timeline has to stay visible in both
  // layouts.
  for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1280, 800}, {390, 844}}) {
    std::string shot = pages.sub("shot-" + std::to_string(width) + ".png");
    auto taken = runChromium(pages,
                             {"--screenshot=" + shot, "--window-size=" + std::to_string(width) +
                                                          "," + std::to_string(height)},
                             page);
    ASSERT_EQ(taken.status, 0) << taken.err;
    Image image = readPng(shot);
    EXPECT_EQ(image.width, static_cast<unsigned>(width));
    EXPECT_EQ(image.height, static_cast<unsigned>(height));
    // Two successful bars and one failed one, each some pixels wide and 16 high.
    EXPECT_GE(pixelsOf(image, kSuccessBar[0], kSuccessBar[1], kSuccessBar[2]), 2u * 3 * 14) << shot;
    // One bar at least 3 pixels wide over 14 of its 16 rows gives 42 pixels; the two spare rows
    // allow for blended edges.
    EXPECT_GE(pixelsOf(image, kFailureBar[0], kFailureBar[1], kFailureBar[2]), 3u * 14) << shot;
  }
}

// A run killed with SIGKILL leaves a history of whole JSON lines holding
// every step it finished; status and report show the run as unfinished.
TEST(AdminHistory, AKilledRunLeavesEveryFinishedStep) {
  SKIP_UNLESS_TEST_HOST();
  TestHost quick;
  TestHost slow;
  // The sleep keeps the first step of this host running for 20 seconds, long enough for the kill
  // to land in the middle of it.
  slow.bindFile("/etc/os-release", "NAME=Ubuntu\nVERSION_ID=24.04\n/usr/bin/sleep 20\n");
  // The quick host comes first in the list because its steps must be complete before the kill.
  Admin admin(json::array({serverOn(quick), serverOn(slow)}), {&quick, &slow});
  PtySession pty(gorvBinary(),
                 {"admin", "deploy", "--run", "-d", "prod", "--all", "-t", "B30ea6,Ae7ac3"}, "",
                 admin.env.env());
  // The quick host is done; the slow one is in its first step.
  ASSERT_TRUE(pty.expect(" deployed.", 20000)) << pty.output();
  ASSERT_TRUE(pty.expect("Step 1/2: B30ea6", 20000)) << pty.output();
  // SIGKILL cannot be caught, so the program has no chance to write anything more: what is read
  // below was already in the file.
  ASSERT_EQ(::kill(pty.pid(), SIGKILL), 0);
  // 128 + 9, that is 137.
  EXPECT_EQ(pty.wait(), 128 + SIGKILL);

  std::vector<json> lines = historyLines(admin.historyPath());
  ASSERT_FALSE(lines.empty());
  // The home is new and has seen one run, so the first line already carries the right identifier.
  const std::string run = lines[0]["run"];
  EXPECT_EQ(stepEnds(lines, run), (std::vector<std::string>{quick.address() + " B30ea6 success",
                                                            quick.address() + " Ae7ac3 success"}));
  // Two steps that ended and one that was cut off on the slow host.
  EXPECT_EQ(eventsOf(lines, run, "step_started").size(), 3u);
  // Without this closing event, the status and the report have to work out for themselves that the
  // run is unfinished.
  EXPECT_TRUE(eventsOf(lines, run, "run_ended").empty());

  auto status = admin.run("status", {"--json"});
  ASSERT_EQ(status.status, 0) << status.out;
  json document = json::parse(status.out);
  EXPECT_EQ(document["last_run"]["result"], "unfinished");
  EXPECT_EQ(document["servers"][0]["steps"][1]["run"], run);
  TempDir pages;
  // With neither --run nor --last, the newest run is reported.
  auto reported = admin.run("report", {"-o", pages.sub("killed.html")});
  ASSERT_EQ(reported.status, 0) << reported.out;
  std::string html = readText(pages.sub("killed.html"));
  EXPECT_NE(html.find("badge unfinished"), std::string::npos);
  EXPECT_NE(html.find("gorv admin deploy --run -d prod --all -t B30ea6,Ae7ac3 --pending"),
            std::string::npos);
}

TEST(AdminHistory, APlanAndRefusedRunsWriteNoHistoryAndReportsNameWhatIsMissing) {
  // Names under .invalid never resolve, and nothing here connects, so this test needs no test host
  // and is not skipped without one.
  Admin admin(json::array({{{"hostname", "es1.invalid"}}}), {});
  auto plan = admin.run("deploy", {"--run", "--all", "--plan"});
  EXPECT_EQ(plan.status, 0) << plan.out;
  EXPECT_FALSE(std::filesystem::exists(admin.historyPath()));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The prod cases pass the deployment check and fail later. The last one names a run that does
  // not exist, yet the complaint is about the two flags, so these are compared before any run is
  // looked up.
  const std::vector<Case> cases = {
      {{"admin", "report", "-d", "prod"}, errorLine("The history holds no run of prod yet.")},
      {{"admin", "report", "-d", "test"}, errorLine("Deployment does not exist")},
      {{"admin", "report"}, errorLine("Deployment is not provided")},
      {{"admin", "status"}, errorLine("Deployment is not provided")},
      {{"admin", "report", "-d", "prod", "--run", "x", "--last"},
       errorLine("--run names a run and --last takes the last one: give one of them.")},
  };
  for (const auto& c : cases) {
    // Not Admin::run, which would add the deployment flag that some of these cases leave out on
    // purpose.
    auto r = admin.env.run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, c.out);
  }
  // A missing history is an error for a report but a normal answer for the status.
  auto status = admin.run("status", {});
  EXPECT_EQ(status.status, 0);
  EXPECT_NE(status.out.find("No run in the history yet."), std::string::npos) << status.out;
  // Checked again because asking for reports and the status must not create the file either.
  EXPECT_FALSE(std::filesystem::exists(admin.historyPath()));
}

}  // namespace admin_history_e2e
}  // namespace gorv::test
