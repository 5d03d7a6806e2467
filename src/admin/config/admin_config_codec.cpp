/*
 * Translates the admin configuration between JSON trees and AdminConfig records, and hides secret
 * values in trees and in raw text. Decoding takes two passes: reader-based functions fill the
 * known members, then UnknownKeeper walks the same tree beside the finished record and stores
 * unmatched members in the Unknown lists. Encoding builds an object from each record and sends it
 * through withUnknown, which puts those members back near their old place, so reading and then
 * writing keeps them. The key tables tie both directions together. Text masking scans the original
 * characters so that the layout survives, then parses its own result and compares it with what
 * tree masking would give.
 */
#include "admin/config/admin_config_codec.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "util/ansi.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::admin::config {

namespace {

using util::Json;
using util::JsonReader;
using util::OrderedJson;

// The members each record knows, in the order the record form writes them
// (not constexpr: g++ refuses an initializer list of static storage there).
using Keys = std::initializer_list<std::string_view>;
// These tables serve both directions: unknownMembers treats a name missing here as unknown, and
// withUnknown copies only listed names once a record has unknown members. A member added to a
// decoder and encoder must be listed too, or its newly encoded value is dropped in favour of the
// one kept from the file.
const Keys kAdminConfigKeys = {"deployments", "environment", "persistent"};
const Keys kDeploymentKeys = {"name", "components", "verification_steps"};
const Keys kComponentKeys = {"type", "attributes", "servers"};
const Keys kServerKeys = {"hostname", "attributes", "ssh_config", "deployment_steps",
                              "deployment_attributes"};
const Keys kSshConfigKeys = {
    "auth_method", "port",         "username_source", "username",
    "key_path",    "key_password", "password",        "skip_host_key_verification"};
const Keys kDeploymentStepKeys = {"id", "description", "status", "attributes"};
const Keys kVerificationStepResultKeys = {"id", "description", "status"};
// Empty, so every member of "environment" counts as unknown and is carried from decoding to
// encoding by that route alone.
const Keys kEnvironmentKeys = {};
const Keys kPersistentKeys = {"yes", "verbose"};

// The member that decoding reads for `key`: the exact name, else the first
// name equal to it without regard to case in byte order (the first that
// util::findMember meets in a sorted tree); nullptr when there is none.
const OrderedJson* decodedMember(const OrderedJson& object, std::string_view key) {
  // Points at a key inside `object`, so the object must not change during the search.
  const std::string* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) {
      return &it.value();
    }
    // With "Port" and "PORT" both present, "PORT" wins because 'O' sorts before 'o'; an exact
    // "port" further on still beats both.
    if (util::equalsIgnoreCase(it.key(), key) && (found == nullptr || it.key() < *found)) {
      found = &it.key();
    }
  }
  return found == nullptr ? nullptr : &object.at(*found);
}

// The members of `object` that no known name matches (without regard to
// case), in file order, each after the known member before it (with
// `inFileOrder` false, the tree's order is not the file's: all go first). A
// second spelling of a known name is not kept: written back, it would be read
// in place of the member when that one is empty.
UnknownMembers unknownMembers(const OrderedJson& object, Keys known, bool inFileOrder) {
  UnknownMembers unknown;
  // Traced for the top level: in {"a": 1, "deployments": [], "b": 2}, "a" gets the empty anchor
  // and "b" gets "deployments".
  std::string after;
  for (auto it = object.begin(); it != object.end(); ++it) {
    auto key = std::find_if(known.begin(), known.end(), [&](std::string_view name) {
      return util::equalsIgnoreCase(it.key(), name);
    });
    if (key != known.end()) {
      // Stores the table's spelling, not the file's, because withUnknown compares anchors with
      // table names: a member after "Persistent" is anchored to "persistent".
      after = inFileOrder ? std::string(*key) : "";
      continue;
    }
    unknown.push_back({it.key(), it.value(), after});
  }
  return unknown;
}

