// What the deployment tests expect of the components' steps on test hosts:
// the step tables, the files the steps edit as installed and as configured,
// the remote commands, and the checks that no secret reached the terminal or
// the log.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/stand_in.hpp"
#include "support/test_host.hpp"

namespace gorv::test {

using StepTable = std::vector<std::pair<std::string, std::string>>;  // id, description

extern const StepTable kElasticsearchSteps;
extern const StepTable kSearchSteps;  // Mave Search
extern const StepTable kRenderSteps;  // Mave Render
extern const StepTable kDamSteps;

// "    Step n/count: id (description)\n", as a headless run prints it.
std::string stepLine(size_t n, size_t count, const std::string& id, const std::string& description);
// A failed deploy's last lines: the failure line and the notice under it with
// the reason (ending in a full stop) and the log file.
std::string deployFailure(const std::string& reason, const std::string& logPath);
// The output without the reason notice under "Failed to deploy.", for tests
// about other things; an output whose notice has another shape is returned whole.
std::string withoutFailureReason(const std::string& out, const std::string& logPath);
// The steps' records on a server: "id status".
std::vector<std::string> stepStates(const nlohmann::json& server);

// The "ssh_config" of a server on the host: key login as the host's user
// (with the host's authorised key when `keyPath` is empty).
nlohmann::json sshKeyConfig(const TestHost& host, const std::string& keyPath = "");

// The package's files as installed, editable by the login user (sudo runs as it).
void chownToUser(const TestHost& host, const std::string& path);

// --- Elasticsearch ---
extern const std::string kJvmOptions;
extern const std::string kElasticsearchYml;
extern const std::string kResetPasswordTool;
void putElasticsearchFiles(const TestHost& host);
std::string configuredJvm();
std::string configuredYml();
// Every command text of a whole Elasticsearch deployment, in order (apt or dnf).
std::vector<std::string> elasticsearchCommands(bool apt);

// --- Mave Search ---
extern const std::string kConfigProperties;
extern const std::string kServiceProperties;
extern const std::string kVmOptions;
std::string searchFixture(const std::string& name);
void putSearchFiles(const TestHost& host, bool withServiceProperties = true);
// The Mave Server client accepts this password and issues this ticket; sleep
// returns at once.
void prepareSearchTools(const TestHost& host, const std::string& password,
                        const std::string& ticket);
// Stand-in calls of the tools a configure run uses, without the folder the
// Mave Server client ran in.
std::vector<std::string> searchToolCalls(const TestHost& host);

// The values the configure step writes into the property files.
struct SearchProperties {
  std::string mavePort;
  std::string fingerprint;
  std::string user;
  std::string ticket;
  std::string esPassword;
  std::string esHost;   // without scheme and port
  std::string address;  // of the Mave Search host
  std::string token;
};
std::string configuredProperties(const SearchProperties& values);
std::string configuredService(const SearchProperties& values);
// "Waiting for Mave Search to start up i / 12" for i up to `tries`.
std::vector<std::string> waitingLines(int tries);

// --- DAM ---
// The Gorvane instance of a DAM server on port 80 of its host's address: the
// Mave Server user in the company "acme", and the administrator that Cbc5dd creates.
StandInOptions gorvaneInstanceOn(const TestHost& host, const std::string& mavePassword,
                                 const std::string& adminPassword);
// The administration login: the login page, the session, the preferences page twice.
extern const std::vector<std::string> kAdminLogin;
std::vector<std::string> withAdminLogin(std::vector<std::string> lines);
std::string aptInstallCommand(const std::string& package);
// The remote commands of the DAM steps after the first three, on Ubuntu: the
// administrator password as the shell receives it (quoted), the MongoDB
// passwords that C5f30a generated.
std::vector<std::string> damCommands(const std::string& quotedAdminPassword,
                                     const std::string& mongoAdminPassword,
                                     const std::string& mongoPassword);
// What makes a generated password: 20 letters and digits, 5 digits, none twice.
void expectGeneratedPassword(const std::string& password);

// --- Logs and secrets ---
// The output lines of remote commands in the log, in order.
std::vector<std::string> outputLines(const std::string& log);
bool hasLine(const std::vector<std::string>& lines, const std::string& wanted);
// None of the secrets, nor any piece of one between its line breaks and
// quotes (of 4 characters or more), is in the text.
void expectNoSecrets(const std::string& text, const std::vector<std::string>& secrets,
                     const std::string& where);

// No secret in a command line the host received nor in the arguments of a
// process that its commands started there (nor of such a process's parent),
// leaving out the argument lists that hold `allowedWith` when it is given.
void expectNoSecretsOnServer(const TestHost& host, const std::vector<std::string>& secrets,
                             const std::string& allowedWith = "");

}  // namespace gorv::test
