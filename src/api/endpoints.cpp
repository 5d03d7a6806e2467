// One method per server operation: verb, path under a base URL, fixed query
// entries. Values placed in a path are escaped so that each stays one segment.
#include "api/client.hpp"
#include "api/url.hpp"

namespace gorv::api {

namespace {

// Gives the caller's map, or `local` when there is none. The result is a reference, so `local` has
// to be declared in the calling method and live until its Get has returned.
Query& ensure(Query* query, Query& local) {
  return query != nullptr ? *query : local;
}

// Only the project is escaped. `rest` goes in as it is, so it must be a fixed path text and not a
// value from outside.
std::string projectPath(const std::string& project, std::string_view rest) {
  return fmt::format("projects/{}/{}", pathSegment(project), rest);
}

// For example project "web", kind "code_reviews", number 42 and action "merge" give
// "projects/web/code_reviews/42/actions/merge". Kind and action are fixed texts from the callers
// and are not escaped; the number is written as plain digits.
std::string actionPath(const std::string& project, std::string_view kind, long long number,
                       std::string_view action) {
  return fmt::format("projects/{}/{}/{}/actions/{}", pathSegment(project), kind, number, action);
}

}  // namespace

// Passes no query map, yet the request still carries a limit, because Get makes a map of its own.
Result<Response> Client::GetInstanceSettings() {
  return Get(baseUrl() + "instance_settings");
}

Result<Response> Client::GetDepots() {
  return Get(baseUrl() + "depots");
}

// Only sends the body and hands back the answer. An account key in that answer is not stored:
// until the caller sets it through credentials(), later requests go on with the credentials they
// had.
Result<Response> Client::CreateSession(const Body& body) {
  return Post(baseUrl() + "account/sessions", body);
}

Result<Response> Client::GetApiKeys() {
  return Get(baseUrl() + "account/api_keys");
}

Result<Response> Client::CreateApiKey(const Body& body) {
  return Post(baseUrl() + "account/api_keys", body);
}

// The uuid is escaped, so a slash in it cannot turn the request into a DELETE of another path.
Result<Response> Client::DeleteApiKey(const std::string& uuid) {
  return Delete(baseUrl() + "account/api_keys/" + pathSegment(uuid));
}

Result<Response> Client::GetAccountProjects() {
  return Get(baseUrl() + "account/projects");
}

Result<Response> Client::GetProjects() {
  return Get(baseUrl() + "projects");
}

Result<Response> Client::GetRepositories(const std::string& project, Query* query) {
  return Get(baseUrl() + projectPath(project, "repositories"), query);
}

Result<Response> Client::CreateRepository(const std::string& project, const Body& body) {
  return Post(baseUrl() + projectPath(project, "repositories"), body);
}

// The expand entry replaces one the caller set; the caller's other entries are kept. It asks for
// the nested records that CodeReview decodes into its optional and shared fields, which otherwise
// stay empty.
Result<Response> Client::GetCodeReviews(const std::string& project, Query* query) {
  Query local;
  Query& q = ensure(query, local);
  q["expand"] = "multi_code_review,project,repository";
  return Get(baseUrl() + projectPath(project, "code_reviews"), &q);
}

// The listing hangs under the account and not under a project, so the project travels as a query
// entry. It is not passed through pathSegment: NewRequest encodes the whole query, and escaping
// here as well would encode it twice.
Result<Response> Client::GetMyCodeReviews(const std::string& project, Query* query) {
  Query local;
  Query& q = ensure(query, local);
  q["expand"] = "project,repository";
  q["project_id"] = project;
  return Get(baseUrl() + "account/code_reviews", &q);
}

// Same path as GetMyCodeReviews; the code_review_type entry narrows it to child reviews. The
// parent is expanded in place of the repository, so the decoded records have MultiRepoCodeReview
// to go by.
Result<Response> Client::GetMyChildCodeReviews(const std::string& project, Query* query) {
  Query local;
  Query& q = ensure(query, local);
  q["expand"] = "multi_code_review,project";
  q["code_review_type"] = "child";
  q["project_id"] = project;
  return Get(baseUrl() + "account/code_reviews", &q);
}

Result<Response> Client::CreateCodeReview(const std::string& project, const Body& body) {
  return Post(baseUrl() + projectPath(project, "code_reviews"), body);
}

// Merge, revert, close and reopen differ only in the last path segment. `number` is the review's
// number, which the models read from the member "id", and not its uuid.
Result<Response> Client::MergeCodeReview(const std::string& project, long long number,
                                         const Body& body) {
  return Put(baseUrl() + actionPath(project, "code_reviews", number, "merge"), body);
}

Result<Response> Client::RevertCodeReview(const std::string& project, long long number,
                                          const Body& body) {
  return Put(baseUrl() + actionPath(project, "code_reviews", number, "revert"), body);
}

Result<Response> Client::CloseCodeReview(const std::string& project, long long number,
                                         const Body& body) {
  return Put(baseUrl() + actionPath(project, "code_reviews", number, "close"), body);
}

Result<Response> Client::ReopenCodeReview(const std::string& project, long long number,
                                          const Body& body) {
  return Put(baseUrl() + actionPath(project, "code_reviews", number, "reopen"), body);
}

// Uses include for the child reviews, which fill the CodeReviews list when the answer is decoded,
// and expand for the project.
Result<Response> Client::GetMultiRepoCodeReviews(const std::string& project, Query* query) {
  Query local;
  Query& q = ensure(query, local);
  q["expand"] = "project";
  q["include"] = "code_reviews";
  return Get(baseUrl() + projectPath(project, "multi_code_reviews"), &q);
}

// Lists the same path as GetMultiRepoCodeReviews and narrows it by creator. The name comes from
// the credentials at the time of the call, so User has to be set before; the child reviews are not
// asked for here.
Result<Response> Client::GetMyMultiRepoCodeReviews(const std::string& project, Query* query) {
  Query local;
  Query& q = ensure(query, local);
  q["expand"] = "project";
  q["creator"] = credentials_.User;
  return Get(baseUrl() + projectPath(project, "multi_code_reviews"), &q);
}

Result<Response> Client::CreateMultiRepoCodeReview(const std::string& project, const Body& body) {
  return Post(baseUrl() + projectPath(project, "multi_code_reviews"), body);
}

Result<Response> Client::MergeMultiRepoCodeReview(const std::string& project, long long number,
                                                  const Body& body) {
  return Put(baseUrl() + actionPath(project, "multi_code_reviews", number, "merge"), body);
}

Result<Response> Client::RevertMultiRepoCodeReview(const std::string& project, long long number,
                                                   const Body& body) {
  return Put(baseUrl() + actionPath(project, "multi_code_reviews", number, "revert"), body);
}

Result<Response> Client::CloseMultiRepoCodeReview(const std::string& project, long long number,
                                                  const Body& body) {
  return Put(baseUrl() + actionPath(project, "multi_code_reviews", number, "close"), body);
}

Result<Response> Client::AdminGetLoginPage() {
  return Get(adminBaseUrl() + "login");
}

// The client does not pick up the anti-forgery token by itself. A caller reads it from a page with
// GetCsrfToken and stores it in credentials().CsrfToken before this call, so that initRequest
// sends it along.
Result<Response> Client::AdminCreateSession(const Body& body) {
  return Post(adminBaseUrl() + "sessions", body);
}

Result<Response> Client::AdminGetPreferencesPage() {
  return Get(adminBaseUrl() + "preferences");
}

Result<Response> Client::AdminUpdatePreferences(const Body& body) {
  return Post(adminBaseUrl() + "preferences", body);
}

Result<Response> Client::AdminAddZeltaFingerprint(const Body& body) {
  return Post(adminBaseUrl() + "preferences/add_zelta_fingerprint", body);
}

Result<Response> Client::AdminUpdateZeltaProperty(const std::string& propertyId, const Body& body) {
  return Put(adminBaseUrl() + "zelta_properties/" + pathSegment(propertyId), body);
}

Result<Response> Client::AdminCreateZeltaExtension(const Body& body) {
  return Post(adminBaseUrl() + "zelta_extensions", body);
}

// Sends a PUT without a body; the extension is named by the path alone.
Result<Response> Client::AdminUpdateZeltaExtension(const std::string& extensionId) {
  return Put(adminBaseUrl() + "zelta_extensions/" + pathSegment(extensionId));
}

// The fixed last segment stands where AdminUpdateZeltaExtension puts an extension id.
Result<Response> Client::AdminSetZeltaAccountKey(const Body& body) {
  return Put(adminBaseUrl() + "zelta_extensions/set_account_key", body);
}

// The base URL contains "/api/v2/", which makes initRequest switch to the vnd.api+json media type
// and the Token form of the account key. The body has to be built for that media type.
Result<Response> Client::CreateBot(const Body& body) {
  return Post(baseUrlV2() + "bots", body);
}

Result<Response> Client::GetBot(const std::string& shortName) {
  return Get(baseUrlV2() + "bots/" + pathSegment(shortName));
}

}  // namespace gorv::api
