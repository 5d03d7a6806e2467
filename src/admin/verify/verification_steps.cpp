/*
 * Implements the five checks and the rules they apply to what servers answer. Each Run walks the
 * servers in scope, sends a command or script over SSH, and turns the output into a value or an
 * error. The first two checks need only a command's success; the operating system and resource
 * checks parse fields separated by "::" and compare them with what the components ask for. The
 * last one builds a shell script from the maved component's attributes and runs it on the hosts
 * that must reach that server. Errors of single servers are logged and combined, so the walk goes
 * on after them.
 */
#include "admin/verify/verification_steps.hpp"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <set>

#include "admin/config/catalogue.hpp"
#include "admin/engine/step_engine.hpp"
#include "shell/color.hpp"
#include "shell/logger.hpp"
#include "ssh/command_output.hpp"
#include "ssh/os_helpers.hpp"
#include "ssh/packages.hpp"
#include "util/ansi.hpp"
#include "util/strings.hpp"

#ifndef GORV_MAVE_SERVER_ARCHIVE_URL
// Applies only when the build has not defined the macro, so a build can name another archive.
#define GORV_MAVE_SERVER_ARCHIVE_URL                                           \
  "https://downloads.quenmark.com/downloads/quenmark/r26.1/bin.linux26x86_64/" \
  "zelta-core-server.tgz"
#endif
#ifndef GORV_MAVE_SERVER_ARCHIVE_SHA256
// Has to be the digest of the archive behind the URL above: a build that overrides one must keep
// the other in step, or sha256sum refuses the download.
#define GORV_MAVE_SERVER_ARCHIVE_SHA256 ""
#endif

namespace gorv::admin::verify {

namespace {

namespace types = admin::config;
using admin::config::Resources;

// Gives one part more than there are separators, keeping empty ones: "a::::b" becomes "a", "" and
// "b", and an empty text becomes one empty part. Callers rely on this to check the field count.
// The separator must not be empty, since the search position would then never advance.
std::vector<std::string> splitAtSeparator(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string_view::npos;) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

Result<long long> decimal(const std::string& text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed, so "12kB" and "12\n" are refused, as are a leading space
  // and a value too large for long long. A minus sign is accepted.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return failf("parsing \"{}\": not a decimal integer", text);
  }
  return value;
}

}  // namespace

// ---- Cf21a1, Fa573f ----

SSLConnectivityStep::SSLConnectivityStep(StepScope scope)
    : VerificationStepBase("Cf21a1", "Check SSL connection", std::move(scope)) {}

// Passes when a connection can be opened and the remote command succeeds; its output is discarded
// because only the outcome matters.
StepOutcome SSLConnectivityStep::Run() {
  return verifyAllServers([this](const Server& server) {
    return withClient(
        server, [](ssh::Client& client) { return commandOutcome(client.Run("date > /dev/null")); });
  });
}

SudoStep::SudoStep(StepScope scope)
    : VerificationStepBase("Fa573f", "Check if 'sudo' command is available without a password",
                           std::move(scope)) {}

StepOutcome SudoStep::Run() {
  return verifyAllServers([this](const Server& server) {
    return withClient(server, [](ssh::Client& client) {
      // The command is sudo echo 'ok'. Success is judged by the run's outcome, not by comparing
      // the output with "ok"; on failure commandOutcome adds the output line that gives the
      // reason.
      return commandOutcome(client.Run(fmt::format("sudo echo '{}'", "ok")));
    });
  });
}

// ---- De32b0 ----

Result<Distro> distroFromDetection(std::string_view output) {
  auto parts = splitAtSeparator(output, "::");
  // A version without a digit counts as undetected, which also covers an empty field: "name::"
  // splits into two parts but is still refused.
  if (parts.size() != 2 || parts[1].find_first_of("0123456789") == std::string::npos) {
    return fail("Cannot detect the operating system and version");
  }
  auto segments = ssh::FormatOsVersionSegments(parts[1]);
  return Distro{ssh::FormatOs(parts[0]), segments.major, segments.minor};
}

