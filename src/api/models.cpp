/*
 * Fills the records of the models from parsed JSON and answers a few questions about a repository.
 * The decodeJson overload for a record lets null pass, refuses other values that are not objects
 * and then reads the members one by one. Records with nested members go through Decoder, which
 * calls decodeJson again for each of them, so a code review can hold a multi-repository review
 * that holds code reviews in turn. Fields are merged into `out` as they are read, so a failed
 * decode can leave it partly filled.
 */
#include "api/models.hpp"

#include <re2/re2.h>

namespace gorv::api {

namespace {

Result<void> notAnObject(const util::Json& value, std::string_view record) {
  return failf("cannot decode {} into {}", util::typeName(value), record);
}

// Nested records: decoded after the reader's own members, first error wins.
class Decoder {
 public:
  // `where` is the record's name, handed on to the reader.
  Decoder(const util::Json& value, std::string where) : reader(value, std::move(where)) {}

  // Creates the record only when the member is there, so an empty optional after decoding means
  // the server did not send it. A record already present is kept and merged into.
  template <class T>
  void optional(std::string_view key, std::optional<T>& out) {
    if (const util::Json* member = reader.object(key)) {
      if (!out) {
        out.emplace();
      }
      keep(decodeJson(*member, *out));
    }
  }

  // Like optional, but an existing object is changed in place, so other holders of the same
  // pointer see the new values too.
  template <class T>
  void shared(std::string_view key, std::shared_ptr<T>& out) {
    if (const util::Json* member = reader.object(key)) {
      if (!out) {
        out = std::make_shared<T>();
      }
      keep(decodeJson(*member, *out));
    }
  }

  // The list is replaced as a whole: the vector overload collects the elements apart, so one bad
  // element leaves `out` untouched.
  template <class T>
  void list(std::string_view key, std::vector<T>& out) {
    if (const util::Json* member = reader.array(key)) {
      keep(decodeJson(*member, out));
    }
  }

  void textMap(std::string_view key, std::map<std::string, std::string>& out) {
    if (const util::Json* member = reader.object(key)) {
      keep(decodeJson(*member, out));
    }
  }

  // The reader's own error goes before a nested one, whatever the order of the calls. With a bad
  // title and a bad project in a code review, the title is reported although the project was read
  // first.
  Result<void> result() {
    if (auto ok = reader.result(); !ok) {
      return ok;
    }
    if (!nested_.empty()) {
      return fail(nested_);
    }
    return {};
  }

  // Public so that the decoders read plain members through it directly; its errors are collected
  // by result().
  util::JsonReader reader;

 private:
  // Keeps the first nested error and drops later ones. An empty nested_ means no error so far.
  void keep(Result<void> ok) {
    if (!ok && nested_.empty()) {
      nested_ = ok.error().message;
    }
  }
  std::string nested_;
};

}  // namespace

// Looks up with find, which adds nothing to the map; a repository without a "kind" property is
// neither a manifest nor a wiki.
bool Repository::IsManifest() const {
  auto it = Properties.find("kind");
  return it != Properties.end() && it->second == "manifest";
}

bool Repository::IsWiki() const {
  auto it = Properties.find("kind");
  return it != Properties.end() && it->second == "wiki";
}

std::string Repository::CleanHttpUrl() const {
  static const RE2 credentials("://.*@");
  std::string url = HttpUrl;
  RE2::GlobalReplace(&url, credentials, "://");
  return url;
}

// Returns a reference into this record, valid only while the record lives and the field is not
// changed. "https" also gives SshUrl.
const std::string& Repository::CloneUrl(const std::string& protocol) const {
  return protocol == "http" ? HttpUrl : SshUrl;
}

Result<void> decodeJson(const util::Json& value, Project& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_object()) {
    return notAnObject(value, "Project");
  }
  // No nested records here, so the plain reader is enough.
  util::JsonReader reader(value, "Project");
  reader.text("short_name", out.ShortName);
  reader.text("uuid", out.Uuid);
  reader.text("depot", out.Depot);
  reader.flag("automatic_depot_creation", out.AutomaticDepotCreation);
  return reader.result();
}

