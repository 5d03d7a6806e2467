// A verification step checks the servers of a deployment (or of one component
// and server) and returns recommendations and the combined error of the
// servers that failed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/config/admin_config.hpp"
#include "ssh/client.hpp"
#include "util/result.hpp"

namespace gorv::admin::verify {

using admin::config::Component;
using admin::config::Deployment;
using admin::config::Server;

// Opens a connected client for a server; the real SSH client unless a test
// gives its own.
using Connector = std::function<Result<std::unique_ptr<ssh::Client>>(const Server&)>;

struct StepOutcome {
  std::vector<std::string> recommendations;
  Result<void> error;
};

class VerificationStep {
 public:
  virtual ~VerificationStep() = default;
  virtual std::string Description() const = 0;
  virtual std::string Id() const = 0;
  virtual StepOutcome Run() = 0;
};

// Collects failures in the order they occur; the text is theirs joined by line
// breaks. One the user stopped (Ctrl-C) makes the whole one Interrupted.
class CombinedError {
 public:
  void add(const Error& error);
  bool empty() const { return messages_.empty(); }
  Result<void> result() const;

 private:
  std::vector<std::string> messages_;
  bool interrupted_ = false;
};

// What a step checks: the deployment, and the component and server a run is
// restricted to (nullptr: all of them).
struct StepScope {
  const Deployment* deployment = nullptr;
  const Component* component = nullptr;
  const Server* server = nullptr;
  Connector connect;
};

class VerificationStepBase : public VerificationStep {
 public:
  VerificationStepBase(std::string id, std::string description, StepScope scope);
  std::string Id() const override { return id_; }
  std::string Description() const override { return description_; }

 protected:
  // Checks every server in scope once per host and SSH settings; failures are
  // logged and combined.
  StepOutcome verifyAllServers(
      const std::function<Result<void>(const Server&)>& verifyServer) const;
  // Calls `visit` for every server in scope, in component then server order,
  // after the record that names them.
  void forEachServerInScope(
      const std::function<void(const Component&, const Server&)>& visit) const;
  // Connects to the server, runs `check` on the client and closes it.
  Result<void> withClient(const Server& server,
                          const std::function<Result<void>(ssh::Client&)>& check) const;

  // Connects, runs `command` and reads its output with `parse`.
  template <class T, class Parse>
  Result<T> detect(const Server& server, std::string_view command, Parse parse) const {
    Result<T> found = fail("");
    auto checked = withClient(server, [&](ssh::Client& client) -> Result<void> {
      auto run = client.Run(command);
      if (!run.ok()) {
        return fail(run.error());
      }
      found = parse(run.output);
      return found ? Result<void>{} : fail(found.error());
    });
    if (!checked) {
      return fail(checked.error());
    }
    return found;
  }

  const Deployment& deployment() const { return *scope_.deployment; }

 private:
  std::string id_;
  std::string description_;
  StepScope scope_;
};

// A command's outcome; a failure says why in the command's own words: its
// error followed by the output line that reads as the reason
// (admin::engine::lastOutputLine), as a deployment step's failure does.
Result<void> commandOutcome(const ssh::RunResult& run);

// Both servers have SSH settings and they are equal in every member.
bool sameSshSettings(const Server& a, const Server& b);

}  // namespace gorv::admin::verify
