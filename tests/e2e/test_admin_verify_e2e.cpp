// gorv admin verify against real OpenSSH test hosts: the checks run the
// host's own shell, sudo stand-in and wget; memory comes from a bound
// /proc/meminfo, disk and cores from the df and nproc stand-ins, and the Mave
// Server archive (holding the stand-in client) from a local server on the
// host's loopback address.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <optional>

#include "shell/color.hpp"
#include "support/deploy_checks.hpp"
#include "support/gorv.hpp"
#include "support/mave_archive_server.hpp"
#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/test_host.hpp"
#include "util/json.hpp"
#include "util/strings.hpp"

namespace gorv::test {
namespace {

// What the program prints for a component of type dam. Expected messages below are built from it.
const std::string kDam = "Mave Digital Asset Management (Mave DAM)";
const std::string kMavePassword = "mave-Pw-7c1e55d0";

// What the host reports about itself. The default memory is the lowest that brings no
// recommendation for a single dam server: one kilobyte less already does.
struct Facts {
  long memoryKb = 8000000;
  int cores = 2;
  // In blocks of 1 KiB, the unit of the df table that setFacts writes.
  long freeKb = 45000000;
};

// One test host with everything the five checks need, and a gorv home whose
// known_hosts knows it.
class VerifyHost {
 public:
  // The operating system is chosen here and stays for the life of the object, so a test that
  // covers several systems makes one object for each.
  explicit VerifyHost(const std::string& os = "ubuntu-24.04")
      : host_(TestHostOptions{os}), archive_(host_.address()) {
    env.extraEnv = host_.localEnv();
    // The assignment above replaces the whole map, so single variables can only be added after it.
    // Without colours the tests can compare plain text.
    env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
    redirectDownloads();
    // Every host starts with facts that pass; a test calls setFacts again only to change them.
    setFacts({});
    writeText(controls("mave.password"), kMavePassword);
    writeText(controls("mave.charset"), "utf8");
  }

  const TestHost& host() const { return host_; }
  const MaveArchiveServer& archive() const { return archive_; }

  // It is const because it changes the host and not this object. The next check sees the new
  // facts, so it can be called between two runs.
  void setFacts(const Facts& facts) const {
    host_.bindFile("/proc/meminfo", "MemTotal:       " + std::to_string(facts.memoryKb) +
                                        " kB\nMemFree:         1000 kB\n");
    host_.answer("nproc", {std::to_string(facts.cores) + "\n"});
    // A header and one row, as df prints them. The total is far larger than the available space,
    // so a check that read the wrong column would not notice the shortage in the low-disk case.
    host_.answer("df", {"Filesystem     1K-blocks      Used Available Use% Mounted on\n"
                        "/dev/test      999999999 1 " +
                        std::to_string(facts.freeKb) + "  1% /\n"});
  }

  std::string controls(const std::string& name) const {
    return host_.folder() + "/standins/controls/" + name;
  }

  // An empty port means the one the host's SSH server listens on. Passing another gives the same
  // address with different SSH settings, which the shared-host test needs.
  util::Json server(const std::string& port = "") const {
    return {{"hostname", host_.address()},
            {"ssh_config",
             {{"auth_method", "key"},
              {"port", port.empty() ? host_.portText() : port},
              {"username_source", "custom"},
              {"username", host_.user()},
              {"key_path", host_.keyPath()}}}};
  }

  util::Json maved(const std::string& maveport = "ssl:mave.example:1666",
                   const std::string& password = kMavePassword,
                   const std::string& charset = "utf8") const {
    return {{"type", "maved"},
            {"attributes",
             {{"maveport", maveport},
              {"username", "builder"},
              {"password", password},
              {"charset", charset},
              {"fingerprint", "AA:BB:CC"}}}};
  }

  // Lists are taken as vectors: a braced list of one JSON value is a copy of
  // that value for some compilers and an array for others.
  util::Json component(const std::string& type, const std::vector<util::Json>& servers) const {
    return {{"type", type}, {"servers", util::Json(servers)}};
  }

  // Writes the whole configuration anew, so results saved by an earlier run are gone. Loops that
  // run several cases on one host depend on this.
  void writeDeployment(const std::vector<util::Json>& components,
                       util::Json verificationSteps = util::Json::array()) const {
    util::Json deployment = {{"name", "prod"}, {"components", util::Json(components)}};
    // The key is left out when there are no steps, which gives a deployment that looks as if it
    // had never been verified.
    if (!verificationSteps.empty()) {
      deployment["verification_steps"] = std::move(verificationSteps);
    }
    // The folder must exist before the file can be written, as no run of the program may have
    // created it yet.
    makeDirs(cliDir());
    writeText(configPath(), util::Json{{"deployments", util::Json::array({deployment})}}.dump(2));
  }

