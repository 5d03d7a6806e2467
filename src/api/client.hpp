// The client of a Gorvane instance: requests against the instance of its
// credentials, with their authorization and anti-forgery headers, and one method per
// server operation the program uses.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/credentials.hpp"
#include "api/request.hpp"
#include "api/response.hpp"
#include "api/transport.hpp"
#include "util/result.hpp"

namespace gorv::api {

inline constexpr const char* kGetLimit = "10000";

// "http://" in front unless the text starts with http or https.
std::string prependProtocol(std::string_view url);

class Client {
 public:
  // The credentials are read for every request: a value set on them later
  // (an account key after logging in, a page's token) applies to the next one.
  Client(Credentials credentials, std::shared_ptr<Transport> httpClient);

  std::string baseUrl() const;
  std::string baseUrlV2() const;
  std::string adminBaseUrl() const;

  // Adds limit=10000 to the query map (made when absent).
  Result<Response> Get(const std::string& url, Query* query = nullptr);
  Result<Response> Post(const std::string& url, const Body& body = std::nullopt,
                        const Headers* headers = nullptr);
  Result<Response> Put(const std::string& url, const Body& body = std::nullopt);
  Result<Response> Delete(const std::string& url);
  Result<Request> initRequest(std::string method, const std::string& url, const Query* query,
                              const Body& body, const Headers* headers);

  // User-side endpoints. Listing methods write their fixed entries into the
  // caller's query map when one is given.
  Result<Response> GetInstanceSettings();
  Result<Response> GetDepots();
  Result<Response> CreateSession(const Body& body);
  Result<Response> GetApiKeys();
  Result<Response> CreateApiKey(const Body& body);
  Result<Response> DeleteApiKey(const std::string& uuid);
  Result<Response> GetAccountProjects();
  Result<Response> GetProjects();
  Result<Response> GetRepositories(const std::string& project, Query* query = nullptr);
  Result<Response> CreateRepository(const std::string& project, const Body& body);
  Result<Response> GetCodeReviews(const std::string& project, Query* query = nullptr);
  Result<Response> GetMyCodeReviews(const std::string& project, Query* query = nullptr);
  Result<Response> GetMyChildCodeReviews(const std::string& project, Query* query = nullptr);
  Result<Response> CreateCodeReview(const std::string& project, const Body& body);
  Result<Response> MergeCodeReview(const std::string& project, long long number, const Body& body);
  Result<Response> RevertCodeReview(const std::string& project, long long number, const Body& body);
  Result<Response> CloseCodeReview(const std::string& project, long long number, const Body& body);
  Result<Response> ReopenCodeReview(const std::string& project, long long number, const Body& body);
  Result<Response> GetMultiRepoCodeReviews(const std::string& project, Query* query = nullptr);
  Result<Response> GetMyMultiRepoCodeReviews(const std::string& project, Query* query = nullptr);
  Result<Response> CreateMultiRepoCodeReview(const std::string& project, const Body& body);
  Result<Response> MergeMultiRepoCodeReview(const std::string& project, long long number,
                                            const Body& body);
  Result<Response> RevertMultiRepoCodeReview(const std::string& project, long long number,
                                             const Body& body);
  Result<Response> CloseMultiRepoCodeReview(const std::string& project, long long number,
                                            const Body& body);

  // Administration pages and bots.
  Result<Response> AdminGetLoginPage();
  Result<Response> AdminCreateSession(const Body& body);
  Result<Response> AdminGetPreferencesPage();
  Result<Response> AdminUpdatePreferences(const Body& body);
  Result<Response> AdminAddZeltaFingerprint(const Body& body);
  Result<Response> AdminUpdateZeltaProperty(const std::string& propertyId, const Body& body);
  Result<Response> AdminCreateZeltaExtension(const Body& body);
  Result<Response> AdminUpdateZeltaExtension(const std::string& extensionId);
  Result<Response> AdminSetZeltaAccountKey(const Body& body);
  Result<Response> CreateBot(const Body& body);
  Result<Response> GetBot(const std::string& shortName);

  Credentials& credentials() { return credentials_; }
  const Credentials& credentials() const { return credentials_; }

 private:
  Result<Response> run(std::string method, const std::string& url, const Query* query,
                       const Body& body, const Headers* headers);

  Credentials credentials_;
  std::shared_ptr<Transport> httpClient_;
};

// A client with an HTTP client of its own; libcurl is loaded on its first request.
Client NewClient(Credentials credentials, TransportOptions options = {});

}  // namespace gorv::api