bool isSupportedDistro(const Distro& distro, const admin::config::OSMap& supported) {
  auto versions = supported.find(distro.OS);
  if (versions == supported.end()) {
    return false;
  }
  for (const auto& version : versions->second) {
    auto parts = util::split(version, '.');
    if (parts.empty() || parts[0] != distro.MajorVersion) {
      continue;
    }
    // Only the first two parts of a listed version count; a third one is ignored.
    if (parts.size() == 1 || parts[1] == distro.MinorVersion) {
      return true;
    }
  }
  return false;
}

std::string unsupportedMessage(const Component& component, const Distro& distro, bool styled) {
  auto style = [styled](const std::string& text) { return styled ? color::HB(text) : text; };
  // The system's name and version come from the server: only they are filtered.
  return fmt::format("{} does not support {} {}", style(component.Name()),
                     style(util::printable(distro.OS)),
                     style(util::printable(distro.MajorVersion + "." + distro.MinorVersion)));
}

SupportedOSStep::SupportedOSStep(StepScope scope)
    : VerificationStepBase("De32b0", "Check if operating system and version are supported",
                           std::move(scope)) {}

StepOutcome SupportedOSStep::Run() {
  // Detection is cached by host name, because the system is the same for each component on a host
  // while the supported versions differ. The verdict below is therefore reached again for every
  // component and server pair. Only successful detections are stored.
  std::map<std::string, Distro> detected;
  CombinedError errors;
  forEachServerInScope([&](const Component& component, const Server& server) {
    if (!detected.contains(server.Hostname)) {
      auto found = detect<Distro>(server, ssh::osDetectScript, distroFromDetection);
      if (!found) {
        logger::Error(found.error());
        errors.add(found.error());
        return;
      }
      detected[server.Hostname] = *found;
    }
    const Distro& distro = detected[server.Hostname];
    if (!isSupportedDistro(distro, component.SupportedOSMap())) {
      std::string message = unsupportedMessage(component, distro, true);
      logger::Error(message);
      errors.add(Error{message});
    }
  });
  return {{}, errors.result()};
}

// ---- 51ee22 ----

const std::string resourcesScript =
    "RAM_TOTAL=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo); "
    "STORAGE_FREE=$(df -k . | tail -n 1 | awk '{print $4}'); "
    "CPU=$(nproc); "
    "echo \"${RAM_TOTAL}::${CPU}::${STORAGE_FREE}\"";

Result<Resources> resourcesFromOutput(std::string_view output) {
  // The script's echo ends with a newline, which would stay on the last field and make decimal
  // refuse it.
  auto parts = splitAtSeparator(util::trim(output), "::");
  if (parts.size() != 3) {
    return fail("Failed to detect server resources");
  }
  long long values[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    // A value the script could not find arrives as an empty field, as in "::8::52000000", and
    // fails here instead of counting as zero.
    auto value = decimal(parts[i]);
    if (!value) {
      return failf("Failed to detect server resources - {}", value.error());
    }
    values[i] = *value;
  }
  Resources resources;
  // Divides in long long and narrows afterwards, so large kB counts do not overflow an int.
  // "16265012::8::52428800" gives 16 GB of RAM, 8 cores and 52 GB of storage. Dividing by 1048576
  // would make the same RAM 15 and fail a 16 GB minimum.
  resources.RAM = static_cast<int>(values[0] / 1000000);
  resources.CPU = static_cast<int>(values[1]);
  resources.Storage = static_cast<int>(values[2] / 1000000);
  return resources;
}