  // Below the test host's home and not env.path(), because the constructor gives the program the
  // host's local environment.
  std::string cliDir() const { return host_.home() + "/.gorv/cli"; }
  std::string configPath() const { return cliDir() + "/admin_config.json"; }
  std::string logPath() const { return cliDir() + "/admin_config.log"; }
  // A missing log reads as empty, so failure messages can include it even when the program stopped
  // before writing one.
  std::string log() const {
    return std::filesystem::exists(logPath()) ? readText(logPath()) : std::string();
  }
  // Parsed from disk at each call, so it shows what the last run really saved.
  util::Json config() const { return util::Json::parse(readText(configPath())); }

  // Adds no deployment or --run by itself; what the flags leave out is part of several tests.
  ProcessResult verify(const std::vector<std::string>& flags) const {
    std::vector<std::string> args{"admin", "verify"};
    args.insert(args.end(), flags.begin(), flags.end());
    return env.run(args);
  }

  // Calls of the stand-ins (mave, wget, sudo, df, nproc) on the host.
  std::vector<std::string> callsOf(const std::string& tool) const {
    std::vector<std::string> found;
    for (const auto& call : host_.calls()) {
      // The space after the name keeps a tool from matching a longer name that begins in the same
      // way.
      if (util::startsWith(call, tool + " ")) {
        found.push_back(call);
      }
    }
    return found;
  }

  // SSH logins the host accepted.
  int logins() const {
    // Counts connections, not checks. Zero is the proof that a refused run never reached the host.
    int count = 0;
    for (const auto& line :
         util::split(host_.sshdLog().empty() ? "" : readText(host_.sshdLog()), '\n')) {
      count += line.find("Accepted publickey") != std::string::npos ? 1 : 0;
    }
    return count;
  }

  // Public so that tests can switch colours on and off and pass the variables to their own
  // processes.
  GorvEnv env;

 private:
  // The host's real wget fetches the archive; only the maker's address is
  // pointed at the local archive server.
  void redirectDownloads() const {
    std::string wget = host_.folder() + "/bin/wget";
    // Removed first so that the script becomes a new file and is not written through an existing
    // link.
    std::filesystem::remove(wget);
    // The script logs the call before it changes anything, so tests see the address that the
    // program asked for. Then it swaps that one argument and passes the others on unchanged; the
    // array keeps arguments with spaces whole. Because of exec, the exit status is that of the
    // real wget.
    writeText(wget,
              "#!/bin/bash\n"
              "printf '%s\\n' \"wget $*\" >>\"$STANDIN_LOG\"\n"
              "args=()\n"
              "for a in \"$@\"; do\n"
              "  [ \"$a\" = '" GORV_MAVE_SERVER_ARCHIVE_URL "' ] && a='" +
                  archive_.url() +
                  "'\n"
                  "  args+=(\"$a\")\n"
                  "done\n"
                  "exec /usr/bin/wget \"${args[@]}\"\n");
    std::filesystem::permissions(wget, std::filesystem::perms(0755));
  }

