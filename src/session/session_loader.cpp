/*
 * Turns the store file into sessions and back: LoadAll reads and decodes the whole file, Load
 * narrows that list by the filters, and saveSessions writes a full list over the file. Failures
 * are logged here and also returned. The code takes no lock itself, so a caller that loads,
 * changes and saves must hold one across all three steps.
 */
#include "session/session_loader.hpp"

#include "shell/logger.hpp"
#include "util/files.hpp"

namespace gorv::session {

std::string SessionLoaderService::attr(const char* name) const {
  auto it = attrs_.find(name);
  return it == attrs_.end() ? std::string() : it->second;
}

Result<std::vector<session::Session>> SessionLoaderService::LoadAll() const {
  auto it = opts_.find("apiKeysPath");
  std::string path = it == opts_.end() ? std::string() : it->second;
  // Only a missing store counts as empty. In any other state the read goes on, so an unreadable
  // file is an error and not an empty list that a later save would write over the sessions.
  if (util::pathState(path) == util::PathState::Missing) {
    return std::vector<session::Session>{};
  }
  auto text = util::readFile(path);
  if (!text) {
    logger::Error("Failed to read sessions:", text.error().message);
    return fail(text.error());
  }
  auto sessions = session::decodeSessions(*text);
  if (!sessions) {
    logger::Error("Failed to decode sessions:", sessions.error().message);
    return fail(fmt::format("Failed to decode {}: {}", path, sessions.error().message));
  }
  return sessions;
}

Result<std::vector<session::Session>> SessionLoaderService::Load() const {
  auto all = LoadAll();
  if (!all) {
    return all;
  }
  std::string instance = attr("instance");
  std::string company = attr("company");
  std::string user = attr("user");
  std::vector<session::Session> matches;
  for (auto& session : *all) {
    // An empty filter lets each session pass, so without filters the result equals that of
    // LoadAll.
    if ((instance.empty() || session.Instance == instance) &&
        (company.empty() || session.Company == company) && (user.empty() || session.User == user)) {
      matches.push_back(std::move(session));
    }
  }
  return matches;
}

Result<void> saveSessions(const std::string& apiKeysPath,
                          const std::vector<session::Session>& sessions) {
  auto written =
      util::writeFileAtomic(apiKeysPath, session::encodeSessions(sessions), util::kPrivateFileMode);
  if (!written) {
    logger::Error("Failed to write sessions:", written.error().message);
  }
  return written;
}

}  // namespace gorv::session
