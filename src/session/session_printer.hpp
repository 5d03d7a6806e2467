// The text that shows stored sessions: one line each, or the store's JSON form
// with every key masked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "session/session.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::session {

struct SessionPrinterServiceOpts {
  bool Long = false;
};

// What shows the sessions: in the short form one line per session (each with
// its line end, printed one by one), in the long form the JSON text (printed
// as a line).
struct SessionsText {
  std::vector<std::string> lines;
  std::optional<std::string> json;
};

class SessionPrinterService {
 public:
  SessionPrinterService(std::vector<session::Session> sessions, SessionPrinterServiceOpts opts)
      : sessions_(std::move(sessions)), opts_(opts) {}

  SessionsText Text() const;

 private:
  std::vector<session::Session> sessions_;
  SessionPrinterServiceOpts opts_;
};

// The sessions as a JSON array for --json: instance, company, user and
// whether a key is stored. Keys, their identifiers and every other secret stay
// out; credentials in an instance URL are masked.
util::OrderedJson sessionsJson(const std::vector<session::Session>& sessions);

}  // namespace gorv::session