  // Must stay ahead of archive_, which needs the host's address when it is built. Members are
  // destroyed in reverse, so the archive server also stops before its host goes away.
  TestHost host_;
  MaveArchiveServer archive_;
};

// The expected output of a headless run, two lines for each step. It holds no reason below a
// failed step, so it can be compared with a whole output only if all steps passed.
std::string stepLines(const std::vector<std::pair<std::string, bool>>& steps) {
  static const std::map<std::string, std::string> descriptions = {
      {"Cf21a1", "Check SSL connection"},
      {"Fa573f", "Check if 'sudo' command is available without a password"},
      {"De32b0", "Check if operating system and version are supported"},
      {"51ee22", "Check server resources"},
      {"D659fa", "Check Mave Server configuration and connection"}};
  std::string out;
  size_t n = 0;
  for (const auto& [id, ok] : steps) {
    const std::string& description = descriptions.at(id);
    // The number is raised before use, so the first of five steps prints as 1/5.
    out += "    Verification step " + std::to_string(++n) + "/" + std::to_string(steps.size()) +
           ": " + id + " (" + description + ")\n";
    out += std::string("      ") + (ok ? "✓" : "✘") + " Verification step " + id + " (" +
           description + ")" + (ok ? " was successful\n" : " failed\n");
  }
  return out;
}

// The five checks in the order in which they run, which is also the order of the saved results.
// The step named in failing gets false; the default matches no identifier, so all pass.
std::vector<std::pair<std::string, bool>> allSteps(const std::string& failing = "") {
  std::vector<std::pair<std::string, bool>> steps;
  for (const char* id : {"Cf21a1", "Fa573f", "De32b0", "51ee22", "D659fa"}) {
    steps.emplace_back(id, id != failing);
  }
  return steps;
}

const std::string kAllPassed = "✓ Deployment verification complete. No failures occurred.\n";
// Headless wording: an interactive run that fails goes on with the path of the log instead.
const std::string kFailed = "✘ Deployment verification complete. Failures occurred.\n";

// The forms in which a program may print a password: JSON-escaped,
// percent-encoded and in base64.
std::vector<std::string> encodedForms(const std::string& text) {
  // The dump includes the surrounding quotes, which the return statement cuts off, since the
  // password may be printed inside a longer string.
  std::string json = util::Json(text).dump();
  std::string percent;
  // The characters that a URL may hold unescaped stay; every other byte becomes a percent sign and
  // two upper-case digits, a space for example %20. The loop variable is unsigned because isalnum
  // is undefined for negative values.
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      percent += static_cast<char>(c);
    } else {
      percent += fmt::format("%{:02X}", c);
    }
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  // Three bytes are packed into 24 bits and read out as four groups of six. The last round may
  // have one or two bytes, and the missing ones stay zero.
  for (size_t i = 0; i < text.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    size_t n = std::min<size_t>(3, text.size() - i);
    if (n > 1) {
      v |= static_cast<unsigned char>(text[i + 1]) << 8;
    }
    if (n > 2) {
      v |= static_cast<unsigned char>(text[i + 2]);
    }
    for (size_t k = 0; k < 4; ++k) {
      // With n bytes there are n + 1 letters and the rest is padding. For "Ma" the bytes 0x4D and
      // 0x61 give the groups 19, 22 and 4, so the result is TWE=.
      base64 += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  // The order is JSON, percent, base64; the password test picks the forms by index.
  return {json.substr(1, json.size() - 2), percent, base64};
}

// One "id=status" text per saved step of the first deployment, in saved order. After a full run
// index 2 is the operating system check and index 4 the server connection check.
std::vector<std::string> statuses(const util::Json& config) {
  std::vector<std::string> out;
  for (const auto& step : config["deployments"][0]["verification_steps"]) {
    out.push_back(step["id"].get<std::string>() + "=" + step["status"].get<std::string>());
  }
  return out;
}

TEST(AdminVerifyE2E, AllFiveChecksPassOnSupportedSystems) {
  SKIP_UNLESS_TEST_HOST();
  for (const char* os : {"ubuntu-24.04", "rocky-9.4"}) {
    SCOPED_TRACE(os);
    VerifyHost v(os);
    v.writeDeployment({v.maved(), v.component("dam", {v.server()})});
    auto r = v.verify({"--run", "-d", "prod", "-c", "dam"});
    EXPECT_EQ(r.status, 0) << r.err << v.log();
    // The whole output is compared, so a recommendation or any other extra line would fail the
    // test as well.
    EXPECT_EQ(r.out, stepLines(allSteps()) + kAllPassed) << v.log();
    EXPECT_EQ(statuses(v.config()),
              (std::vector<std::string>{"Cf21a1=success", "Fa573f=success", "De32b0=success",
                                        "51ee22=success", "D659fa=success"}));
    // Saved in the record form: the name before the components.
    std::string saved = readText(v.configPath());
    EXPECT_LT(saved.find("\"name\""), saved.find("\"components\""));
    // The real wget fetched the built address; the client trusted the SSL
    // address and logged in with the password (no ticket).
    EXPECT_EQ(v.archive().downloads(), 1);
    auto wget = v.callsOf("wget");
    ASSERT_EQ(wget.size(), 1U);
    EXPECT_NE(wget[0].find(GORV_MAVE_SERVER_ARCHIVE_URL), std::string::npos);
    auto mave = v.callsOf("mave");
    // The calls are trust, info, login with the password, a second login for the ticket, the
    // charset query and a logout. That places trust at index 0 and the password login at index 2.
    ASSERT_EQ(mave.size(), 6U) << util::join(mave, "\n");
    EXPECT_TRUE(util::startsWith(mave[0], "mave -p ssl:mave.example:1666 trust -i AA:BB:CC @"));
    EXPECT_TRUE(util::startsWith(mave[2], "mave -p ssl:mave.example:1666 -u builder login -p @"));
    // Exactly one sudo call with a harmless command: checking must not change the server.
    EXPECT_EQ(v.callsOf("sudo"), (std::vector<std::string>{"sudo echo ok"}));
  }
}

// On a full disk no result is saved: every check still runs and passes, but
// the run fails with the reason instead of reporting success.
TEST(AdminVerifyE2E, ResultsThatCannotBeSavedFailTheRun) {
  SKIP_UNLESS_TEST_HOST();
  VerifyHost v;
  v.writeDeployment({v.maved(), v.component("dam", {v.server()})});
  // Kept to show at the end that the real configuration was left as it was.
  std::string before = readText(v.configPath());
  // A small file system of its own over the configuration folder, filled up,
  // in a mount namespace that ends with the command.
  const std::string script =
      "set -e\n"
      "cli=\"$1\"; shift\n"
      "cp \"$cli/admin_config.json\" \"$cli/../saved.json\"\n"
      "mount -t tmpfs -o size=64k tmpfs \"$cli\"\n"
      "cp \"$cli/../saved.json\" \"$cli/admin_config.json\"\n"
      "dd if=/dev/zero of=\"$cli/filler\" bs=4k 2>/dev/null || true\n"
      "exec \"$@\"\n";
  // The script saves the configuration outside the folder first, because the mount hides what lies
  // below it. The filler grows until the disk is full, where dd fails, so || true is needed to get
  // past set -e. The final exec makes the program's exit status that of the whole command.
  ProcessOptions options;
  options.env = v.env.env();
  options.timeoutSeconds = 120;
  // The private mount namespace keeps the small file system out of sight of other processes. The
  // second sh only fills $0; the folder after it becomes $1, and what follows the shift is the
  // command to run.
  auto r = runProcess("/usr/bin/unshare",
                      {"-m", "--propagation", "private", "sh", "-c", script, "sh", v.cliDir(),
                       gorvBinary(), "admin", "verify", "--run", "-d", "prod", "-c", "dam"},
                      options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Compared as a prefix, because the text behind it names the file and the system's reason.
  std::string head = stepLines(allSteps()) + kFailed + "✘ Failed to save admin config - ";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_NE(r.out.find("No space left on device\n"), std::string::npos) << r.out;
  // A run must not claim success and then fail to save, so the good message may not appear
  // anywhere.
  EXPECT_EQ(r.out.find("No failures occurred"), std::string::npos) << r.out;
  EXPECT_EQ(readText(v.configPath()), before);
}

// The sudo check says why sudo refused, in sudo's words, as a deployment
// step's failure does.
TEST(AdminVerifyE2E, TheSudoCheckSaysWhySudoRefused) {
  SKIP_UNLESS_TEST_HOST();
  VerifyHost v;
  v.writeDeployment({v.maved(), v.component("dam", {v.server()})});
  // Empty standard output, two lines of error output and exit status 1. The expected reason below
  // quotes the second line, the last thing sudo said.
  v.host().answer("sudo", {"", "sudo: a terminal is required\nsudo: a password is required\n", 1});
  auto r = v.verify({"--run", "-d", "prod", "-c", "dam"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("      ✘ Verification step Fa573f (Check if 'sudo' command is available "
                       "without a password) failed\n        Process exited with status 1: sudo: a "
                       "password is required. See "),
            std::string::npos)
      << r.out;
}

// Ctrl-C, SIGTERM or SIGHUP during a check ends it as failed and recorded,
// stops its command on the server, says where the run stopped and which
// checks it did not run, and ends with 128 + the signal; the log says so too.
TEST(AdminVerifyE2E, AStopSignalEndsTheRunningCheckAndTheRun) {
  SKIP_UNLESS_TEST_HOST();
  VerifyHost v;
  const std::string home = v.host().folder() + "/home";
  // The operating-system check runs a long command, which writes its
  // process number down.
  v.host().bindFile("/etc/os-release",
                    "NAME=Ubuntu\nVERSION_ID=24.04\n"
                    "/usr/bin/sleep 60 & echo $! >\"$HOME/sleeper\"; wait $!\n");
  const std::string os = "De32b0 (Check if operating system and version are supported)";
  for (const StopSignal& c : kStopSignals) {
    SCOPED_TRACE(c.name);
    // A file left over from the previous signal would end the wait below before the new check had
    // begun.
    std::filesystem::remove(home + "/sleeper");
    // Also clears the results that the previous signal's run saved, so the list compared below
    // belongs to this run.
    v.writeDeployment({v.maved(), v.component("dam", {v.server()})});
    std::filesystem::remove(v.logPath());
    PtySession pty(gorvBinary(), {"admin", "verify", "--run", "-d", "prod", "-c", "dam"}, "",
                   v.env.env());
    // The file appears once the check's command runs on the server, so the signal arrives during
    // the third check and not before it.
    ASSERT_TRUE(awaitFile(home + "/sleeper")) << pty.output();
    pty.stop(c.signal);
    // For SIGINT this is 128 + 2 = 130, for SIGTERM 143 and for SIGHUP 129.
    EXPECT_EQ(pty.wait(20000), 128 + c.signal) << pty.output();
    const std::string& out = pty.output();
    // The lines end in \r\n because a terminal turns each newline into that pair.
    const std::string tail = "✘ Verification step " + os + " failed\r\n        interrupted; " +
                             "the command on the server was stopped. See " + v.logPath() +
                             ".\r\n✘ Interrupted at verification step " + os +
                             ".\r\n✘ The run was interrupted.\r\n  Not run: 51ee22, D659fa.\r\n";
    EXPECT_TRUE(util::endsWith(out, tail)) << testing::PrintToString(out);
    // The interrupted check is saved as failed. The two that never ran are absent and not marked
    // as failed.
    EXPECT_EQ(statuses(v.config()),
              (std::vector<std::string>{"Cf21a1=success", "Fa573f=success", "De32b0=failure"}));
    // The number was written by echo, so the newline behind it has to go before the process is
    // looked up.
    std::string sleeper = util::trim(readText(home + "/sleeper"));
    EXPECT_FALSE(processRuns(sleeper)) << "the check's command runs on: " << sleeper;
    EXPECT_NE(v.log().find(" x The run was interrupted.\n"), std::string::npos) << v.log();
  }
}

TEST(AdminVerifyE2E, ResourcesAtAndBelowTheLimits) {
  SKIP_UNLESS_TEST_HOST();
  VerifyHost v;
  v.writeDeployment({v.maved(), v.component("dam", {v.server()})});
  const std::string host = v.host().address();
  struct Case {
    std::string name;
    Facts facts;
    int status;
    std::string tail;
    std::string logged;
  };
  // The limits count 8 GB as 8000000 kB. One kilobyte less brings only a recommendation, and the
  // run still ends with 0. With 3999999 kB the 4 GB minimum is missed and the run fails; cores and
  // disk are short in that case too.
  const Case cases[] = {
      {"at the limits", {8000000, 2, 45000000}, 0, kAllPassed, ""},
      {"memory just below production",
       {7999999, 2, 45000000},
       0,
       kAllPassed + "\nRecommendations:\n- " + host +
           " - at least 8 GB of RAM is recommended to run the following components in a "
           "production environment: " +
           kDam + "\n",
       ""},
      {"short of everything",
       {3999999, 1, 39999999},
       1,
       kFailed,
       host + " does not have enough RAM to run the following components: " + kDam +
           ". At least 4 GB required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v.setFacts(c.facts);
    auto r = v.verify({"--run", "-d", "prod", "-c", "dam"});
    EXPECT_EQ(r.status, c.status);
    // Only the end is compared, since the lines before it differ between passed and failed checks.
    EXPECT_TRUE(util::endsWith(r.out, c.tail)) << r.out;
    if (!c.logged.empty()) {
      EXPECT_NE(r.out.find("      ✘ Verification step 51ee22 (Check server resources) failed\n"),
                std::string::npos)
          << r.out;
      // One run has to log all three shortages, which shows that the check does not stop at the
      // first one.
      EXPECT_NE(v.log().find(c.logged), std::string::npos) << v.log();
      EXPECT_NE(v.log().find("does not have enough CPU cores"), std::string::npos);
      EXPECT_NE(v.log().find("does not have enough storage"), std::string::npos);
    }
  }
}

TEST(AdminVerifyE2E, DamAndSearchOnOneHostAndTheElasticsearchDiskNote) {
  SKIP_UNLESS_TEST_HOST();
  VerifyHost v;
  const std::string host = v.host().address();
  // Enough cores and disk for two components, so that memory alone decides what is reported.
  v.setFacts({8000000, 4, 90000000});
  v.writeDeployment(
      {v.maved(), v.component("dam", {v.server()}), v.component("dozozadizi", {v.server()})});
  // Only one of the two components is asked for, yet the recommendation must name both, because
  // they share the host's memory.
  auto r = v.verify({"--run", "-d", "prod", "-c", "dozozadizi"});
  EXPECT_EQ(r.status, 0) << r.out << v.log();
  EXPECT_TRUE(util::endsWith(
      r.out, kAllPassed + "\nRecommendations:\n- Deploy each component on a separate server\n- " +
                 host +
                 " - at least 16 GB of RAM is recommended to run the following components in a "
                 "production environment: " +
                 kDam + ", Mave Search\n"))
      << r.out;

  // One kilobyte below 6 GB. The same memory would satisfy dam alone, whose minimum is 4 GB, so
  // the failure shows that the needs of components on one host are combined.
  v.setFacts({5999999, 4, 90000000});
  r = v.verify({"--run", "-d", "prod", "-c", "dam"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(v.log().find(host + " does not have enough RAM to run the following components: " +
                         kDam + ", Mave Search. At least 6 GB required."),
            std::string::npos)
      << v.log();

  // Elasticsearch alone on the host: enough disk, and the note about it. The
  // Mave Server check has no server in scope and connects nowhere.
  v.setFacts({8000000, 2, 45000000});
  v.writeDeployment({v.maved(), v.component("elasticsearch", {v.server()})});
  // The runs above called these tools, and the empty lists expected below must speak for the next
  // run alone.
  v.host().clearCalls();
  r = v.verify({"--run", "-d", "prod", "-c", "elasticsearch"});
  EXPECT_EQ(r.status, 0) << r.out << v.log();
  EXPECT_TRUE(util::endsWith(r.out, "\nRecommendations:\n- " + host +
                                        ": The required disk space for Elasticsearch "
                                        "depends on the volume of data stored in Mave "
                                        "Server\n"))
      << r.out;
  EXPECT_TRUE(v.callsOf("mave").empty());
  EXPECT_TRUE(v.callsOf("wget").empty());
}

TEST(AdminVerifyE2E, OperatingSystems) {
  SKIP_UNLESS_TEST_HOST();
  struct Case {
    std::string os;
    std::string message;
  };
  // One release that is too odd and one that is too new for the list of supported systems. The
  // text is the exact message, including its punctuation.
  const Case cases[] = {
      {"ubuntu-22.10", kDam + " does not support ubuntu 22.10"},
      {"rocky-10", kDam + " does not support rocky 10."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    VerifyHost v(c.os);
    v.writeDeployment({v.maved(), v.component("dam", {v.server()})});
    auto r = v.verify({"--run", "-d", "prod", "-c", "dam", "--verbose"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("      ✘ Verification step De32b0 (Check if operating system and "
                         "version are supported) failed\n"),
              std::string::npos)
        << r.out;
    // The reason under the failed step, also without --verbose.
    EXPECT_NE(r.out.find("failed\n        " + c.message), std::string::npos) << r.out;
    EXPECT_TRUE(util::endsWith(r.out, kFailed)) << r.out;
    // --verbose shows the reason on the terminal.
    EXPECT_NE((r.out + r.err).find(c.message + "\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(v.log().find("ERROR " + c.message + "\n"), std::string::npos) << v.log();
    // Index 2 is the operating system check.
    EXPECT_EQ(statuses(v.config())[2], "De32b0=failure");

    // In colour: the names in the program's colour, nothing replaced.
    v.env.extraEnv.erase("GORV_CLI_NO_COLORS");
    auto coloured = v.verify({"--run", "-d", "prod", "-c", "dam"});
    v.env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
    // Takes "ubuntu" from "ubuntu-22.10". The version is what follows the last space of the
    // message, with any punctuation attached to it, since the colour surrounds exactly that.
    std::string os = c.os.substr(0, c.os.find('-'));
    std::string version = c.message.substr(c.message.rfind(' ') + 1);
    EXPECT_NE(coloured.out.find("failed\n        " + hb(kDam) + " does not support " + hb(os) +
                                " " + hb(version)),
              std::string::npos)
        << coloured.out;
    // This character would show that colour codes or symbols were taken for invalid text and
    // replaced.
    EXPECT_EQ(coloured.out.find("\uFFFD"), std::string::npos) << coloured.out;
  }
}

TEST(AdminVerifyE2E, MaveServerCheck) {
  SKIP_UNLESS_TEST_HOST();
  VerifyHost v;
  struct Case {
    std::string name;
    util::Json maved;
    int status;
    std::string logged;
    // Checks the client calls of its case. An ASSERT in it leaves only this function, so the loop
    // still goes on to the next case.
    std::function<void(const std::vector<std::string>&)> calls;
  };
  // The prefix is recognised in upper case but passed on as written. With a ticket there is no
  // password login, so four calls remain. The wrong character set is found by the client query,
  // and the logout that would follow is not made.
  const Case cases[] = {
      {"upper-case SSL prefix turns trust on", v.maved("SSL:mave.example:1666"), 0, "",
       [](const std::vector<std::string>& mave) {
         ASSERT_FALSE(mave.empty());
         EXPECT_TRUE(util::startsWith(mave[0], "mave -p SSL:mave.example:1666 trust -i AA:BB:CC"));
       }},
      {"a ticket skips the login", v.maved("mave.example:1666", "0123456789abcdef0123456789abcdef"),
       0, "",
       [](const std::vector<std::string>& mave) {
         ASSERT_EQ(mave.size(), 4U);
         EXPECT_TRUE(util::startsWith(mave[0], "mave -p mave.example:1666 info"));
         EXPECT_NE(mave[1].find("login -s @"), std::string::npos);
         EXPECT_NE(mave[1].find("ticket=0123456789abcdef0123456789abcdef"), std::string::npos);
       }},
      {"a wrong charset", v.maved("mave.example:1666", kMavePassword, "iso8859-1"), 1,
       "Mave Server configuration error - Incorrect Mave Server charset",
       [](const std::vector<std::string>& mave) {
         // info, login -p, login -s, client -o; no logout after the failure.
         ASSERT_EQ(mave.size(), 4U);
         EXPECT_TRUE(util::startsWith(mave[3],
                                      "mave -C iso8859-1 -p mave.example:1666 -u builder "
                                      "client -o @"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    v.writeDeployment({c.maved, v.component("dam", {v.server()})});
    // Each case looks at call numbers from zero, so calls of the case before it must be gone.
    v.host().clearCalls();
    auto r = v.verify({"--run", "-d", "prod", "-c", "dam"});
    EXPECT_EQ(r.status, c.status) << r.out << v.log();
    // Index 4 is the last check. The four before it do not depend on the component that varies
    // here.
    EXPECT_EQ(statuses(v.config())[4], c.status == 0 ? "D659fa=success" : "D659fa=failure");
    if (!c.logged.empty()) {
      EXPECT_NE(v.log().find(c.logged), std::string::npos) << v.log();
    }
    c.calls(v.callsOf("mave"));
  }

  // Without a Mave Server component the check fails before connecting.
  v.writeDeployment({v.component("dam", {v.server()})});
  v.host().clearCalls();
  auto r = v.verify({"--run", "-d", "prod", "-c", "dam"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(v.log().find("Mave Server component is not configured"), std::string::npos);
  // No client call and no download: the missing component is noticed before any work on the
  // server.
  EXPECT_TRUE(v.callsOf("mave").empty());
  EXPECT_TRUE(v.callsOf("wget").empty());
}

// Also a password with every character that shell quoting treats apart: no
// piece of it shows, as it is or as the script quotes it.
TEST(AdminVerifyE2E, TheMaveServerPasswordNeverReachesTheLogOrTheScreen) {
  SKIP_UNLESS_TEST_HOST();
  VerifyHost v;
  for (const std::string& password : {kMavePassword, std::string("Mv'7q\\Zx&9y/Kz$8w\"Ju 6k#Pm")}) {
    SCOPED_TRACE(password);
    // Each password needs a fresh log, otherwise the search would also cover what the previous
    // round wrote.
    std::filesystem::remove(v.logPath());
    writeText(v.controls("mave.password"), password);
    // The client prints the password in other forms too.
    const auto encoded = encodedForms(password);
    // The info call now prints the password JSON-escaped, percent-encoded and in base64, one form
    // per line, as a real program's output might.
    writeText(v.controls("mave.info.out"), "json: {\"password\":\"" + encoded[0] +
                                               "\"}\nurl: https://h/?p=" + encoded[1] +
                                               "&x=1\nbasic: " + encoded[2] + "\n");
    // Status 0 lets the check go on after this output to the character set error expected below.
    writeText(v.controls("mave.info.status"), "0");
    // A failing run logs the script's command line and its output lines.
    v.writeDeployment(
        {v.maved("mave.example:1666", password, "iso8859-1"), v.component("dam", {v.server()})});
    auto r = v.verify({"--run", "-d", "prod", "-c", "dam", "--verbose"});
    EXPECT_EQ(r.status, 1);
    // These three show that the command line and the error really were logged. Without them the
    // searches for secrets would also pass on an empty log.
    EXPECT_NE(v.log().find("Failed to run "), std::string::npos) << v.log();
    EXPECT_NE(v.log().find("mavepasswd='***'"), std::string::npos) << v.log();
    EXPECT_NE(v.log().find("Incorrect Mave Server charset"), std::string::npos) << v.log();
    expectNoSecrets(r.out + r.err, {password}, "the verbose terminal output");
    expectNoSecrets(v.log(), {password}, "the log");
    // The files and records on the server are searched as well, not only what the program shows.
    expectNoSecretsOnServer(v.host(), {password});
    // The line itself has to be there with a mask, so the encoded form was replaced and the line
    // not dropped.
    EXPECT_NE(v.log().find("DEBUG basic: ***"), std::string::npos) << v.log();
    for (const auto& form : encoded) {
      EXPECT_EQ((r.out + r.err).find(form), std::string::npos) << form;
      EXPECT_EQ(v.log().find(form), std::string::npos) << form << "\n" << v.log();
    }
    for (const auto& text : {r.out, r.err, v.log()}) {
      EXPECT_EQ(text.find("0123456789ABCDEF0123456789ABCDEF"), std::string::npos);
    }
  }
}

TEST(AdminVerifyE2E, HeadlessNeedsAComponent) {
  SKIP_UNLESS_TEST_HOST();
  VerifyHost v;
  v.writeDeployment({v.maved(), v.component("dam", {v.server()})});
  // There is no -c here. Headless mode cannot ask for the component, so it has to refuse.
  auto r = v.verify({"--run", "-d", "prod"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "✘ Component is not provided\n");
  // The refusal comes before any connection.
  EXPECT_EQ(v.logins(), 0);
}

// ---- interactive ----

TEST(AdminVerifyE2E, InteractiveWithoutDeploymentsOrWithoutATerminal) {
  // Nothing here gets as far as a server, so a plain home is enough and the test runs without a
  // test host.
  GorvEnv env;
  env.extraEnv["GORV_CLI_NO_COLORS"] = "1";
  makeDirs(env.path(".gorv/cli"));
  writeText(env.path(".gorv/cli/admin_config.json"), "{\"deployments\": []}");
  // The extra word is accepted and has no effect. An empty list of deployments is an answer and
  // not an error, hence status 0.
  auto r = env.run({"admin", "verify", "positional"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "  You don't have any deployments yet.\nRun gorv admin setup to create one.\n");
  writeText(env.path(".gorv/cli/admin_config.json"), "{\"deployments\": [{\"name\": \"p\"}]}");
  // With a deployment to choose from, the program has to ask, and without a terminal that fails.
  r = env.run({"admin", "verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "✘ Failed while reading user input.\n");
}

// An interactive run in a pseudo-terminal, driven by waiting for text and sending keys. Keys
// should be sent only after the expected screen has appeared.
class VerifyMenu {
 public:
  explicit VerifyMenu(const VerifyHost& v) : v_(v) {
    auto env = v.env.env();
    // The host's environment switches colours off, but the menu tests compare coloured text, so
    // the variable is taken out of this copy.
    env.erase("GORV_CLI_NO_COLORS");
    env["TERM"] = "xterm-256color";
    session_.emplace(gorvBinary(), std::vector<std::string>{"admin", "verify"}, v.host().home(),
                     env);
  }
  // A missing text ends only this function: the failure is recorded and the test itself goes on
  // with its next line.
  void expect(const std::string& text) {
    ASSERT_TRUE(session_->expect(text, 60000))
        << "missing: " << testing::PrintToString(text) << "\nscreen:\n"
        << session_->output() << "\nlog:\n"
        << v_.log();
  }
  void send(const std::string& keys) { session_->send(keys); }
  int wait() { return session_->wait(120000); }
  const std::string& output() const { return session_->output(); }

 private:
  // A reference, so the host must be declared before the menu and outlive it.
  const VerifyHost& v_;
  // Optional because the session starts its process when it is built, and the environment has to
  // be prepared first.
  std::optional<PtySession> session_;
};

TEST(AdminVerifyE2E, MenuAfterAFailedOperatingSystemCheckAndTwoChosenSteps) {
  SKIP_UNLESS_TEST_HOST();
  VerifyHost v("ubuntu-22.10");
  v.writeDeployment({v.maved(), v.component("dam", {v.server()})});
  // This headless run saves the results that the menu is to show, with the operating system check
  // failed on this unsupported release.
  ASSERT_EQ(v.verify({"--run", "-d", "prod", "-c", "dam"}).status, 1);

  VerifyMenu menu(v);
  menu.expect("Deployment");
  menu.send(PtySession::Enter);
  menu.expect("The selected verification steps will be run on the server.");
  // A ticked box. The menu opens with the failed step ticked and the successful ones not, so that
  // Enter alone repeats what is still needed.
  const std::string ticked = "[" + color::GB("✓") + "]  ";
  menu.expect("[ ]  (Cf21a1) " + color::G("success") + " Check SSL connection");
  menu.expect("[ ]  (Fa573f) " + color::G("success"));
  menu.expect(ticked + "(De32b0) " + color::R("failure") +
              " Check if operating system and version are supported");
  menu.expect("[ ]  (51ee22) " + color::G("success"));
  menu.expect("[ ]  (D659fa) " + color::G("success"));
  // Untick everything, then tick the sudo check and the SSH check (in that order).
  menu.send("\x1b[D");
  // Moves to the second row and ticks it, then goes back up to tick the first.
  menu.send(PtySession::Down);
  menu.send(" ");
  menu.send(PtySession::Up);
  menu.send(" ");
  menu.send(PtySession::Enter);
  menu.expect("Verifying " + color::HB("prod") + " deployment...");
  // The steps run in list order and not in the order in which they were ticked.
  menu.expect("    Verification step 1/2: Cf21a1 (Check SSL connection)");
  menu.expect("    Verification step 2/2: Fa573f (");
  menu.expect("Deployment verification complete. No failures occurred.");
  EXPECT_EQ(menu.wait(), 0);
  // The menu writes the identifier as "(De32b0) " and a running step as "De32b0 (", so this text
  // would appear only if the unticked check had run.
  EXPECT_EQ(menu.output().find("De32b0 ("), std::string::npos);
}

TEST(AdminVerifyE2E, ASharedHostIsCheckedOncePerEqualSshSettings) {
  SKIP_UNLESS_TEST_HOST();
  struct Case {
    std::string name;
    std::string searchPort;  // empty: the host's own SSH port
    int connectsToOtherPort;
  };
  // In the second case the same address has two different SSH ports, so the settings differ and
  // one successful login does not speak for both.
  for (const auto& c : {Case{"equal settings", "", 0}, Case{"another port", "2", 2}}) {
    SCOPED_TRACE(c.name);
    VerifyHost v;
    // Enough for both components on one host, so that a shortage cannot cause the failure in the
    // second case.
    v.setFacts({16000000, 4, 90000000});
    v.writeDeployment({v.maved(), v.component("dam", {v.server()}),
                       v.component("dozozadizi", {v.server(c.searchPort)})});
    VerifyMenu menu(v);
    menu.expect("Deployment");
    menu.send(PtySession::Enter);
    menu.expect("Check Mave Server configuration and connection");
    // Takes the steps as the menu offers them. Nothing has been verified before, and the five
    // logins expected below show that all five checks run.
    menu.send(PtySession::Enter);
    // Nothing listens on the other port: the interactive failure line names
    // the log, and the run still ends with status 0.
    menu.expect(c.searchPort.empty()
                    ? std::string("Deployment verification complete. No failures occurred.")
                    : "Deployment verification complete. Failures occurred. See " +
                          color::HB(v.logPath()) + ".");
    // Also after failures: unlike a headless run, an interactive one reports them on the screen
    // and not through its exit status.
    EXPECT_EQ(menu.wait(), 0);
    // Every check logged in once: the shared host is checked once per step.
    EXPECT_EQ(v.logins(), 5) << v.log();
    std::string log = v.log();
    int otherPort = 0;
    // Moving one character on after each hit keeps the search from finding the same place again.
    // The space behind :2 keeps out longer port numbers that begin with 2.
    for (size_t at = 0;
         (at = log.find("Connecting to " + v.host().address() + ":2 ", at)) != std::string::npos;
         ++at) {
      ++otherPort;
    }
    EXPECT_EQ(otherPort, c.connectsToOtherPort) << log;
    // Must appear in both cases: even with the second port in play, some check has to recognise
    // the host and pass over it.
    bool skipped = log.find("Already verified host. Skipping.") != std::string::npos;
    EXPECT_TRUE(skipped);
  }
}

}  // namespace
}  // namespace gorv::test