// Walks the whole deployment rather than a step's scope, since everything placed on a host
// competes for its resources. Servers are grouped by the exact text of Hostname, so two spellings
// of one machine count as two hosts.
std::vector<HostDemand> hostDemands(const Deployment& deployment, bool& shared) {
  std::vector<HostDemand> hosts;
  shared = false;
  for (const auto& component : deployment.Components) {
    for (const auto& server : component.Servers) {
      HostDemand* host = nullptr;
      for (auto& known : hosts) {
        if (known.hostname == server.Hostname) {
          host = &known;
        }
      }
      if (host == nullptr) {
        // The pointer into the vector is valid only until the next emplace_back, which may move
        // the elements; it is looked up afresh for each server.
        host = &hosts.emplace_back(HostDemand{server.Hostname, {}, {}, {}, false});
      }
      auto minimum = component.MinResources();
      auto production = component.MinProductionResources();
      // A component lacking either figure adds nothing to the demand, neither its name nor a share
      // in `shared`, though its host keeps an entry.
      if (!minimum || !production) {
        continue;
      }
      host->required.Add(*minimum);
      host->production.Add(*production);
      host->names.push_back(component.Name());
      host->elasticsearch = host->elasticsearch || component.Type == types::kElasticsearch;
      shared = shared || host->names.size() > 1;
    }
  }
  return hosts;
}

// Judges RAM, cores and storage independently, so one host can yield several findings. Falling
// below the minimum is an error and suppresses the production advice for that resource; meeting a
// limit exactly is enough. With 8 GB required and 16 GB for production, 6 GB detected is an error,
// 12 GB a recommendation and 16 GB nothing.
ResourceFindings checkResources(const HostDemand& demand, const Resources& detected) {
  ResourceFindings findings;
  std::string names = util::join(demand.names, ", ");
  // Adds to both lists at once, which keeps them the same length and in the same order;
  // ResourcesStep::Run reads them by a common index. Every format must take host, component names
  // and number in that order. It reaches fmt as a variable, hence fmt::runtime.
  auto shortage = [&](const char* format, int required) {
    findings.styledErrors.push_back(
        fmt::format(fmt::runtime(format), color::HB(demand.hostname), color::HB(names), required));
    findings.plainErrors.push_back(
        fmt::format(fmt::runtime(format), demand.hostname, names, required));
  };
  if (detected.RAM < demand.required.RAM) {
    shortage(
        "{} does not have enough RAM to run the following components: {}. At least {} GB "
        "required.",
        demand.required.RAM);
  } else if (detected.RAM < demand.production.RAM) {
    findings.recommendations.push_back(fmt::format(
        "{} - at least {} GB of RAM is recommended to run the following components in a "
        "production environment: {}",
        color::HB(demand.hostname), demand.production.RAM, color::HB(names)));
  }
  if (detected.CPU < demand.required.CPU) {
    shortage(
        "{} does not have enough CPU cores to run the following components: {}. At least {} "
        "required.",
        demand.required.CPU);
  } else if (detected.CPU < demand.production.CPU) {
    findings.recommendations.push_back(fmt::format(
        "{} - at least {} CPU cores are recommended to run the following components in a "
        "production environment: {}",
        color::HB(demand.hostname), demand.production.CPU, color::HB(names)));
  }
  if (detected.Storage < demand.required.Storage) {
    // Storage is not compared with the production figure; a host with Elasticsearch gets a general
    // remark instead, once the minimum is met.
    shortage(
        "{} does not have enough storage to run the following components: {}. At least {} "
        "GB required.",
        demand.required.Storage);
  } else if (demand.elasticsearch) {
    findings.recommendations.push_back(fmt::format(
        "{}: The required disk space for {} depends on the volume of data stored in {}",
        color::HB(demand.hostname), color::HB("Elasticsearch"), color::HB("Mave Server")));
  }
  return findings;
}

ResourcesStep::ResourcesStep(StepScope scope)
    : VerificationStepBase("51ee22", "Check server resources", std::move(scope)) {}

