#include "session/session_loader.hpp"

#include "shell/logger.hpp"
#include "util/files.hpp"

namespace gorv::session {

std::string SessionLoaderService::attr(const char* name) const {
  auto it = attrs_.find(name);
  return it == attrs_.end() ? std::string() : it->second;
}

Result<std::vector<models::Session>> SessionLoaderService::LoadAll() const {
  auto it = opts_.find("apiKeysPath");
  std::string path = it == opts_.end() ? std::string() : it->second;
  if (util::pathState(path) == util::PathState::Missing) {
    return std::vector<models::Session>{};
  }
  auto text = util::readFile(path);
  if (!text) {
    logger::Error("Failed to read sessions:", text.error().message);
    return fail(text.error());
  }
  auto sessions = models::decodeSessions(*text);
  if (!sessions) {
    logger::Error("Failed to decode sessions:", sessions.error().message);
    return fail(fmt::format("Failed to decode {}: {}", path, sessions.error().message));
  }
  return sessions;
}

Result<std::vector<models::Session>> SessionLoaderService::Load() const {
  auto all = LoadAll();
  if (!all) {
    return all;
  }
  std::string instance = attr("instance");
  std::string company = attr("company");
  std::string user = attr("user");
  std::vector<models::Session> matches;
  for (auto& session : *all) {
    if ((instance.empty() || session.Instance == instance) &&
        (company.empty() || session.Company == company) && (user.empty() || session.User == user)) {
      matches.push_back(std::move(session));
    }
  }
  return matches;
}

Result<void> saveSessions(const std::string& apiKeysPath,
                          const std::vector<models::Session>& sessions) {
  auto written =
      util::writeFileAtomic(apiKeysPath, models::encodeSessions(sessions), util::kPrivateFileMode);
  if (!written) {
    logger::Error("Failed to write sessions:", written.error().message);
  }
  return written;
}

}  // namespace gorv::session
