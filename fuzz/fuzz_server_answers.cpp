// Answers of a server as any status and body: every way the client reads an
// answer refuses or decodes it without a crash, and the text logged for it
// carries no key or account key, and nothing of an answer that is no JSON.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/models.hpp"
#include "api/request.hpp"
#include "api/response.hpp"
#include "fuzz_check.hpp"
#include "shell/io_streams.hpp"
#include "shell/logger.hpp"
#include "util/json.hpp"
#include "util/secrets.hpp"

namespace {

using namespace gorv;
using fuzz::require;

template <class T>
void decodeAs(const api::Response& response, std::string_view key) {
  (void)api::decodeAnswer<T>(response, key);
}

// No member named like a secret keeps a value other than the mask, at any depth.
bool secretsMasked(const util::Json& value) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if ((name == "key" || name == "account_key") && member != util::kSecretMask) {
        return false;
      }
      if (!secretsMasked(member)) {
        return false;
      }
    }
  } else if (value.is_array()) {
    for (const auto& item : value) {
      if (!secretsMasked(item)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  IOStreams::process().Err().SetOutput(std::make_shared<DiscardWriter>());
  IOStreams::process().Out().SetOutput(std::make_shared<DiscardWriter>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  static const int kStatuses[] = {200, 201, 204, 298, 299, 302, 401, 404, 422, 500};
  api::HttpResponse http;
  http.status = kStatuses[data[0] % std::size(kStatuses)];
  http.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  api::Response response(http);

  (void)response.Body();
  (void)response.ErrorMessage();
  (void)response.GetCsrfToken();
  decodeAs<std::vector<api::CodeReview>>(response, "results");
  decodeAs<std::vector<api::MultiRepoCodeReview>>(response, "results");
  decodeAs<std::vector<api::Repository>>(response, "results");
  decodeAs<api::CodeReview>(response, "");
  decodeAs<api::MultiRepoCodeReview>(response, "");
  decodeAs<api::Project>(response, "");
  decodeAs<api::InstanceSettings>(response, "");
  decodeAs<api::Depot>(response, "");

  std::string logged = api::maskedBodyForLog(http.body, "text/html");
  if (auto document = util::parseJson(http.body); document) {
    auto reread = util::parseJson(logged);
    require(reread.has_value(), "the logged form of a JSON answer is JSON");
    require(secretsMasked(*reread), "keys and account keys are masked in the log");
  } else {
    require(http.body.empty() || logged == fmt::format("[answer of {} bytes not shown: text/html]",
                                                       http.body.size()),
            "an answer that is no JSON is never logged");
  }
  return 0;
}