// Works in two passes: first each host in scope is measured, then the demands of the whole
// deployment are compared with the measurements. A run restricted to one component thus still
// counts the others on the same host, and the advice about separate servers can concern hosts
// outside the scope.
StepOutcome ResourcesStep::Run() {
  bool shared = false;
  std::vector<HostDemand> demands = hostDemands(deployment(), shared);
  std::map<std::string, Resources> detected;
  CombinedError errors;
  forEachServerInScope([&](const Component&, const Server& server) {
    if (detected.contains(server.Hostname)) {
      return;
    }
    auto found = detect<Resources>(server, resourcesScript, resourcesFromOutput);
    if (!found) {
      logger::Error(found.error());
      errors.add(found.error());
      return;
    }
    detected[server.Hostname] = *found;
  });
  StepOutcome outcome;
  if (shared) {
    outcome.recommendations.emplace_back("Deploy each component on a separate server");
  }
  for (const auto& demand : demands) {
    auto resources = detected.find(demand.hostname);
    // Either the host is outside the scope or its detection failed, and that failure is already
    // among the errors.
    if (resources == detected.end()) {
      continue;
    }
    auto findings = checkResources(demand, resources->second);
    for (size_t i = 0; i < findings.plainErrors.size(); ++i) {
      logger::Error(findings.styledErrors[i]);
      // The styled text goes to the log and the plain one into the step's error, so the stored
      // message carries no colour codes.
      errors.add(Error{findings.plainErrors[i]});
    }
    outcome.recommendations.insert(outcome.recommendations.end(), findings.recommendations.begin(),
                                   findings.recommendations.end());
  }
  outcome.error = errors.result();
  return outcome;
}

// ---- D659fa ----

MaveServerCheck maveServerCheckFor(const Component& maved) {
  MaveServerCheck check;
  check.downloadUrl = GORV_MAVE_SERVER_ARCHIVE_URL;
  check.archiveSha256 = GORV_MAVE_SERVER_ARCHIVE_SHA256;
  check.maveport = maved.StringAttribute("maveport");
  // The script compares this with the text "true" to decide whether to set up trust first. The
  // case of the prefix does not matter: "SSL:host:1666" gives "true", "host:1666" gives "false".
  check.ssl = util::startsWith(util::toLower(check.maveport), "ssl:") ? "true" : "false";
  check.fingerprint = maved.StringAttribute("fingerprint");
  check.username = maved.StringAttribute("username");
  check.password = maved.StringAttribute("password");
  check.charset = maved.StringAttribute("charset");
  return check;
}

// Fills the script's placeholders by position, so the arguments must keep the order of the
// assignments at its top. Each value is shell-quoted and assigned once, then used as a variable.
// Literal braces are doubled for fmt: {{32}} reaches the shell as {32}. A password of exactly 32
// hexadecimal digits is used as a ticket; otherwise the script logs in and takes the third
// space-separated field of the output, with newlines turned into spaces, so "a b\nT" yields T.
// failcheck prints its text before exiting with 1, which lets the caller report it.
std::string maveServerScript(const MaveServerCheck& check) {
  // The archive and the client live in a folder of their own, removed however
  // the script ends: nobody else can plant or swap the archive or the client.
  return fmt::format(
      R"(mavedownloadurl={}
maveport={}
ssl={}
mavetrust={}
maveuser={}
mavepasswd={}
mavecharset={}
mavesha256={}
failcheck() {{ echo "$1"; exit 1; }}
maveworkdir=$(mktemp -d) || failcheck "Failed to download mave CLI client"
trap 'rm -rf "$maveworkdir"' EXIT
cd "$maveworkdir" || failcheck "Failed to download mave CLI client"
wget --no-verbose -O zelta-core-server.tgz "$mavedownloadurl" || failcheck "Failed to download mave CLI client"
if [[ -n "$mavesha256" ]]; then
  echo "$mavesha256  zelta-core-server.tgz" | sha256sum --check --status || failcheck "Mave CLI client archive does not match its SHA-256"
fi
tar zxvf zelta-core-server.tgz mave
rm -f zelta-core-server.tgz
if [[ "$ssl" == "true" ]]; then
  ./mave -p "$maveport" trust -i "$mavetrust" || failcheck "Failed to setup trust to Mave Server"
fi
./mave -p "$maveport" info || failcheck "Failed to test connection to Mave Server"
if [[ "$mavepasswd" =~ ^[0-9a-fA-F]{{32}}$ ]]; then
  echo "Ticket-based authentication detected."
  export MAVEPASSWD="$mavepasswd"
else
  maveloginoutput=$(printf '%s\n' "$mavepasswd" | ./mave -p "$maveport" -u "$maveuser" login -p) || failcheck "Failed to login as $maveuser user"
  maveticket=$(printf '%s' "$maveloginoutput" | tr '\n' ' ' | cut -s -d ' ' -f 3)
  [[ -n "$maveticket" ]] || failcheck "Failed to extract maveticket."
  export MAVEPASSWD="$maveticket"
fi
./mave -p "$maveport" -u "$maveuser" login -s || failcheck "Failed to display login status"
./mave -C "$mavecharset" -p "$maveport" -u "$maveuser" client -o || failcheck "Incorrect Mave Server charset"
./mave -p "$maveport" -u "$maveuser" logout || failcheck "Failed to log out from Mave Server"
rm -f ./mave
)",
      util::shellQuote(check.downloadUrl), util::shellQuote(check.maveport),
      util::shellQuote(check.ssl), util::shellQuote(check.fingerprint),
      util::shellQuote(check.username), util::shellQuote(check.password),
      util::shellQuote(check.charset), util::shellQuote(check.archiveSha256));
}