// The record's members as encoded (in `known`, in the order of `keys`) with
// its unknown members put back after the members they followed.
OrderedJson withUnknown(OrderedJson known, Keys keys, const UnknownMembers& unknown) {
  if (unknown.empty()) {
    return known;
  }
  // Built anew because an ordered object appends new names at its end and could not take a member
  // in the middle. With "note" anchored to "name", a deployment comes out as name, note,
  // components.
  OrderedJson out = OrderedJson::object();
  auto putAfter = [&](std::string_view anchor) {
    for (const auto& member : unknown) {
      if (member.After == anchor) {
        out[member.Name] = member.Value;
      }
    }
  };
  // The empty anchor marks members that stood before the first known one, or the whole list when
  // the tree was not in file order.
  putAfter("");
  for (std::string_view key : keys) {
    if (auto it = known.find(key); it != known.end()) {
      out[std::string(key)] = std::move(it.value());
    }
    // Runs even if `key` was not encoded, so members that followed an omitted empty list still
    // land between the right neighbours.
    putAfter(key);
  }
  // Anchors no decoding made (a record built in code) end the object.
  for (const auto& member : unknown) {
    // Skips names already placed, so this pass adds only what the anchors above did not reach.
    if (!out.contains(member.Name)) {
      out[member.Name] = member.Value;
    }
  }
  return out;
}

// Walks a decoded record's tree beside the record, keeping what it does not know.
class UnknownKeeper {
 public:
  // Pass false for a tree whose members were sorted: their neighbours there say nothing about
  // their place in the file.
  explicit UnknownKeeper(bool inFileOrder) : inFileOrder_(inFileOrder) {}

  // Needs a record already decoded from this same tree, since it matches the two by member name
  // and list position. The private overloads continue downward, one for each record type that has
  // children of its own.
  void keep(const OrderedJson& tree, AdminConfig& config) const {
    config.Unknown = unknownMembers(tree, kAdminConfigKeys, inFileOrder_);
    // An absent list has no records that could hold unknown members, so there is nothing to walk.
    if (config.Deployments) {
      eachItem(tree, "deployments", *config.Deployments,
               [&](const OrderedJson& item, Deployment& deployment) { keep(item, deployment); });
    }
    if (const OrderedJson* environment = object(tree, "environment");
        environment && config.Environment) {
      config.Environment->Unknown = unknownMembers(*environment, kEnvironmentKeys, inFileOrder_);
    }
    if (const OrderedJson* persistent = object(tree, "persistent");
        persistent && config.Persistent) {
      config.Persistent->Unknown = unknownMembers(*persistent, kPersistentKeys, inFileOrder_);
    }
  }

 private:
  static const OrderedJson* object(const OrderedJson& tree, std::string_view key) {
    // Goes through decodedMember so that, when a name appears in several spellings, unknown
    // members come from the same object the record was decoded from.
    const OrderedJson* member = decodedMember(tree, key);
    return member != nullptr && member->is_object() ? member : nullptr;
  }

  // Decoding made one record of each element of the list, in order.
  template <class T, class Keep>
  static void eachItem(const OrderedJson& tree, std::string_view key, std::vector<T>& records,
                       Keep keepItem) {
    const OrderedJson* list = decodedMember(tree, key);
    // The equal sizes make the shared index below valid for both sides; on a mismatch the records
    // keep their Unknown lists as they were.
    if (list == nullptr || !list->is_array() || list->size() != records.size()) {
      return;
    }
    for (size_t i = 0; i < records.size(); ++i) {
      keepItem((*list)[i], records[i]);
    }
  }

  void keep(const OrderedJson& tree, Deployment& deployment) const {
    deployment.Unknown = unknownMembers(tree, kDeploymentKeys, inFileOrder_);
    eachItem(tree, "components", deployment.Components,
             [&](const OrderedJson& item, Component& component) { keep(item, component); });
    eachItem(tree, "verification_steps", deployment.VerificationSteps,
             [&](const OrderedJson& item, VerificationStepResult& result) {
               result.Unknown = unknownMembers(item, kVerificationStepResultKeys, inFileOrder_);
             });
  }

  void keep(const OrderedJson& tree, Component& component) const {
    component.Unknown = unknownMembers(tree, kComponentKeys, inFileOrder_);
    eachItem(tree, "servers", component.Servers,
             [&](const OrderedJson& item, Server& server) { keep(item, server); });
  }

