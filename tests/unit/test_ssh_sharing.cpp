// What the SSH sharing reads: the ssh destination of a git remote, the values
// `ssh -G` prints, and ssh's refusal of a key.
#include <gtest/gtest.h>

#include "exec/parallel.hpp"
#include "exec/ssh_sharing.hpp"

namespace gorv {
namespace {

TEST(SshRemote, IsWhatGitHandsToSsh) {
  const struct {
    const char* url;
    bool ssh;
    const char* destination;
    const char* port;
  } cases[] = {
      {"ssh://git@example.com/acme/app.git", true, "git@example.com", ""},
      {"ssh://git@example.com:2222/acme/app.git", true, "git@example.com", "2222"},
      {"git+ssh://example.com/app.git", true, "example.com", ""},
      {"ssh+git://u@h:22/app", true, "u@h", "22"},
      {"ssh://git@[::1]:2222/app.git", true, "git@::1", "2222"},
      {"git@example.com:acme/app.git", true, "git@example.com", ""},
      {"gitserver:/srv/git/app.git", true, "gitserver", ""},
      {"https://example.com/acme/app.git", false, "", ""},
      {"git://example.com/app.git", false, "", ""},
      {"file:///srv/app.git", false, "", ""},
      {"/srv/git/app.git", false, "", ""},
      {"./relative/dir:with-colon", false, "", ""},
      {"-oProxyCommand=evil:app.git", false, "", ""},
      {"ssh://-oProxyCommand=evil/app.git", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto remote = exec::sshRemoteOf(c.url);
    ASSERT_EQ(remote.has_value(), c.ssh) << c.url;
    if (remote) {
      EXPECT_EQ(remote->destination, c.destination) << c.url;
      EXPECT_EQ(remote->port, c.port) << c.url;
    }
  }
}

TEST(SshRemote, OptionsAreReadFromSshG) {
  std::string printed = "user git\nhostname 10.0.0.5\nport 2222\ncontrolmaster auto\n";
  EXPECT_EQ(exec::sshOption(printed, "hostname"), "10.0.0.5");
  EXPECT_EQ(exec::sshOption(printed, "controlmaster"), "auto");
  EXPECT_EQ(exec::sshOption(printed, "port"), "2222");
  EXPECT_EQ(exec::sshOption(printed, "controlpath"), std::nullopt);
  // A key is a whole word: "user" is not "userknownhostsfile".
  EXPECT_EQ(exec::sshOption("userknownhostsfile ~/.ssh/kh\n", "user"), std::nullopt);
}

TEST(SshRemote, ARefusedKeyIsToldBySshsLine) {
  const struct {
    const char* output;
    bool want;
  } cases[] = {
      {"git@h: Permission denied (publickey).\nfatal: Could not read from remote repository.\n",
       true},
      {"Permission denied (publickey,password).\n", true},
      {"u@h: Permission denied (password,publickey,keyboard-interactive).\n", true},
      {"u@h: Permission denied (password).\n", false},
      {"error: cannot open .git/FETCH_HEAD: Permission denied\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec::showsRefusedKey(c.output), c.want) << c.output;
  }
}

// ssh's line for a session the server refused on the master is left out of
// the output, wherever the reads split it; every other byte passes as it came.
TEST(SessionRefusalFilter, DropsOnlyTheRefusedSessionLine) {
  const std::string refused =
      "mux_client_request_session: session request failed: Session open refused by peer\r\n";
  const struct {
    std::string output;
    std::string passed;
    bool refused;
  } cases[] = {
      {refused, "", true},
      {refused + "remote: Counting objects: 3\r", "remote: Counting objects: 3\r", true},
      {"From gitserver:/r0\n" + refused + "   abc..def  main -> origin/main\n",
       "From gitserver:/r0\n   abc..def  main -> origin/main\n", true},
      // Other failures of a session, and the text inside a line, stay.
      {"mux_client_request_session: session request failed: Session open refused by peer and "
       "more\n",
       "mux_client_request_session: session request failed: Session open refused by peer and "
       "more\n",
       false},
      {"x " + refused, "x " + refused, false},
      {"mux_client_request_session: read from master failed: Broken pipe\r\n",
       "mux_client_request_session: read from master failed: Broken pipe\r\n", false},
      // Cut short at the end: what was held back comes out.
      {"mux_client_request", "mux_client_request", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
      exec::SessionRefusalFilter filter;
      std::string passed;
      for (size_t at = 0; at < c.output.size(); at += chunk) {
        passed += filter.Feed(std::string_view(c.output).substr(at, chunk));
      }
      passed += filter.Finish();
      EXPECT_EQ(passed, c.passed) << c.output << " in reads of " << chunk;
      EXPECT_EQ(filter.Refused(), c.refused) << c.output << " in reads of " << chunk;
    }
  }
}

}  // namespace
}  // namespace gorv
