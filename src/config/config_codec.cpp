/*
 * Translates configuration records to and from JSON trees. Decoding lays a tree over a record that
 * may already hold values, which lets several files be applied in turn to one record; it stops at
 * the first section that fails and may leave earlier sections changed. Encoding builds an ordered
 * tree, with optional records written only when present, and creationTree turns that into the
 * pruned, sorted form for new files. The manifest, persistent and repository sections share one
 * decoder and one set of encoders between the global and local forms.
 */
#include "config/config_codec.hpp"

namespace gorv::config {

namespace {

using util::Json;
using util::JsonReader;
using util::OrderedJson;

// Builds the list aside and moves it into out only when every item decoded, so a bad item leaves
// out untouched. A successful decode replaces the former list and does not merge with it.
Result<void> decodeUsers(const Json& list, std::vector<config::User>& out) {
  std::vector<config::User> users;
  for (const auto& item : list) {
    if (!item.is_object()) {
      return failf("cannot decode {} into User", util::typeName(item));
    }
    JsonReader reader(item, "User");
    config::User user;
    reader.text("shortname", user.ShortName);
    if (auto r = reader.result(); !r) {
      return r;
    }
    users.push_back(std::move(user));
  }
  out = std::move(users);
  return {};
}

Result<void> decodeCompanies(const Json& list, std::vector<config::Company>& out) {
  std::vector<config::Company> companies;
  for (const auto& item : list) {
    if (!item.is_object()) {
      return failf("cannot decode {} into Company", util::typeName(item));
    }
    JsonReader reader(item, "Company");
    config::Company company;
    reader.text("shortname", company.ShortName);
    // Without a "users" array the company keeps its empty list. A failure inside the array returns
    // at once, ahead of the check on the company's own members.
    if (const Json* users = reader.array("users")) {
      if (auto r = decodeUsers(*users, company.Users); !r) {
        return r;
      }
    }
    if (auto r = reader.result(); !r) {
      return r;
    }
    companies.push_back(std::move(company));
  }
  out = std::move(companies);
  return {};
}

// Top of the nested decoding: each instance decodes its companies, and each company its users,
// with the innermost error passed up unchanged. As the list is replaced whole, a later file that
// has "instances" discards those of an earlier one.
Result<void> decodeInstances(const Json& list, std::vector<config::Instance>& out) {
  std::vector<config::Instance> instances;
  for (const auto& item : list) {
    if (!item.is_object()) {
      return failf("cannot decode {} into Instance", util::typeName(item));
    }
    JsonReader reader(item, "Instance");
    config::Instance instance;
    reader.text("url", instance.Url);
    if (const Json* companies = reader.array("companies")) {
      if (auto r = decodeCompanies(*companies, instance.Companies); !r) {
        return r;
      }
    }
    if (auto r = reader.result(); !r) {
      return r;
    }
    instances.push_back(std::move(instance));
  }
  out = std::move(instances);
  return {};
}

// Creates the record only when it is absent. Emplacing every time would wipe the values set by
// defaults or an earlier file.
template <class T>
T& engage(std::optional<T>& record) {
  if (!record) {
    record.emplace();
  }
  return *record;
}

// Handles the sections that both file kinds have. A section given as an empty object still engages
// its record, so it is written back as "{}". Each section gets its own reader, whose result must
// be checked here because the outer reader does not see it.
Result<void> decodeShared(JsonReader& reader, std::optional<config::Manifest>& manifest,
                          std::optional<config::Persistent>& persistent,
                          std::optional<config::Repository>& repository) {
  if (const Json* m = reader.object("manifest")) {
    JsonReader sub(*m, "Manifest");
    auto& record = engage(manifest);
    sub.text("filename", record.FileName);
    sub.text("ref", record.Ref);
    if (auto result = sub.result(); !result) {
      return result;
    }
  }
  if (const Json* p = reader.object("persistent")) {
    JsonReader sub(*p, "Persistent");
    auto& record = engage(persistent);
    sub.flag("yes", record.Yes);
    sub.flag("verbose", record.Verbose);
    sub.flag("exit_code", record.ExitCode);
    // Jobs is optional, so a null or missing member must leave it as it was. The number is read
    // into a local first, and a failed read therefore never engages Jobs with the placeholder 0.
    if (const Json* jobs = sub.member("jobs"); jobs != nullptr && !jobs->is_null()) {
      long long value = 0;
      sub.integer("jobs", value);
      if (sub.ok()) {
        record.Jobs = value;
      }
    }
    if (auto result = sub.result(); !result) {
      return result;
    }
  }
  if (const Json* r = reader.object("repository")) {
    JsonReader sub(*r, "Repository");
    auto& record = engage(repository);
    sub.text("protocol", record.Protocol);
    // Same pattern as "jobs": absent has its own meaning, so the value is stored only after a good
    // read.
    if (const Json* share = sub.member("share_ssh"); share != nullptr && !share->is_null()) {
      bool value = true;
      sub.flag("share_ssh", value);
      if (sub.ok()) {
        record.ShareSsh = value;
      }
    }
    if (auto result = sub.result(); !result) {
      return result;
    }
  }
  return {};
}

// Members go in by declaration order, nested lists before names. Instance "u" with company "c" and
// user "a" gives {"companies":[{"users":[{"shortname":"a"}],"shortname":"c"}],"url":"u"}.
OrderedJson encodeInstances(const std::vector<config::Instance>& instances) {
  OrderedJson list = OrderedJson::array();
  for (const auto& instance : instances) {
    OrderedJson companies = OrderedJson::array();
    for (const auto& company : instance.Companies) {
      OrderedJson users = OrderedJson::array();
      for (const auto& user : company.Users) {
        OrderedJson u = OrderedJson::object();
        util::putText(u, "shortname", user.ShortName);
        users.push_back(std::move(u));
      }
      OrderedJson c = OrderedJson::object();
      // An empty list is left out, and decoding its absence yields an empty list again.
      if (!users.empty()) {
        c["users"] = std::move(users);
      }
      util::putText(c, "shortname", company.ShortName);
      companies.push_back(std::move(c));
    }
    OrderedJson i = OrderedJson::object();
    if (!companies.empty()) {
      i["companies"] = std::move(companies);
    }
    util::putText(i, "url", instance.Url);
    list.push_back(std::move(i));
  }
  return list;
}

void encodeManifest(OrderedJson& out, const std::optional<config::Manifest>& manifest) {
  if (manifest) {
    OrderedJson m = OrderedJson::object();
    util::putText(m, "filename", manifest->FileName);
    util::putText(m, "ref", manifest->Ref);
    out["manifest"] = std::move(m);
  }
}

void encodePersistent(OrderedJson& out, const std::optional<config::Persistent>& persistent) {
  if (persistent) {
    OrderedJson p = OrderedJson::object();
    util::putFlag(p, "yes", persistent->Yes);
    util::putFlag(p, "verbose", persistent->Verbose);
    util::putFlag(p, "exit_code", persistent->ExitCode);
    // Tests presence and not value, so an explicit 0 is kept.
    if (persistent->Jobs) {
      p["jobs"] = *persistent->Jobs;
    }
    out["persistent"] = std::move(p);
  }
}

void encodeRepository(OrderedJson& out, const std::optional<config::Repository>& repository) {
  if (repository) {
    OrderedJson r = OrderedJson::object();
    util::putText(r, "protocol", repository->Protocol);
    // An explicit false has to be written, since leaving it out would read back as sharing on.
    if (repository->ShareSsh) {
      r["share_ssh"] = *repository->ShareSsh;
    }
    out["repository"] = std::move(r);
  }
}

// Copies an ordered tree into the sorted type, dropping object members that are empty objects. For
// example, {"repository":{"protocol":"ssh"},"environment":{}} becomes
// {"repository":{"protocol":"ssh"}}. The outermost object is returned even when nothing is left in
// it.
Json pruned(const OrderedJson& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The member is pruned before it is tested, so an object that held only empty objects is
      // dropped as well.
      Json member = pruned(it.value());
      if (member.is_object() && member.empty()) {
        continue;
      }
      out[it.key()] = std::move(member);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) {
      // Objects inside lists are values and stay, even when empty.
      out.push_back(item.is_object() ? Json::parse(item.dump()) : pruned(item));
    }
    return out;
  }
  // Dumping and parsing again carries a plain value from the ordered JSON type to the sorted one.
  return Json::parse(value.dump());
}

}  // namespace