  void keep(const OrderedJson& tree, Server& server) const {
    server.Unknown = unknownMembers(tree, kServerKeys, inFileOrder_);
    // Both sides must exist: the record is optional, and the tree may hold something other than an
    // object under this name.
    if (const OrderedJson* ssh = object(tree, "ssh_config"); ssh && server.SshConfig) {
      server.SshConfig->Unknown = unknownMembers(*ssh, kSshConfigKeys, inFileOrder_);
    }
    eachItem(tree, "deployment_steps", server.DeploymentSteps,
             [&](const OrderedJson& item, DeploymentStep& step) {
               step.Unknown = unknownMembers(item, kDeploymentStepKeys, inFileOrder_);
             });
  }

  bool inFileOrder_;
};

// A member name in a path: as it is when it is a plain word, else quoted.
std::string pathStep(const std::string& name) {
  // An empty name is not plain, since it would leave a bare dot; it comes out quoted as [""].
  bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
  if (plain) {
    return "." + name;
  }
  // Quoting keeps a name with a dot from looking like two steps: "a.b" becomes ["a.b"], while
  // "note" becomes .note. The replace handler matters because dump() otherwise throws on invalid
  // UTF-8.
  return "[" +
         util::printable(
             OrderedJson(name).dump(-1, ' ', false, OrderedJson::error_handler_t::replace)) +
         "]";
}

void addPaths(const std::string& where, const UnknownMembers& unknown,
              std::vector<std::string>& paths) {
  for (const auto& member : unknown) {
    std::string step = pathStep(member.Name);
    // At the top level there is nothing to join to, so the leading dot goes: "note", not ".note".
    // A quoted step keeps its brackets there.
    paths.push_back(where.empty() && step.front() == '.' ? step.substr(1) : where + step);
  }
}

// Leaves `out` untouched when the reader yields no object. The returned result is the reader's
// own, so a caller that ends with this call also passes on the outcome of its earlier reads.
Result<void> decodeAttributes(JsonReader& reader, std::string_view key, Attributes& out) {
  if (const Json* map = reader.object(key)) {
    Attributes attributes;
    for (auto it = map->begin(); it != map->end(); ++it) {
      attributes[it.key()] = it.value();
    }
    out = std::move(attributes);
  }
  return reader.result();
}

// Decodes every element of a list member with `decode`; elements must be objects.
template <class T, class Decode>
Result<void> decodeList(JsonReader& reader, std::string_view key, const char* what,
                        std::vector<T>& out, Decode decode) {
  const Json* list = reader.array(key);
  if (list == nullptr) {
    // No list is not an error by itself: the reader's result decides, and `out` keeps its value.
    return reader.result();
  }
  // Filled aside and moved over only after the last element succeeded, so a failure halfway leaves
  // `out` unchanged.
  std::vector<T> items;
  for (const auto& item : *list) {
    // A null element fails here too. Skipping it instead would shift later records against the
    // tree, which UnknownKeeper matches by position.
    if (!item.is_object()) {
      return failf("cannot decode {} into {}", util::typeName(item), what);
    }
    T record;
    if (auto r = decode(item, record); !r) {
      return r;
    }
    items.push_back(std::move(record));
  }
  out = std::move(items);
  return {};
}

Result<void> decodeSshConfig(const Json& tree, SshConfig& ssh) {
  // The outcomes of the single reads are not looked at one by one; the result returned at the end
  // stands for them.
  JsonReader reader(tree, "SshConfig");
  reader.text("auth_method", ssh.AuthMethod);
  reader.text("port", ssh.Port);
  reader.text("username_source", ssh.UsernameSource);
  reader.text("username", ssh.Username);
  reader.text("key_path", ssh.KeyPath);
  reader.text("key_password", ssh.KeyPassword);
  reader.text("password", ssh.Password);
  reader.flag("skip_host_key_verification", ssh.SkipHostKeyVerification);
  return reader.result();
}

Result<void> decodeDeploymentStep(const Json& tree, DeploymentStep& step) {
  JsonReader reader(tree, "DeploymentStep");
  reader.text("id", step.Id);
  reader.text("description", step.Description);
  reader.text("status", step.Status);
  return decodeAttributes(reader, "attributes", step.Attributes);
}

Result<void> decodeVerificationStepResult(const Json& tree, VerificationStepResult& result) {
  JsonReader reader(tree, "VerificationStepResult");
  reader.text("id", result.Id);
  reader.text("description", result.Description);
  reader.text("status", result.Status);
  return reader.result();
}

