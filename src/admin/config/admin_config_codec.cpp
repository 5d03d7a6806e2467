#include "admin/config/admin_config_codec.hpp"

#include "util/ansi.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::admin::config {

namespace {

using util::Json;
using util::JsonReader;
using util::OrderedJson;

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
    return reader.result();
  }
  std::vector<T> items;
  for (const auto& item : *list) {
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
    return failf("Server {}: \"ssh_config\" is null; remove the member or give the SSH settings.",
                 util::printable(server.Hostname));
  }
  if (const Json* ssh = reader.object("ssh_config")) {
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
    default:
      return nullptr;
  }
}

void putAttributes(OrderedJson& object, const char* key, const Attributes& attributes) {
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
  util::putText(out, "auth_method", ssh.AuthMethod);
  util::putText(out, "port", ssh.Port);
  util::putText(out, "username_source", ssh.UsernameSource);
  util::putText(out, "username", ssh.Username);
  util::putText(out, "key_path", ssh.KeyPath);
  util::putText(out, "key_password", ssh.KeyPassword);
  util::putText(out, "password", ssh.Password);
  util::putFlag(out, "skip_host_key_verification", ssh.SkipHostKeyVerification);
  return out;
}

OrderedJson encodeDeploymentStep(const DeploymentStep& step) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "id", step.Id);
  util::putText(out, "description", step.Description);
  util::putText(out, "status", step.Status);
  putAttributes(out, "attributes", step.Attributes);
  return out;
}

OrderedJson encodeVerificationStepResult(const VerificationStepResult& result) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "id", result.Id);
  util::putText(out, "description", result.Description);
  util::putText(out, "status", result.Status);
  return out;
}

OrderedJson encodeServer(const Server& server) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "hostname", server.Hostname);
  putAttributes(out, "attributes", server.Attributes);
  if (server.SshConfig) {
    out["ssh_config"] = encodeSshConfig(*server.SshConfig);
  }
  putList(out, "deployment_steps", server.DeploymentSteps, encodeDeploymentStep);
  putAttributes(out, "deployment_attributes", server.DeploymentAttributes);
  return out;
}

OrderedJson encodeComponent(const Component& component) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "type", component.Type);
  putAttributes(out, "attributes", component.Attributes);
  putList(out, "servers", component.Servers, encodeServer);
  return out;
}

OrderedJson encodeDeployment(const Deployment& deployment) {
  OrderedJson out = OrderedJson::object();
  util::putText(out, "name", deployment.Name);
  putList(out, "components", deployment.Components, encodeComponent);
  putList(out, "verification_steps", deployment.VerificationSteps, encodeVerificationStepResult);
  return out;
}

bool isEmptyValue(const OrderedJson& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
         (value.is_structured() && value.empty());
}

// Appends the text of the JSON value starting at `pos` (valid JSON assumed),
// masking secret members inside it; returns the position after the value.
class TextMasker {
 public:
  explicit TextMasker(std::string_view text) : text_(text) {}

  Result<std::string> run() {
    size_t pos = 0;
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
      out_.append(text_.substr(0, 3));
      pos = 3;
    }
    pos = value(whitespace(pos));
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
      int depth = 0;
      for (size_t i = pos; i < text_.size(); ++i) {
        char c = text_[i];
        if (c == '"') {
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
    size_t i = pos;
    while (i < text_.size() && text_[i] != ',' && text_[i] != '}' && text_[i] != ']' &&
           text_[i] != ' ' && text_[i] != '\t' && text_[i] != '\n' && text_[i] != '\r') {
      ++i;
    }
    return i;
  }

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
        size_t end = skip(pos);
        std::string_view valueText = text_.substr(pos, end - pos);
        auto parsed = util::parseOrderedJson(valueText);
        if (!parsed) {
          ok_ = false;
          return text_.size();
        }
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
    ok_ = false;
    return text_.size();
  }

  size_t array(size_t pos) {
    pos = whitespace(copyThrough(pos, '['));
    if (pos < text_.size() && text_[pos] == ']') {
      return copyThrough(pos, ']');
    }
    while (ok_ && pos < text_.size()) {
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
  bool ok_ = true;
};

}  // namespace

Result<AdminConfig> decodeAdminConfig(const Json& tree) {
  if (!tree.is_object()) {
    return failf("cannot decode {} into AdminConfig", util::typeName(tree));
  }
  AdminConfig config;
  JsonReader reader(tree, "AdminConfig");
  if (const Json* list = reader.array("deployments")) {
    config.Deployments.emplace();
    if (auto r =
            decodeList(reader, "deployments", "Deployment", *config.Deployments, decodeDeployment);
        !r) {
      return tl::unexpected(r.error());
    }
    (void)list;
  }
  if (reader.object("environment") != nullptr) {
    config.Environment.emplace();
  }
  if (const Json* persistent = reader.object("persistent")) {
    JsonReader sub(*persistent, "Persistent");
    config.Persistent.emplace();
    sub.flag("yes", config.Persistent->Yes);
    sub.flag("verbose", config.Persistent->Verbose);
    if (auto r = sub.result(); !r) {
      return tl::unexpected(r.error());
    }
  }
  if (auto r = reader.result(); !r) {
    return tl::unexpected(r.error());
  }
  return config;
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
    out["deployments"] = nullptr;
  }
  if (config.Environment) {
    out["environment"] = OrderedJson::object();
  }
  if (config.Persistent) {
    OrderedJson persistent = OrderedJson::object();
    util::putFlag(persistent, "yes", config.Persistent->Yes);
    util::putFlag(persistent, "verbose", config.Persistent->Verbose);
    out["persistent"] = std::move(persistent);
  }
  return out;
}

Json sortedAdminConfigTree(const AdminConfig& config) {
  Json tree = convert<Json>(encodeAdminConfig(config));
  Json out = Json::object();
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    if (it.value().is_null() || (it.value().is_object() && it.value().empty())) {
      continue;
    }
    out[it.key()] = it.value();
  }
  return out;
}

bool isSecretMemberName(std::string_view name) {
  std::string lower = util::toLower(name);
  return util::endsWith(lower, "password") || lower == "dozozadizi_api_token";
}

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
  util::OrderedJson remasked = *check;
  maskSecretMembers(remasked);
  if (remasked != *check) {
    return fail("admin configuration text could not be masked");
  }
  return masked;
}

}  // namespace gorv::admin::config