Result<void> decodeJson(const util::Json& value, Repository& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_object()) {
    return notAnObject(value, "Repository");
  }
  Decoder decoder(value, "Repository");
  decoder.reader.text("short_name", out.ShortName);
  decoder.reader.text("uuid", out.Uuid);
  decoder.reader.text("ssh_url", out.SshUrl);
  decoder.reader.text("http_url", out.HttpUrl);
  // Merged key by key: properties already in `out` that the answer lacks are kept.
  decoder.textMap("properties", out.Properties);
  decoder.reader.text("default_base_branch", out.DefaultBaseBranch);
  return decoder.result();
}

Result<void> decodeJson(const util::Json& value, Depot& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_object()) {
    return notAnObject(value, "Depot");
  }
  util::JsonReader reader(value, "Depot");
  reader.text("map", out.Map);
  return reader.result();
}

Result<void> decodeJson(const util::Json& value, InstanceSettings& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_object()) {
    return notAnObject(value, "InstanceSettings");
  }
  util::JsonReader reader(value, "InstanceSettings");
  reader.text("auth_method", out.AuthMethod);
  return reader.result();
}

Result<void> decodeJson(const util::Json& value, CodeReview& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_object()) {
    return notAnObject(value, "CodeReview");
  }
  Decoder decoder(value, "CodeReview");
  decoder.shared("multi_code_review", out.MultiRepoCodeReview);
  decoder.optional("project", out.Project);
  decoder.optional("repository", out.Repository);
  decoder.reader.text("uuid", out.Uuid);
  // The server's "id" is the review number that the action paths use; the uuid is separate.
  decoder.reader.integer("id", out.Number);
  decoder.reader.text("title", out.Title);
  decoder.reader.text("description", out.Description);
  decoder.reader.text("head_branch", out.HeadBranch);
  decoder.reader.text("base_branch", out.BaseBranch);
  decoder.reader.text("state", out.State);
  decoder.reader.text("merge_state", out.MergeState);
  return decoder.result();
}

Result<void> decodeJson(const util::Json& value, MultiRepoCodeReview& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_object()) {
    return notAnObject(value, "MultiRepoCodeReview");
  }
  Decoder decoder(value, "MultiRepoCodeReview");
  decoder.optional("project", out.Project);
  decoder.optional("repository", out.Repository);
  // Each element is decoded as a CodeReview, which may again carry its parent under
  // "multi_code_review".
  decoder.list("code_reviews", out.CodeReviews);
  decoder.reader.text("uuid", out.Uuid);
  decoder.reader.integer("id", out.Number);
  decoder.reader.text("title", out.Title);
  decoder.reader.text("description", out.Description);
  decoder.reader.text("state", out.State);
  decoder.reader.text("merge_state", out.MergeState);
  return decoder.result();
}

Result<void> decodeJson(const util::Json& value, std::string& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_string()) {
    return failf("cannot decode {} into a text", util::typeName(value));
  }
  out = value.get<std::string>();
  return {};
}

Result<void> decodeJson(const util::Json& value, long long& out) {
  if (value.is_null()) {
    return {};
  }
  // Takes whole numbers only: 7 passes, while 7.0 and the text "7" are refused.
  if (!value.is_number_integer()) {
    return failf("cannot decode {} into an integer", util::typeName(value));
  }
  out = value.get<long long>();
  return {};
}

Result<void> decodeJson(const util::Json& value, bool& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_boolean()) {
    return failf("cannot decode {} into a boolean", util::typeName(value));
  }
  out = value.get<bool>();
  return {};
}

Result<void> decodeJson(const util::Json& value, std::map<std::string, std::string>& out) {
  if (value.is_null()) {
    return {};
  }
  if (!value.is_object()) {
    return failf("cannot decode {} into a map of texts", util::typeName(value));
  }
  // Null entries are skipped and leave an existing key alone. A value that is not a text stops the
  // loop, and the entries copied before it remain in `out`.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.value().is_null()) {
      continue;
    }
    if (!it.value().is_string()) {
      return failf("cannot decode {} into the text {}", util::typeName(it.value()), it.key());
    }
    out[it.key()] = it.value().get<std::string>();
  }
  return {};
}

// Copies the value as it is. Unlike the other overloads it also takes over null, which replaces
// what `out` held.
Result<void> decodeJson(const util::Json& value, util::Json& out) {
  out = value;
  return {};
}

}  // namespace gorv::api