// Instances and environment are read here and not in decodeShared, because LocalConfig has no
// place for them. On failure the record may be partly updated, so callers should discard it.
Result<void> decodeConfig(const Json& tree, ConfigRecord& record) {
  if (!tree.is_object()) {
    return failf("cannot decode {} into Config", util::typeName(tree));
  }
  JsonReader reader(tree, "Config");
  if (const Json* instances = reader.array("instances")) {
    if (auto r = decodeInstances(*instances, record.Instances); !r) {
      return r;
    }
  }
  if (auto r = decodeShared(reader, record.Manifest, record.Persistent, record.Repository); !r) {
    return r;
  }
  if (const Json* e = reader.object("environment")) {
    JsonReader sub(*e, "Environment");
    auto& environment = engage(record.Environment);
    sub.text("shell", environment.Shell);
    sub.text("git", environment.Git);
    if (auto r = sub.result(); !r) {
      return r;
    }
  }
  return reader.result();
}

// "instances" and "environment" members in the tree are not looked at, and so do not reach the
// record.
Result<void> decodeLocalConfig(const Json& tree, LocalConfig& record) {
  if (!tree.is_object()) {
    return failf("cannot decode {} into LocalConfig", util::typeName(tree));
  }
  JsonReader reader(tree, "LocalConfig");
  if (auto r = decodeShared(reader, record.Manifest, record.Persistent, record.Repository); !r) {
    return r;
  }
  return reader.result();
}

OrderedJson encodeConfig(const ConfigRecord& record) {
  OrderedJson out = OrderedJson::object();
  // An empty list is omitted, so decoding the result over another record leaves that record's
  // instances alone.
  if (!record.Instances.empty()) {
    out["instances"] = encodeInstances(record.Instances);
  }
  encodeManifest(out, record.Manifest);
  if (record.Environment) {
    OrderedJson e = OrderedJson::object();
    util::putText(e, "shell", record.Environment->Shell);
    util::putText(e, "git", record.Environment->Git);
    out["environment"] = std::move(e);
  }
  encodePersistent(out, record.Persistent);
  encodeRepository(out, record.Repository);
  return out;
}

OrderedJson encodeLocalConfig(const LocalConfig& record) {
  OrderedJson out = OrderedJson::object();
  encodeManifest(out, record.Manifest);
  encodePersistent(out, record.Persistent);
  encodeRepository(out, record.Repository);
  return out;
}

Json creationTree(const OrderedJson& encoded) {
  return pruned(encoded);
}

}  // namespace gorv::config