Result<void> decodeServer(const Json& tree, Server& server) {
  JsonReader reader(tree, "Server");
  reader.text("hostname", server.Hostname);
  if (auto r = decodeAttributes(reader, "attributes", server.Attributes); !r) {
    return r;
  }
  // No SSH settings is an absent member; null is a hand edit gone wrong that
  // would fail only at the first connection.
  if (auto member = tree.find("ssh_config"); member != tree.end() && member->is_null()) {
    // The hostname has been read by now, which lets the message name the server to correct.
    return failf("Server {}: \"ssh_config\" is null; remove the member or give the SSH settings.",
                 util::printable(server.Hostname));
  }
  if (const Json* ssh = reader.object("ssh_config")) {
    // Engaged even for an empty object, so "ssh_config": {} stays distinct from no member at all,
    // and encodeServer writes it back.
    server.SshConfig.emplace();
    if (auto r = decodeSshConfig(*ssh, *server.SshConfig); !r) {
      return r;
    }
  }
  if (auto r = decodeList(reader, "deployment_steps", "DeploymentStep", server.DeploymentSteps,
                          decodeDeploymentStep);
      !r) {
    return r;
  }
  return decodeAttributes(reader, "deployment_attributes", server.DeploymentAttributes);
}

Result<void> decodeComponent(const Json& tree, Component& component) {
  JsonReader reader(tree, "Component");
  reader.text("type", component.Type);
  if (auto r = decodeAttributes(reader, "attributes", component.Attributes); !r) {
    return r;
  }
  return decodeList(reader, "servers", "Server", component.Servers, decodeServer);
}

Result<void> decodeDeployment(const Json& tree, Deployment& deployment) {
  JsonReader reader(tree, "Deployment");
  reader.text("name", deployment.Name);
  if (auto r =
          decodeList(reader, "components", "Component", deployment.Components, decodeComponent);
      !r) {
    return r;
  }
  return decodeList(reader, "verification_steps", "VerificationStepResult",
                    deployment.VerificationSteps, decodeVerificationStepResult);
}

// Copies a document between the sorted and the ordered JSON types; objects
// come out in the source's member order.
template <class To, class From>
To convert(const From& value) {
  if (value.is_object()) {
    // Recurses into each member. Going to the sorted type loses the file order, which is why the
    // ordered tree has to be kept for UnknownKeeper.
    To out = To::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = convert<To>(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    To out = To::array();
    for (const auto& item : value) {
      out.push_back(convert<To>(item));
    }
    return out;
  }
  // Signed, unsigned and floating numbers are copied as their own types: 18446744073709551615 fits
  // only the unsigned one, and passing it through double would change it.
  switch (value.type()) {
    case From::value_t::string:
      return value.template get<std::string>();
    case From::value_t::boolean:
      return value.template get<bool>();
    case From::value_t::number_integer:
      return value.template get<std::int64_t>();
    case From::value_t::number_unsigned:
      return value.template get<std::uint64_t>();
    case From::value_t::number_float:
      return value.template get<double>();
    // Null ends up here, as does any kind not listed above.
    default:
      return nullptr;
  }
}

void putAttributes(OrderedJson& object, const char* key, const Attributes& attributes) {
  // An empty map is left out, so "attributes": {} in a file is gone after a rewrite; decoding
  // gives an empty map either way.
  if (attributes.empty()) {
    return;
  }
  OrderedJson map = OrderedJson::object();
  for (const auto& [name, value] : attributes) {
    map[name] = convert<OrderedJson>(value);
  }
  object[key] = std::move(map);
}

template <class T, class Encode>
void putList(OrderedJson& object, const char* key, const std::vector<T>& items, Encode encode) {
  // Empty lists are omitted as well. The top-level "deployments" list does not use this helper
  // because there an empty list and an absent one must stay apart.
  if (items.empty()) {
    return;
  }
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) {
    list.push_back(encode(item));
  }
  object[key] = std::move(list);
}

