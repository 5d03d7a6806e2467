/*
 * Plays the SSH servers for code that works with ssh::Client. Clients keep no script of their own:
 * each passes its host name and command to the shared fake, which records the command, calls the
 * hook and then compares it with the front of that host's queue. Several clients of one host
 * therefore continue the same queue, and the order between different hosts is not checked.
 */
#include "support/fake_ssh.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace gorv::test {

// Holds a reference to the fake, which has to outlive the client.
class FakeSsh::FakeClient : public ssh::Client {
 public:
  FakeClient(FakeSsh& fake, std::string host)
      : ssh::Client(ssh::ClientOpts{}), fake_(fake), host_(std::move(host)) {}

  ssh::RunResult Run(std::string_view command, const std::vector<std::string>& secrets,
                     bool hideOutput) override {
    return fake_.answer(host_, command, secrets, hideOutput);
  }
  Result<void> Close() override {
    ++fake_.closed_;
    return {};
  }
  // Nothing to hold on a fake host: held at once.
  Result<void> Hold(std::string_view, std::string_view,
                    const std::function<void(std::string_view)>&) override {
    return {};
  }
  void Release() override {}

 private:
  FakeSsh& fake_;
  std::string host_;
};

FakeSsh::~FakeSsh() {
  for (const auto& [host, commands] : expected_) {
    for (const auto& entry : commands) {
      ADD_FAILURE() << host << " never received: " << entry.command;
    }
  }
}

void FakeSsh::Expect(const std::string& host, std::string command, std::string output,
                     std::string error) {
  // The empty matcher selects comparison with the exact command text.
  expected_[host].push_back({std::move(command), {}, std::move(output), std::move(error)});
}

void FakeSsh::ExpectMatching(const std::string& host, std::string description,
                             std::function<bool(std::string_view)> matches, std::string output,
                             std::string error) {
  expected_[host].push_back(
      {std::move(description), std::move(matches), std::move(output), std::move(error)});
}

std::unique_ptr<ssh::Client> FakeSsh::Client(const std::string& host) {
  ++made_;
  return std::make_unique<FakeClient>(*this, host);
}

std::vector<std::string> FakeSsh::Commands() const {
  std::vector<std::string> commands;
  for (const auto& sent : sent_) {
    commands.push_back(sent.command);
  }
  return commands;
}

ssh::RunResult FakeSsh::answer(const std::string& host, std::string_view command,
                               const std::vector<std::string>& secrets, bool hidden) {
  // Recorded before any check, so unexpected commands are kept too.
  sent_.push_back({host, std::string(command), secrets, hidden});
  if (onCommand_) {
    onCommand_(sent_.back());
  }
  // A host without expectations gets an empty queue here and fails like one whose queue has run
  // out.
  auto& queue = expected_[host];
  if (queue.empty()) {
    ADD_FAILURE() << host << " received an unexpected command: " << command;
    return {"", fail("unexpected command")};
  }
  // Taken off before the comparison, so a wrong command uses up its turn and the next one is
  // compared with the following entry.
  Expected next = std::move(queue.front());
  queue.erase(queue.begin());
  if (next.matches ? !next.matches(command) : next.command != command) {
    ADD_FAILURE() << host << " received: " << command << "\nwhere it expected: " << next.command;
    return {"", fail("unexpected command")};
  }
  if (!next.error.empty()) {
    // A failed command still delivers its output along with the error.
    return {std::move(next.output), fail(std::move(next.error))};
  }
  return {std::move(next.output), {}};
}

}  // namespace gorv::test
