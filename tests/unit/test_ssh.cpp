/*
 * Checks how the SSH code reads what a host reports, collects, masks and logs command output,
 * turns server settings into client options and frames commands sent to a shell. Much of it calls
 * plain functions on fixed text; the package helpers talk to a scripted fake host, and the
 * connection tests fail before anything is dialled. The frame tests run the generated command line
 * under real local shells and take seconds, because standard input is held open by sleep. Tests
 * that compare log records create a CapturedLog before the calls they watch, and secrets set for
 * the whole process are cleared again in the same test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>

#include "admin/config/ssh_connect.hpp"
#include "admin/forms/admin_forms.hpp"
#include "captured_output.hpp"
#include "shell/logger.hpp"
#include "ssh/client.hpp"
#include "ssh/command_output.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/libssh_api.hpp"
#include "ssh/os_helpers.hpp"
#include "ssh/packages.hpp"
#include "support/fake_ssh.hpp"
#include "support/process.hpp"
#include "util/secret_masker.hpp"
#include "util/strings.hpp"

namespace gorv::ssh {
namespace {

// Log-file records written while alive, without their date and time.
class CapturedLog {
 public:
  // Cuts the 20 characters of date, time and blanks from each line. Lines with nothing after them
  // are left out, but a record with an empty message still appears, as "DEBUG ".
  std::vector<std::string> records() const {
    std::vector<std::string> lines;
    for (const auto& line : util::split(capture_.text(), '\n')) {
      if (line.size() > 20) {
        lines.push_back(line.substr(20));
      }
    }
    return lines;
  }

 private:
  // Begins to capture when constructed, so a CapturedLog has to be declared ahead of the code
  // whose records it should hold.
  test::LogCapture capture_;
};

// A known name is found inside longer text and in either case, and gives a short lower-case name.
// Text that is not recognised comes back unchanged, not as an error, so callers must expect
// arbitrary names.
TEST(OsHelpers, FormatOs) {
  for (auto [name, os] : std::vector<std::pair<std::string, std::string>>{
           {"Rocky Linux", "rocky"},
           {"ROCKY", "rocky"},
           {"Ubuntu", "ubuntu"},
           {"Red Hat Enterprise Linux", "redhat"},
           {"red hat", "redhat"},
           {"RedHat", "RedHat"},  // no space: not recognised
           {"Debian GNU/Linux", "Debian GNU/Linux"},
           {"Ubuntu on Rocky", "rocky"},  // rocky is tested first
           {"", ""},
       }) {
    EXPECT_EQ(FormatOs(name), os) << name;
  }
}

// Takes the first run of digits and, if one character and more digits follow, those too: "release
// 8.10.1" gives 8.10, while "9." gives 9 because no digit follows the point. Text without digits
// gives an empty string.
TEST(OsHelpers, FormatOsVersion) {
  for (auto [text, version] : std::vector<std::pair<std::string, std::string>>{
           {"22.04", "22.04"},
           {"9.4", "9.4"},
           {"8", "8"},
           {"24.04\n", "24.04"},
           {"12.7", "12.7"},
           {"v9-3 build", "9-3"},  // any one character between the digit runs
           {"9.", "9"},
           {"release 8.10.1", "8.10"},
           {"", ""},
           {"none", ""},
       }) {
    EXPECT_EQ(FormatOsVersion(text), version) << text;
  }
}

// Stricter than FormatOsVersion about the separator: only a point splits, so "9-3" has a major
// part and no minor one. The parts stay text, which keeps the zero in "04".
TEST(OsHelpers, FormatOsVersionSegments) {
  struct Case {
    std::string version, major, minor;
  };
  for (const auto& c : std::vector<Case>{
           {"9", "9", ""},
           {"22.04", "22", "04"},
           {"9.4", "9", "4"},
           {"8.10.1", "8", "10"},
           {"", "", ""},
           {"x", "", ""},
           {"9-3", "9", ""},
       }) {
    auto segments = FormatOsVersionSegments(c.version);
    EXPECT_EQ(segments.major, c.major) << c.version;
    EXPECT_EQ(segments.minor, c.minor) << c.version;
  }
}

TEST(OsHelpers, PackageManagerFromOsAndDetection) {
  CapturedLog log;
  // Expects the short names that FormatOs produces: "ubuntu" is known, "Ubuntu" is not. An empty
  // version does no harm to the result.
  EXPECT_EQ(PackageManagerFromOS("rocky", "9.4").value(), "dnf");
  EXPECT_EQ(PackageManagerFromOS("redhat", "").value(), "dnf");
  EXPECT_EQ(PackageManagerFromOS("ubuntu", "24.04").value(), "apt");
  for (const char* os : {"Ubuntu", "debian", "", "Debian GNU/Linux"}) {
    auto manager = PackageManagerFromOS(os, "1");
    ASSERT_FALSE(manager) << os;
    EXPECT_EQ(manager.error().message, "Failed to detect package manager");
  }
  // Three records for three successes; the four refused names log nothing here.
  EXPECT_EQ(log.records(), (std::vector<std::string>{"DEBUG Detected package manager: dnf",
                                                     "DEBUG Detected package manager: dnf",
                                                     "DEBUG Detected package manager: apt"}));

  struct Case {
    // An empty error means that the manager is expected.
    std::string output, manager, error;
  };
  // The output must split at "::" into exactly two fields. One field or three fail as undetected,
  // while two empty fields pass that step and fail later, when no manager is found for the name.
  for (const auto& c : std::vector<Case>{
           {"Ubuntu::24.04\n", "apt", ""},
           {"Rocky Linux::9.4\n", "dnf", ""},
           {"Red Hat Enterprise Linux::8.10\n", "dnf", ""},
           {"Debian GNU/Linux::12\n", "", "Failed to detect package manager"},
           {"::\n", "", "Failed to detect package manager"},
           {"Ubuntu 24.04\n", "", "Failed to detect OS and Version"},
           {"a::b::c\n", "", "Failed to detect OS and Version"},
           {"", "", "Failed to detect OS and Version"},
       }) {
    auto manager = packageManagerFromDetection(c.output);
    if (c.error.empty()) {
      EXPECT_EQ(manager.value(), c.manager) << c.output;
    } else {
      ASSERT_FALSE(manager) << c.output;
      EXPECT_EQ(manager.error().message, c.error);
    }
  }
}

TEST(KnownHosts, RecordedKeyTypesByName) {
  // Puts the forms of a known_hosts line side by side: comment, blank line, name list, bracketed
  // port, wildcard, negated pattern, markers, and tabs as separators.
  std::string file =
      "# comment\n"
      "\n"
      "10.0.0.1 ssh-ed25519 AAAA1\n"
      "10.0.0.1,web ssh-rsa AAAA2 comment here\n"
      "[10.0.0.1]:2222 ecdsa-sha2-nistp256 AAAA3\n"
      "*.example.org,!bad.example.org ssh-rsa AAAA4\n"
      "@cert-authority * ssh-ed25519 AAAA5\n"
      "@revoked 10.0.0.1 ssh-dss AAAA6\n"
      "10.0.0.?\tssh-ed25519\tAAAA7\n"
      "10.0.0.1 ssh-ed25519 AAAA8\n";
  using Types = std::vector<std::string>;
  // Types come in the order of their first line and without repeats: three matching lines hold
  // ssh-ed25519, yet it is listed once. Lines with a marker are passed over, so the revoked
  // ssh-dss key does not appear.
  EXPECT_EQ(recordedKeyTypes(file, "10.0.0.1"), (Types{"ssh-ed25519", "ssh-rsa"}));
  EXPECT_EQ(recordedKeyTypes(file, "[10.0.0.1]:2222"), (Types{"ecdsa-sha2-nistp256"}));
  // Host names are compared without regard to case.
  EXPECT_EQ(recordedKeyTypes(file, "WEB"), (Types{"ssh-rsa"}));
  EXPECT_EQ(recordedKeyTypes(file, "a.example.org"), (Types{"ssh-rsa"}));
  // The wildcard on the same line matches this name too, but the negated pattern wins.
  EXPECT_EQ(recordedKeyTypes(file, "bad.example.org"), Types{});
  EXPECT_EQ(recordedKeyTypes(file, "10.0.0.9"), (Types{"ssh-ed25519"}));
  // The question mark stands for exactly one character, so a last part of 9 matches and 10 does
  // not.
  EXPECT_EQ(recordedKeyTypes(file, "10.0.0.10"), Types{});
  // The bracketed form with port 22 finds nothing, so the lookup name for the default port has to
  // be the bare host, as knownHostsName builds it below.
  EXPECT_EQ(recordedKeyTypes(file, "[10.0.0.1]:22"), Types{});

  EXPECT_EQ(knownHostsName("10.0.0.1", "22"), "10.0.0.1");
  EXPECT_EQ(knownHostsName("10.0.0.1", "2222"), "[10.0.0.1]:2222");
  // An empty port is treated like 22.
  EXPECT_EQ(knownHostsName("host", ""), "host");

  EXPECT_EQ(hostKeyAlgorithms({"ssh-ed25519"}), "ssh-ed25519");
  // An ssh-rsa key is offered through its two SHA-2 signature algorithms, so the key type's own
  // name is not in the list. Other types pass through by name, in the order given.
  EXPECT_EQ(hostKeyAlgorithms({"ssh-rsa", "ecdsa-sha2-nistp256"}),
            "rsa-sha2-512,rsa-sha2-256,ecdsa-sha2-nistp256");
  EXPECT_EQ(hostKeyAlgorithms({}), "");
}

TEST(CommandOutput, SplitsMergesAndLogsLines) {
  CapturedLog log;
  using S = CommandOutput::Stream;
  CommandOutput output({"hunter2"}, false);
  // Pieces are cut at arbitrary places, here between a line and its line end. Each stream keeps
  // its own unfinished line, so "half" waits through the pieces of the other stream until " done"
  // arrives.
  output.add(S::Stdout, "a");
  output.add(S::Stdout, "\r\n");
  output.add(S::Stderr, "b\nhalf");
  output.add(S::Stdout, "c with hunter2\nmid\rdle\n\n");
  output.add(S::Stderr, " done\r");
  output.add(S::Stdout, "last");
  // Hands over the unfinished lines, standard output first: "last" comes before "half done",
  // although "half" arrived earlier.
  output.finish();
  // The text keeps the secret readable, since masking concerns the log alone. A carriage return at
  // the end of a line is dropped, even on a line closed by finish; one inside a line stays.
  EXPECT_EQ(output.text(), "a\nb\nc with hunter2\nmid\rdle\n\nlast\nhalf done\n");
  // The log shows a carriage return inside a line as a replacement character.
  EXPECT_EQ(log.records(), (std::vector<std::string>{"DEBUG a", "ERROR b", "DEBUG c with ***",
                                                     "DEBUG mid\uFFFDdle", "DEBUG ", "DEBUG last",
                                                     "ERROR half done"}));
}

// Output is logged line by line: a secret with a line break, and a secret as
// programs print it encoded, are masked in every logged line all the same.
TEST(CommandOutput, MasksSecretsOverLineBreaksAndInEncodedForms) {
  CapturedLog log;
  using S = CommandOutput::Stream;
  // A line break splits this secret over two records, neither of which holds it whole, so its
  // lines have to be masked one by one.
  const std::string multiLine = "first-Part\nsecond-Part";
  // Made of characters that encodings rewrite: quotes, a backslash, a dollar sign, an ampersand, a
  // slash and a blank. A search for the plain text alone would miss the encoded forms below.
  const std::string shaped = "pw'\"\\$&/ x";
  CommandOutput output({multiLine, shaped}, false);
  output.add(S::Stdout, "key: first-Part\nsecond-Part end\n");
  // In JSON just the double quote and the backslash gain a backslash; the other characters stand
  // as they are.
  output.add(S::Stdout, R"({"password":"pw'\"\\$&/ x"})"
                        "\n");
  // Percent-encoding rewrites all the special characters, the blank as %20.
  output.add(S::Stderr, "url?p=pw%27%22%5C%24%26%2F%20x\n");
  output.add(S::Stdout, "Basic cHcnIlwkJi8geA==\n");
  output.finish();
  EXPECT_EQ(log.records(), (std::vector<std::string>{"DEBUG key: ***", "DEBUG *** end",
                                                     R"(DEBUG {"password":"***"})",
                                                     "ERROR url?p=***", "DEBUG Basic ***"}));
}

// Lines are masked with the configuration's secrets besides the command's
// own: a command that prints another component's password shows it masked.
TEST(CommandOutput, MasksTheConfigurationsSecretsBesideItsOwn) {
  CapturedLog log;
  using S = CommandOutput::Stream;
  // Held for the whole process, not by one CommandOutput, so it also applies to maskSecrets called
  // with an empty list.
  util::setConfigurationSecrets({"other-component-pw"});
  CommandOutput output({"own-secret"}, false);
  output.add(S::Stdout, "own-secret other-component-pw\n");
  output.add(S::Stderr, "'other-component-pw'\n");
  output.finish();
  EXPECT_EQ(maskSecrets("why: other-component-pw", {}), "why: ***");
  // Clears the shared list so that later tests are not affected; the last check shows the same
  // text unmasked again. Records already written stay masked, because masking happens when a line
  // is logged.
  util::setConfigurationSecrets({});
  EXPECT_EQ(log.records(), (std::vector<std::string>{"DEBUG *** ***", "ERROR '***'"}));
  EXPECT_EQ(maskSecrets("why: other-component-pw", {}), "why: other-component-pw");
}

TEST(CommandOutput, OverlongLineIsDroppedUpToItsLineFeed) {
  CapturedLog log;
  using S = CommandOutput::Stream;
  CommandOutput output({}, true);
  output.add(S::Stdout, "before\n");
  std::string chunk(40000, 'x');
  // Three chunks make 120000 bytes without a line feed, so the limit of 65536 is passed during the
  // second. The line is reported once, not per chunk, and "tail" goes with it because it stands
  // before the line feed.
  for (int i = 0; i < 3; ++i) {
    output.add(S::Stdout, chunk);
  }
  output.add(S::Stdout, "tail\nafter\n");
  // Exactly at the limit a line is kept, and its line end does not count towards the length.
  output.add(S::Stderr, std::string(kMaxLineLength, 'e') + "\r\n");
  output.add(S::Stderr, std::string(kMaxLineLength + 1, 'f') + "\n");
  // An overlong line that never gets a line feed is dropped and reported as well.
  output.add(S::Stderr, std::string(kMaxLineLength + 5, 'g'));
  output.finish();
  EXPECT_EQ(output.text(), "before\nafter\n" + std::string(kMaxLineLength, 'e') + "\n");
  // Hidden output: only the read failures are logged.
  EXPECT_EQ(log.records(),
            (std::vector<std::string>{
                "ERROR Failed to read stdout: line longer than 65536 bytes, dropped",
                "ERROR Failed to read stderr: line longer than 65536 bytes, dropped",
                "ERROR Failed to read stderr: line longer than 65536 bytes, dropped"}));
}

TEST(CommandOutput, MaskSecrets) {
  // An empty secret is ignored; it would otherwise match at every position.
  EXPECT_EQ(maskSecrets("pw=abc; again abc", {"abc", ""}), "pw=***; again ***");
  // Longer secrets are replaced first. With "a" first, the text would become "***-b" and still
  // show a part of the longer secret.
  EXPECT_EQ(maskSecrets("a-b", {"a-b", "a"}), "***");
  EXPECT_EQ(maskSecrets("a=pw b=pwlong", {"pw", "pwlong"}), "a=*** b=***");
  // Shell quoting rewrites the inner quote, so the plain secret does not occur in this text. The
  // quoted form is masked too, and its outer quotes stay.
  EXPECT_EQ(maskSecrets("p=" + util::shellQuote("it's") + ";", {"it's"}), "p='***';");
  EXPECT_EQ(maskSecrets("nothing", {}), "nothing");
}

// Output lines are logged masked, the quoted form of a secret too.
TEST(CommandOutput, LoggedLinesAreMaskedInEveryForm) {
  CapturedLog log;
  // One secret is the beginning of the other, so replacing the shorter one first would leave the
  // end of the longer one in the log.
  CommandOutput output({"it's", "it"}, false);
  output.add(CommandOutput::Stream::Stdout, "set p=" + util::shellQuote("it's") + "\n");
  output.add(CommandOutput::Stream::Stderr, "bad it's\n");
  output.finish();
  EXPECT_EQ(log.records(), (std::vector<std::string>{"DEBUG set p='***'", "ERROR bad ***"}));
}

TEST(SshClientOpts, FromServer) {
  admin::config::Server server;
  server.Hostname = "db.example.org";
  // Without SSH settings only the host name is filled in; port and method stay empty and get no
  // default.
  auto bare = admin::config::clientOptsFromServer(server);
  EXPECT_EQ(bare.Hostname, "db.example.org");
  EXPECT_EQ(bare.Port, "");
  EXPECT_EQ(bare.AuthMethod, "");

  admin::config::SshConfig ssh;
  ssh.AuthMethod = "protected_key";
  ssh.Port = "2022";
  ssh.UsernameSource = "custom";
  ssh.Username = "deploy";
  ssh.KeyPath = "/keys/id";
  ssh.KeyPassword = "phrase";
  ssh.Password = "pw";
  ssh.SkipHostKeyVerification = true;
  server.SshConfig = ssh;
  auto opts = admin::config::clientOptsFromServer(server);
  EXPECT_EQ(opts.Port, "2022");
  EXPECT_EQ(opts.AuthMethod, "protected_key");
  EXPECT_EQ(opts.Username, "deploy");
  EXPECT_EQ(opts.KeyPath, "/keys/id");
  EXPECT_EQ(opts.KeyPassword, "phrase");
  EXPECT_EQ(opts.Password, "pw");
  EXPECT_TRUE(opts.SkipHostKeyVerification);
  // The time limit comes from a constant, as no field set above supplies one.
  EXPECT_EQ(opts.ConnectTimeLimit, kConnectTimeLimit);
  // Settings alone never ask a password.
  EXPECT_FALSE(opts.askPassword);
  EXPECT_EQ(Client(opts).address(), "db.example.org:2022");
}

// Settings without a port fail before anything is dialled, leaving nothing open.
TEST(SshClientOpts, ServerWithoutPortFailsToConnect) {
  CapturedLog log;
  admin::config::Server server;
  server.Hostname = "127.0.0.1";
  // SSH settings exist here, but their port is empty.
  server.SshConfig = admin::config::SshConfig{};
  server.SshConfig->SkipHostKeyVerification = true;
  auto client = admin::config::NewConnectedSSHClientFromServer(server);
  ASSERT_FALSE(client);
  // The first of the two colons joins the host to its empty port; the second introduces the
  // reason.
  EXPECT_EQ(client.error().message, "dial tcp 127.0.0.1:: missing port in address");
  auto records = log.records();
  // Needed before the index below: with fewer than two records the unsigned size() - 2 would wrap
  // around.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2],
            "ERROR Failed to establish ssh connection: dial tcp 127.0.0.1:: missing port in "
            "address");
  EXPECT_EQ(records.back(), "ERROR Failed to connect.");
}

// A stored port that is not 1 to 65535 in digits is refused before anything
// is dialled, naming it (libssh would take "22abc" and 65558 for port 22).
TEST(SshClientOpts, AServerWithABadPortIsRefusedBeforeDialling) {
  // 65558 is 65536 + 22, so cut to 16 bits it would be 22. "22abc" checks that digits followed by
  // other text do not pass, and 0 lies just below the range.
  for (std::string port : {"abc", "65558", "22abc", "0", "-1"}) {
    CapturedLog log;
    admin::config::Server server;
    server.Hostname = "127.0.0.1";
    server.SshConfig = admin::config::SshConfig{};
    server.SshConfig->Port = port;
    server.SshConfig->AuthMethod = "password";
    server.SshConfig->SkipHostKeyVerification = true;
    auto client = admin::config::NewConnectedSSHClientFromServer(server);
    ASSERT_FALSE(client) << port;
    EXPECT_EQ(client.error().message, "dial tcp 127.0.0.1:" + port + ": invalid port \"" + port +
                                          "\": a port is a number from 1 to 65535");
    EXPECT_EQ(log.records().back(), "ERROR Failed to connect.");
  }
}

// The server form accepts a port only in the same form.
TEST(SshClientOpts, TheServerFormRefusesPortsThatCannotBeDialled) {
  admin::forms::AdminSshConfigEdit form(admin::config::SshConfig{});
  const forms::Field* port = form.Field("port");
  // ASSERT, since the pointer is dereferenced from here on.
  ASSERT_NE(port, nullptr);
  for (std::string bad : {"abc", "65558", "22abc", "0"}) {
    auto checked = port->Question.validate(forms::Value(bad));
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, admin::forms::kInvalidPort);
  }
  // An empty answer gets the message for a missing value, not the one for a bad port.
  EXPECT_EQ(port->Question.validate(forms::Value(std::string())).error().message,
            forms::kValueRequired);
  for (std::string good : {"22", "2022", "65535"}) {
    EXPECT_TRUE(port->Question.validate(forms::Value(good))) << good;
  }
}

}  // namespace
}  // namespace gorv::ssh

namespace gorv::ssh {
namespace {

// The answer of the scripted host to one command. A failure can carry output as well, and
// EnsureCommandAvailable acts differently when it does.
struct Reply {
  std::string output;
  std::string error;  // empty: the command succeeded
};

Reply succeeded(std::string output) {
  return {std::move(output), ""};
}
Reply failed(std::string output, std::string error) {
  return {std::move(output), std::move(error)};
}

// A client of one host that must be sent exactly these commands, in order.
class ScriptedClient {
 public:
  // All commands are registered before the client is made, each with its reply; an empty error
  // string stands for success.
  explicit ScriptedClient(std::vector<std::pair<std::string, Reply>> script) {
    for (auto& [command, reply] : script) {
      fake_.Expect("host", command, reply.output, reply.error);
    }
    client_ = fake_.Client("host");
  }
  // Lets a ScriptedClient be passed directly where a Client& is wanted, as in Packages(client).
  operator Client&() { return *client_; }

 private:
  // Declared before the client so that it is destroyed after it: members go in reverse order, and
  // the client comes from this fake.
  test::FakeSsh fake_;
  std::unique_ptr<Client> client_;
};

TEST(SshClientHelpers, EnsureCommandAvailable) {
  // The noninteractive front end and -y keep apt-get from asking questions that nobody is there to
  // answer.
  const std::string aptInstall = "sudo DEBIAN_FRONTEND=noninteractive apt-get install -y ";
  {
    // The script ends with the check, so an install command would be one the host does not expect.
    ScriptedClient client({{"command -v pkill", succeeded("/usr/bin/pkill\n")}});
    EXPECT_TRUE(Packages(client).EnsureCommandAvailable("apt", "pkill", "procps"));
  }
  {
    // A failed check without output means that the command is absent. The package is then
    // installed under its own name, which may differ from the command's.
    ScriptedClient client({{"command -v pkill", failed("", "Process exited with status 1")},
                           {aptInstall + "procps", succeeded("")}});
    EXPECT_TRUE(Packages(client).EnsureCommandAvailable("apt", "pkill", "procps"));
  }
  {
    // With an empty package name the command's name is installed instead, and a failed install is
    // passed on to the caller.
    ScriptedClient client({{"command -v jq", failed("", "Process exited with status 1")},
                           {"sudo dnf install -y jq", failed("", "Process exited with status 1")}});
    auto ensured = Packages(client).EnsureCommandAvailable("dnf", "jq", "");
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().message, "Process exited with status 1");
  }
  {
    // Output means the check itself broke: nothing is installed.
    ScriptedClient client(
        {{"command -v pkill", failed("bash: fork failed\n", "Process exited with status 2")}});
    auto ensured = Packages(client).EnsureCommandAvailable("apt", "pkill", "procps");
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().message, "Process exited with status 2");
  }
  {
    // For a package manager it does not know, the helper sends no install command and still
    // reports success, so success alone does not prove that the command exists.
    ScriptedClient client({{"command -v pkill", failed("", "Process exited with status 1")}});
    EXPECT_TRUE(Packages(client).EnsureCommandAvailable("zypper", "pkill", "procps"));
  }
}

TEST(SshClientHelpers, PackageManager) {
  {
    ScriptedClient client({{osDetectScript, succeeded("Rocky Linux::9.4\n")}});
    EXPECT_EQ(Packages(client).PackageManager().value(), "dnf");
  }
  {
    // A failure of the detection script is passed on as it is; below, the script succeeds but
    // names a system without a known manager.
    ScriptedClient client({{osDetectScript, failed("", "Process exited with status 2")}});
    EXPECT_EQ(Packages(client).PackageManager().error().message, "Process exited with status 2");
  }
  {
    ScriptedClient client({{osDetectScript, succeeded("Debian GNU/Linux::12\n")}});
    EXPECT_EQ(Packages(client).PackageManager().error().message,
              "Failed to detect package manager");
  }
}

// The fixed command line runs the framed command under bash whatever shell
// reads the line, and only when the frame arrived whole.
TEST(FrameCommand, RunsUnderBashOnlyWhenWhole) {
  using test::ProcessOptions;
  test::TempDir tmp;
  // Fixed here so that separate calls of frameCommand give a command line and an input that belong
  // together.
  const std::string nonce = "0123456789abcdef";
  // Standard input stays open after the frame, as the client keeps it, for
  // longer than the command runs: its end would stop the command.
  auto runIn = [&](const std::string& shell, const std::string& input,
                   const std::string& path = "/usr/bin:/bin") {
    ProcessOptions options;
    options.env = {{"PATH", path}, {"HOME", tmp.path()}};
    options.cwd = tmp.path();
    test::writeText(tmp.sub("frame"), input);
    // The outer bash only supplies standard input and then becomes the shell under test. The
    // command line is built from an empty command, because it depends on the nonce and not on the
    // command, which travels in the input.
    return test::runProcess(
        "/bin/bash",
        {"-c", "exec \"$0\" -c \"$1\" < <(cat frame; exec /bin/sleep 2 2>/dev/null)", shell,
         frameCommand("", nonce).commandLine},
        options);
  };
  // A value with a line break and a command after it: run only as a whole.
  const std::string command =
      "v='line one\ntouch cut-ran'\n[[ -n $v ]] && printf '%s|' \"$v\" \"$0\"";
  const std::string whole = frameCommand(command, nonce).input;
  for (const char* shell : {"/bin/sh", "/bin/dash", "/bin/bash"}) {
    SCOPED_TRACE(shell);
    auto ran = runIn(shell, whole);
    EXPECT_EQ(ran.status, 0) << ran.err;
    // The second field is $0 and reads bash whichever shell took the line. The text "touch
    // cut-ran" comes out as part of the value, which shows that it was not run.
    EXPECT_EQ(ran.out, "line one\ntouch cut-ran|bash|");
  }
  struct Cut {
    std::string name;
    std::string input;
  };
  // Damage at the start, in the middle and at the end, together with an intact frame under another
  // nonce and no input at all. None of them may run even a part of the command.
  const Cut cuts[] = {
      {"first line taken", whole.substr(whole.find('\n') + 1)},
      {"first bytes taken", whole.substr(3)},
      {"end missing", whole.substr(0, whole.rfind("gorv-frame-end-"))},
      {"end without its line end", whole.substr(0, whole.size() - 1)},
      {"shorter than its size", whole.substr(0, whole.find('\n') + 10) + "\n" +
                                    whole.substr(whole.rfind("gorv-frame-end-"))},
      {"end cut", whole.substr(0, whole.size() - 2)},
      {"another nonce", frameCommand(command, "fedcba9876543210").input},
      {"nothing", ""},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    auto refused = runIn("/bin/dash", cut.input);
    // All refusals share status 254 and one line on standard error; the empty output shows that
    // printf did not run.
    EXPECT_EQ(refused.status, 254);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, std::string(kFrameCutLine) + "\n");
  }
  // The file would exist if a shell had read the second line of the quoted value as a command of
  // its own.
  EXPECT_FALSE(std::filesystem::exists(tmp.sub("cut-ran")));
  // Without bash the line says so.
  std::string noBash = tmp.sub("no-bash");
  std::filesystem::create_directories(noBash);
  // A PATH with cat and without bash. The outer shell needs cat to feed the frame, while sleep is
  // called by its full path and needs no link.
  std::filesystem::create_symlink("/bin/cat", noBash + "/cat");
  auto missing = runIn("/bin/dash", whole, noBash);
  EXPECT_EQ(missing.status, 254);
  EXPECT_EQ(missing.err, std::string(kNoBashLine) + "\n");
}

// The end of standard input after the frame (the client stopped the command,
// closed the channel or lost the connection) stops every process of the
// command, TERM first, KILL for one that ignores it; a command that ends
// first keeps its own status.
TEST(FrameCommand, TheEndOfStandardInputStopsTheCommandsProcesses) {
  using test::ProcessOptions;
  test::TempDir tmp;
  const std::string nonce = "0123456789abcdef";
  struct Case {
    std::string name;
    std::string command;
    int status;
  };
  // The first two commands record their child's process id and wait. A command stopped by TERM
  // reports 128 + 15 = 143 even when its child had to be killed, while the last keeps its own 3.
  const Case cases[] = {
      {"a child that sleeps", "sleep 30 & echo $! >>pids; wait", 128 + SIGTERM},
      {"a child that ignores TERM",
       "bash -c 'trap \"\" TERM; echo $$ >>pids; while :; do sleep 0.1; done' & wait",
       128 + SIGTERM},
      {"a command that ends first", "exit 3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The commands append to this file, so ids left from the case before would be checked again.
    std::filesystem::remove(tmp.sub("pids"));
    test::writeText(tmp.sub("frame"), frameCommand(c.command, nonce).input);
    ProcessOptions options;
    options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", tmp.path()}};
    options.cwd = tmp.path();
    // Standard input ends a second after the frame.
    auto started = std::chrono::steady_clock::now();
    auto ran = test::runProcess(
        "/bin/bash",
        {"-c", "exec /bin/dash -c \"$0\" < <(cat frame; exec /bin/sleep 1 2>/dev/null)",
         frameCommand("", nonce).commandLine},
        options);
    EXPECT_EQ(ran.status, c.status) << ran.err;
    // Twenty seconds is less than the child's sleep of 30, so the command was stopped and not
    // merely waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // The command that ends first starts no child and writes no file of ids, so there is nothing
    // further to check.
    if (c.status == 3) {
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(tmp.sub("pids")));
    // Trimming removes the last line feed, which would otherwise leave an empty id at the end of
    // the list.
    for (const auto& pid : util::split(util::trim(test::readText(tmp.sub("pids"))), '\n')) {
      EXPECT_FALSE(test::processRuns(pid, 10000)) << "still runs: " << pid;
    }
  }
}

}  // namespace
}  // namespace gorv::ssh