OrderedJson encodeSshConfig(const SshConfig& ssh) {
  OrderedJson out = OrderedJson::object();
  // Without unknown members the output order is the order of these calls; with them it is that of
  // kSshConfigKeys. Keep the two the same, or one unknown member would reorder the whole object.
  // The other encoders follow the same rule.
  util::putText(out, "auth_method", ssh.AuthMethod);
  util::putText(out, "port", ssh.Port);
  util::putText(out, "username_source", ssh.UsernameSource);
  util::putText(out, "username", ssh.Username);
  util::putText(out, "key_path", ssh.KeyPath);
  util::putText(out, "key_password", ssh.KeyPassword);
  util::putText(out, "password", ssh.Password);
  util::putFlag(out, "skip_host_key_verification", ssh.SkipHostKeyVerification);
  return withUnknown(std::move(out), kSshConfigKeys, ssh.Unknown);
}

OrderedJson encodeDeploymentStep(const DeploymentStep& step) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "id", step.Id);
  util::putText(out, "description", step.Description);
  util::putText(out, "status", step.Status);
  putAttributes(out, "attributes", step.Attributes);
  return withUnknown(std::move(out), kDeploymentStepKeys, step.Unknown);
}

OrderedJson encodeVerificationStepResult(const VerificationStepResult& result) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "id", result.Id);
  util::putText(out, "description", result.Description);
  util::putText(out, "status", result.Status);
  return withUnknown(std::move(out), kVerificationStepResultKeys, result.Unknown);
}

OrderedJson encodeServer(const Server& server) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "hostname", server.Hostname);
  putAttributes(out, "attributes", server.Attributes);
  if (server.SshConfig) {
    // Written whenever the settings exist, even if they encode to an empty object, unlike the
    // attributes and lists around it.
    out["ssh_config"] = encodeSshConfig(*server.SshConfig);
  }
  putList(out, "deployment_steps", server.DeploymentSteps, encodeDeploymentStep);
  putAttributes(out, "deployment_attributes", server.DeploymentAttributes);
  return withUnknown(std::move(out), kServerKeys, server.Unknown);
}

OrderedJson encodeComponent(const Component& component) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "type", component.Type);
  putAttributes(out, "attributes", component.Attributes);
  putList(out, "servers", component.Servers, encodeServer);
  return withUnknown(std::move(out), kComponentKeys, component.Unknown);
}

OrderedJson encodeDeployment(const Deployment& deployment) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "name", deployment.Name);
  putList(out, "components", deployment.Components, encodeComponent);
  putList(out, "verification_steps", deployment.VerificationSteps, encodeVerificationStepResult);
  return withUnknown(std::move(out), kDeploymentKeys, deployment.Unknown);
}

// Covers null, "", {} and []. Numbers and booleans are not empty, so a secret member holding 0 or
// false is still masked.
bool isEmptyValue(const OrderedJson& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
         (value.is_structured() && value.empty());
}

// Appends the text of the JSON value starting at `pos` (valid JSON assumed),
// masking secret members inside it; returns the position after the value.
class TextMasker {
 public:
  // Holds only a view, so the caller's text must outlive the masker. The scanning methods take a
  // position, append what they pass to out_ and return the next position; stringEnd and skip only
  // look ahead and copy nothing.
  explicit TextMasker(std::string_view text) : text_(text) {}

