/*
 * Gives verification steps their shared machinery: walking the servers in scope, opening a client
 * for each and merging failures into one error. A step hands its per-server check to
 * verifyAllServers, which walks with forEachServerInScope and skips hosts already done. The check
 * can use withClient for the connection and commandOutcome to turn a command's run into a result.
 * Failures gather in a CombinedError, so one failing server does not keep the next from being
 * checked, while an interrupt request ends the walk.
 */
#include "admin/verify/verification_step.hpp"

#include "admin/config/ssh_connect.hpp"
#include "admin/engine/step_engine.hpp"
#include "shell/color.hpp"
#include "shell/logger.hpp"
#include "util/interrupt.hpp"
#include "util/strings.hpp"

namespace gorv::admin::verify {

void CombinedError::add(const Error& error) {
  messages_.push_back(error.message);
  // Once set it stays set, whatever is added later; the kind has to be kept apart because only the
  // message texts are stored.
  interrupted_ = interrupted_ || error.is(ErrorKind::Interrupted);
}

Result<void> CombinedError::result() const {
  if (messages_.empty()) {
    return {};
  }
  Error combined{util::join(messages_, "\n")};
  if (interrupted_) {
    combined.kind = ErrorKind::Interrupted;
  }
  return fail(std::move(combined));
}

VerificationStepBase::VerificationStepBase(std::string id, std::string description, StepScope scope)
    : id_(std::move(id)), description_(std::move(description)), scope_(std::move(scope)) {
  // An empty connector is replaced here, so withClient can call it without a test.
  if (!scope_.connect) {
    scope_.connect = [](const Server& server) {
      return admin::config::NewConnectedSSHClientFromServer(server);
    };
  }
}

Result<void> commandOutcome(const ssh::RunResult& run) {
  if (run.ok()) {
    return {};
  }
  Error error = run.error();
  if (std::string reason = admin::engine::lastOutputLine(run.output); !reason.empty()) {
    error.message += ": " + reason;
  }
  return fail(std::move(error));
}

bool sameSshSettings(const Server& a, const Server& b) {
  // A server without settings equals no other, not even one that also lacks them, so
  // verifyAllServers never skips it as a duplicate.
  if (!a.SshConfig || !b.SshConfig) {
    return false;
  }
  const auto& x = *a.SshConfig;
  const auto& y = *b.SshConfig;
  return x.AuthMethod == y.AuthMethod && x.Port == y.Port && x.UsernameSource == y.UsernameSource &&
         x.Username == y.Username && x.KeyPath == y.KeyPath && x.KeyPassword == y.KeyPassword &&
         x.Password == y.Password && x.SkipHostKeyVerification == y.SkipHostKeyVerification;
}

void VerificationStepBase::forEachServerInScope(
    const std::function<void(const Component&, const Server&)>& visit) const {
  for (const auto& component : scope_.deployment->Components) {
    // Compared by address: the scope must point into this deployment's own Components, as an equal
    // copy would match nothing and no server would be visited.
    if (scope_.component != nullptr && scope_.component != &component) {
      continue;
    }
    for (const auto& server : component.Servers) {
      if (scope_.server != nullptr && scope_.server != &server) {
        continue;
      }
      // Stopped at a password question: no further server is reached.
      if (util::interruptRequested() != 0) {
        return;
      }
      logger::Debugf("Component: {}, Server: {}\n", color::HB(component.Name()),
                     color::HB(server.Hostname));
      visit(component, server);
    }
  }
}

StepOutcome VerificationStepBase::verifyAllServers(
    const std::function<Result<void>(const Server&)>& verifyServer) const {
  std::vector<const Server*> verified;
  CombinedError errors;
  forEachServerInScope([&](const Component&, const Server& server) {
    for (const Server* done : verified) {
      if (done->Hostname == server.Hostname && sameSshSettings(*done, server)) {
        logger::Debug("Already verified host. Skipping.");
        return;
      }
    }
    if (auto checked = verifyServer(server); !checked) {
      logger::Error(checked.error());
      errors.add(checked.error());
    }
    // Recorded after a failure too, so a failed host is not tried again with the same settings.
    verified.push_back(&server);
  });
  return {{}, errors.result()};
}

Result<void> VerificationStepBase::withClient(
    const Server& server, const std::function<Result<void>(ssh::Client&)>& check) const {
  auto client = scope_.connect(server);
  if (!client) {
    return fail(client.error());
  }
  Result<void> checked = check(**client);
  (void)(*client)->Close();
  // The check's result is returned whatever Close reported.
  return checked;
}

}  // namespace gorv::admin::verify
