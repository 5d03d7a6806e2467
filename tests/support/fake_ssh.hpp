// A strict stand-in for the SSH servers a test talks to. Each host is given
// the commands it must receive, in order, with their answers; a client made
// for the host answers from that list. A command out of turn or that nobody
// expected fails the test, and so does an expected one that never came
// (checked when the fake goes). What every client was sent is kept after the
// clients are gone.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ssh/client.hpp"

namespace gorv::test {

class FakeSsh {
 public:
  FakeSsh() = default;
  ~FakeSsh();
  FakeSsh(const FakeSsh&) = delete;
  FakeSsh& operator=(const FakeSsh&) = delete;

  // The next command `host` must receive, with its output; a non-empty
  // `error` makes it a failed command with that error.
  void Expect(const std::string& host, std::string command, std::string output = "",
              std::string error = "");
  // The same for a command whose text is only known when it comes (it holds
  // generated values): `matches` tells it; `description` names it in failures.
  void ExpectMatching(const std::string& host, std::string description,
                      std::function<bool(std::string_view)> matches, std::string output = "",
                      std::string error = "");

  // A client of `host` (connected: the fake has no network).
  std::unique_ptr<ssh::Client> Client(const std::string& host);

  struct Sent {
    std::string host;
    std::string command;
    std::vector<std::string> secrets;
    bool hidden = false;
  };
  // Called with each command as it arrives, before it is answered.
  void OnCommand(std::function<void(const Sent&)> hook) { onCommand_ = std::move(hook); }
  // Every command sent to any host, in the order sent.
  const std::vector<Sent>& SentCommands() const { return sent_; }
  // The commands alone, in the order sent.
  std::vector<std::string> Commands() const;
  int ClientsMade() const { return made_; }
  int ClientsClosed() const { return closed_; }

 private:
  class FakeClient;
  struct Expected {
    std::string command;
    std::function<bool(std::string_view)> matches;  // empty: the exact `command`
    std::string output;
    std::string error;
  };

  ssh::RunResult answer(const std::string& host, std::string_view command,
                        const std::vector<std::string>& secrets, bool hidden);

  std::map<std::string, std::vector<Expected>> expected_;  // by host, next first
  std::vector<Sent> sent_;
  std::function<void(const Sent&)> onCommand_;
  int made_ = 0;
  int closed_ = 0;
};

}  // namespace gorv::test