  Result<std::string> run() {
    size_t pos = 0;
    // A UTF-8 byte order mark is copied by hand, since whitespace() would stop at it and value()
    // would take it for the start of a scalar.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      out_.append(text_.substr(0, 3));
      pos = 3;
    }
    pos = value(whitespace(pos));
    // Keeps what follows the value, such as a final newline. After a failure `pos` is the end of
    // the text, so nothing is added.
    out_.append(text_.substr(pos));
    if (!ok_) {
      return fail("admin configuration text could not be masked");
    }
    return std::move(out_);
  }

 private:
  size_t whitespace(size_t pos) {
    size_t start = pos;
    while (pos < text_.size() &&
           (text_[pos] == ' ' || text_[pos] == '\t' || text_[pos] == '\n' || text_[pos] == '\r')) {
      ++pos;
    }
    out_.append(text_.substr(start, pos - start));
    return pos;
  }

  size_t stringEnd(size_t pos) const {
    for (size_t i = pos + 1; i < text_.size(); ++i) {
      // Steps over the escaped character, so an escaped quote does not end the string. For "a\"b"
      // starting at 0, the quote at 3 is skipped and the one at 5 gives 6.
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        return i + 1;
      }
    }
    return text_.size();
  }

  // The end of the value at `pos` without copying it.
  size_t skip(size_t pos) const {
    if (pos >= text_.size()) {
      return pos;
    }
    if (text_[pos] == '"') {
      return stringEnd(pos);
    }
    if (text_[pos] == '{' || text_[pos] == '[') {
      // One counter serves both bracket kinds, which is enough because valid JSON nests them
      // properly.
      int depth = 0;
      for (size_t i = pos; i < text_.size(); ++i) {
        char c = text_[i];
        if (c == '"') {
          // Jumps past the whole string so that brackets inside it are not counted; the minus one
          // makes up for the loop's own increment.
          i = stringEnd(i) - 1;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          if (--depth == 0) {
            return i + 1;
          }
        }
      }
      return text_.size();
    }
    // A number, true, false or null has no closing mark and runs up to a separator, a closing
    // bracket or whitespace.
    size_t i = pos;
    while (i < text_.size() && text_[i] != ',' && text_[i] != '}' && text_[i] != ']' &&
           text_[i] != ' ' && text_[i] != '\t' && text_[i] != '\n' && text_[i] != '\r') {
      ++i;
    }
    return i;
  }

  // On a mismatch it clears ok_ and returns the end of the text, which makes the loops in object()
  // and array() stop without checks after each step.
  size_t copyThrough(size_t pos, char expected) {
    if (pos >= text_.size() || text_[pos] != expected) {
      ok_ = false;
      return text_.size();
    }
    out_.push_back(expected);
    return pos + 1;
  }

  size_t value(size_t pos) {
    if (!ok_ || pos >= text_.size()) {
      // Running out of text where a value is due is a failure; an earlier failure stays one.
      ok_ = ok_ && pos < text_.size();
      return text_.size();
    }
    char c = text_[pos];
    if (c == '{') {
      return object(pos);
    }
    if (c == '[') {
      return array(pos);
    }
    size_t end = skip(pos);
    out_.append(text_.substr(pos, end - pos));
    return end;
  }

  size_t object(size_t pos) {
    // Traced: {"password": "x", "port": 22} becomes {"password": "***", "port": 22}, with spacing
    // and member order as they were.
    pos = whitespace(copyThrough(pos, '{'));
    if (pos < text_.size() && text_[pos] == '}') {
      return copyThrough(pos, '}');
    }
    while (ok_ && pos < text_.size()) {
      size_t keyEnd = stringEnd(pos);
      std::string_view keyText = text_.substr(pos, keyEnd - pos);
      out_.append(keyText);
      auto key = util::parseJson(keyText);
      if (!key || !key->is_string()) {
        ok_ = false;
        return text_.size();
      }
      pos = whitespace(copyThrough(whitespace(keyEnd), ':'));
      if (isSecretMemberName(key->get_ref<const std::string&>())) {
        // Takes the value as a whole, so an object or array under a secret name is replaced
        // entirely, not searched for inner secrets.
        size_t end = skip(pos);
        std::string_view valueText = text_.substr(pos, end - pos);
        auto parsed = util::parseOrderedJson(valueText);
        if (!parsed) {
          ok_ = false;
          return text_.size();
        }
        // Empty values stay as written, which shows that no secret is set; parsing them makes `[
        // ]` with inner spaces count as empty too. The literal has to equal util::kSecretMask,
        // because maskSecretMembersInText compares this output with a tree masked with that
        // constant.
        out_.append(isEmptyValue(*parsed) ? std::string(valueText) : std::string("\"***\""));
        pos = end;
      } else {
        pos = value(pos);
      }
      pos = whitespace(pos);
      if (pos < text_.size() && text_[pos] == ',') {
        pos = whitespace(copyThrough(pos, ','));
        continue;
      }
      return copyThrough(pos, '}');
    }
    // Reached when the text ends before the closing brace or an earlier step has failed.
    ok_ = false;
    return text_.size();
  }

  size_t array(size_t pos) {
    pos = whitespace(copyThrough(pos, '['));
    if (pos < text_.size() && text_[pos] == ']') {
      return copyThrough(pos, ']');
    }
    while (ok_ && pos < text_.size()) {
      // Elements go back through value(), so secret members of objects nested in arrays are found
      // as well.
      pos = whitespace(value(pos));
      if (pos < text_.size() && text_[pos] == ',') {
        pos = whitespace(copyThrough(pos, ','));
        continue;
      }
      return copyThrough(pos, ']');
    }
    ok_ = false;
    return text_.size();
  }

  std::string_view text_;
  std::string out_;
  // Once false it is never set back, so run() needs to test it only at the end.
  bool ok_ = true;
};

}  // namespace