ZeltaCoreStep::ZeltaCoreStep(StepScope scope)
    : VerificationStepBase("D659fa", "Check Mave Server configuration and connection",
                           std::move(scope)) {}

StepOutcome ZeltaCoreStep::Run() {
  const Component* maved = nullptr;
  // Searches the whole deployment, not the scope: a run restricted to another component still
  // needs the server's settings. The first match is used, and without one the step fails before
  // connecting anywhere.
  for (const auto& component : deployment().Components) {
    if (component.Type == types::kMaved) {
      maved = &component;
      break;
    }
  }
  if (maved == nullptr) {
    Error error{"Mave Server component is not configured"};
    logger::Error(error);
    return {{}, fail(error)};
  }
  MaveServerCheck check = maveServerCheckFor(*maved);
  std::string script = maveServerScript(check);
  std::vector<std::string> secrets;
  // An empty password is left out, as there is nothing to hide.
  if (!check.password.empty()) {
    secrets.push_back(check.password);
  }
  std::set<std::string> checked;
  CombinedError errors;
  forEachServerInScope([&](const Component& component, const Server& server) {
    // Other components are passed over before the host is noted as checked, so a host they share
    // with one of these two types is still checked when that one comes up.
    if (component.Type != types::kDozoZadizi && component.Type != types::kDam) {
      return;
    }
    if (checked.contains(server.Hostname)) {
      logger::Debug("Already verified host. Skipping.");
      return;
    }
    auto result = withClient(server, [&](ssh::Client& client) -> Result<void> {
      ssh::Packages packages(client);
      auto packageManager = packages.PackageManager();
      if (!packageManager) {
        return failf("Cannot detect package manager - {}", packageManager.error());
      }
      // The script downloads with wget and unpacks with tar, so both are ensured first; a missing
      // tool then gives its own error rather than a failed download.
      for (const char* tool : {"wget", "tar"}) {
        if (auto available = packages.EnsureCommandAvailable(*packageManager, tool, "");
            !available) {
          return available;
        }
      }
      auto run = client.Run(script, secrets, false);
      if (!run.ok()) {
        // The output comes back unmasked; the message goes to the log.
        return failf("Mave Server configuration error - {}",
                     engine::lastOutputLine(run.output, secrets));
      }
      return {};
    });
    if (!result) {
      logger::Error(result.error());
      errors.add(result.error());
    }
    // Noted after a failure as well, so a host carrying both component types is tried and reported
    // once.
    checked.insert(server.Hostname);
  });
  return {{}, errors.result()};
}

// Each step holds its own copy of the scope, but the pointers in it are shared: the deployment,
// and any component or server named, must outlive the steps.
std::vector<std::unique_ptr<VerificationStep>> NewVerificationSteps(const StepScope& scope) {
  std::vector<std::unique_ptr<VerificationStep>> steps;
  steps.push_back(std::make_unique<SSLConnectivityStep>(scope));
  steps.push_back(std::make_unique<SudoStep>(scope));
  steps.push_back(std::make_unique<SupportedOSStep>(scope));
  steps.push_back(std::make_unique<ResourcesStep>(scope));
  steps.push_back(std::make_unique<ZeltaCoreStep>(scope));
  return steps;
}

}  // namespace gorv::admin::verify