namespace {

// Fills only the known members; the Unknown lists remain to be filled by the caller, which still
// has the tree.
Result<AdminConfig> decodeKnownMembers(const Json& tree) {
  if (!tree.is_object()) {
    return failf("cannot decode {} into AdminConfig", util::typeName(tree));
  }
  AdminConfig config;
  JsonReader reader(tree, "AdminConfig");
  if (const Json* list = reader.array("deployments")) {
    // Engaged before the elements are read, so "deployments": [] gives an empty list while an
    // absent member gives none. decodeList then fetches the array again by itself.
    config.Deployments.emplace();
    if (auto r =
            decodeList(reader, "deployments", "Deployment", *config.Deployments, decodeDeployment);
        !r) {
      return tl::unexpected(r.error());
    }
    (void)list;
  }
  // Only the presence is recorded here; the object's content reaches the record later as unknown
  // members.
  if (reader.object("environment") != nullptr) {
    config.Environment.emplace();
  }
  if (const Json* persistent = reader.object("persistent")) {
    JsonReader sub(*persistent, "Persistent");
    config.Persistent.emplace();
    sub.flag("yes", config.Persistent->Yes);
    sub.flag("verbose", config.Persistent->Verbose);
    // This second reader has a result of its own, which the check on `reader` below does not
    // cover.
    if (auto r = sub.result(); !r) {
      return tl::unexpected(r.error());
    }
  }
  if (auto r = reader.result(); !r) {
    return tl::unexpected(r.error());
  }
  return config;
}

}  // namespace

Result<AdminConfig> decodeAdminConfig(const OrderedJson& tree) {
  // Decoding works on a sorted copy, while the ordered original goes to UnknownKeeper, which needs
  // the file's order for the anchors.
  auto config = decodeKnownMembers(convert<Json>(tree));
  if (config) {
    UnknownKeeper(true).keep(tree, *config);
  }
  return config;
}

Result<AdminConfig> decodeAdminConfig(const Json& tree) {
  auto config = decodeKnownMembers(tree);
  if (config) {
    // Conversion only satisfies the keeper's type; the members are already sorted, hence the false
    // flag and empty anchors throughout.
    UnknownKeeper(false).keep(convert<OrderedJson>(tree), *config);
  }
  return config;
}

// Lists names only, no values, with a record's own members before those of its children. An
// unknown "x" in the SSH settings of the first server gives
// deployments[0].components[0].servers[0].ssh_config.x.
std::vector<std::string> unknownMemberPaths(const AdminConfig& config) {
  std::vector<std::string> paths;
  addPaths("", config.Unknown, paths);
  if (config.Deployments) {
    for (size_t d = 0; d < config.Deployments->size(); ++d) {
      const Deployment& deployment = (*config.Deployments)[d];
      std::string where = fmt::format("deployments[{}]", d);
      addPaths(where, deployment.Unknown, paths);
      for (size_t c = 0; c < deployment.Components.size(); ++c) {
        const Component& component = deployment.Components[c];
        std::string inComponent = fmt::format("{}.components[{}]", where, c);
        addPaths(inComponent, component.Unknown, paths);
        for (size_t s = 0; s < component.Servers.size(); ++s) {
          const Server& server = component.Servers[s];
          std::string inServer = fmt::format("{}.servers[{}]", inComponent, s);
          addPaths(inServer, server.Unknown, paths);
          if (server.SshConfig) {
            addPaths(inServer + ".ssh_config", server.SshConfig->Unknown, paths);
          }
          for (size_t t = 0; t < server.DeploymentSteps.size(); ++t) {
            addPaths(fmt::format("{}.deployment_steps[{}]", inServer, t),
                     server.DeploymentSteps[t].Unknown, paths);
          }
        }
      }
      for (size_t v = 0; v < deployment.VerificationSteps.size(); ++v) {
        addPaths(fmt::format("{}.verification_steps[{}]", where, v),
                 deployment.VerificationSteps[v].Unknown, paths);
      }
    }
  }
  if (config.Environment) {
    addPaths("environment", config.Environment->Unknown, paths);
  }
  if (config.Persistent) {
    addPaths("persistent", config.Persistent->Unknown, paths);
  }
  return paths;
}

OrderedJson encodeAdminConfig(const AdminConfig& config) {
  OrderedJson out = OrderedJson::object();
  if (config.Deployments) {
    OrderedJson list = OrderedJson::array();
    for (const auto& deployment : *config.Deployments) {
      list.push_back(encodeDeployment(deployment));
    }
    out["deployments"] = std::move(list);
  } else {
    // An absent list is written as null, whereas absent "environment" and "persistent" are left
    // out. An empty list was written above as [], so the two states remain distinct.
    out["deployments"] = nullptr;
  }
  if (config.Environment) {
    out["environment"] =
        withUnknown(OrderedJson::object(), kEnvironmentKeys, config.Environment->Unknown);
  }
  if (config.Persistent) {
    OrderedJson persistent = OrderedJson::object();
    util::putFlag(persistent, "yes", config.Persistent->Yes);
    util::putFlag(persistent, "verbose", config.Persistent->Verbose);
    out["persistent"] =
        withUnknown(std::move(persistent), kPersistentKeys, config.Persistent->Unknown);
  }
  return withUnknown(std::move(out), kAdminConfigKeys, config.Unknown);
}

// Starts from the encoded form and drops empty known members: {"deployments": null, "environment":
// {}, "x": null} becomes {"x": null}.
Json sortedAdminConfigTree(const AdminConfig& config) {
  Json tree = convert<Json>(encodeAdminConfig(config));
  Json out = Json::object();
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    // Only the known members go when empty; what the operator wrote stays.
    bool known = std::find(kAdminConfigKeys.begin(), kAdminConfigKeys.end(), it.key()) !=
                 kAdminConfigKeys.end();
    // Tests for null and empty objects only, so an empty "deployments" array stays.
    if (known && (it.value().is_null() || (it.value().is_object() && it.value().empty()))) {
      continue;
    }
    out[it.key()] = it.value();
  }
  return out;
}

// Matches by ending and without regard to case: "key_password" and "DB_PASSWORD" count,
// "password_hint" does not. The second name must match as a whole. Both maskers rely on this one
// test, so they agree on what is secret.
bool isSecretMemberName(std::string_view name) {
  std::string lower = util::toLower(name);
  return util::endsWith(lower, "password") || lower == "dozozadizi_api_token";
}

// Masks in place and does not descend into a secret member, whose value is replaced whole. Running
// it on an already masked document changes nothing, and the check in maskSecretMembersInText
// depends on that.
void maskSecretMembers(OrderedJson& document) {
  if (document.is_object()) {
    for (auto it = document.begin(); it != document.end(); ++it) {
      if (isSecretMemberName(it.key())) {
        if (!isEmptyValue(it.value())) {
          it.value() = std::string(util::kSecretMask);
        }
      } else {
        maskSecretMembers(it.value());
      }
    }
  } else if (document.is_array()) {
    for (auto& item : document) {
      maskSecretMembers(item);
    }
  }
}

Result<std::string> maskSecretMembersInText(std::string_view text) {
  // TextMasker finds its way by brackets and quotes alone and assumes valid JSON, so broken text
  // is turned away first with the parser's own error.
  if (auto valid = util::parseJson(text); !valid) {
    return fail(valid.error());
  }
  auto masked = TextMasker(text).run();
  if (!masked) {
    return masked;
  }
  // The masked text must itself hold no secret value, whatever the scan missed.
  auto check = util::parseOrderedJson(*masked);
  if (!check) {
    return fail("admin configuration text could not be masked");
  }
  // Masks a copy of the parsed output: if that changes anything, a non-empty secret was still
  // there or the mask differs from the constant, and the text is withheld.
  util::OrderedJson remasked = *check;
  maskSecretMembers(remasked);
  if (remasked != *check) {
    return fail("admin configuration text could not be masked");
  }
  return masked;
}

}  // namespace gorv::admin::config
