/*
 * Turns the scope between its JSON form, its in-memory form and the text shown to the user.
 * Loading reads the file and decodes it; setting and unsetting both build a Scope and go through
 * one encoder and one atomic write, so the file is replaced whole. The printer's long form uses
 * that same encoder, while its raw form reads the file again and ignores the scope it was given.
 * The parser for comma-separated identifiers stands apart and touches no file.
 */
#include "manifest/scope.hpp"

#include "shell/logger.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::manifest {

std::vector<std::string> Scope::GetRepositoryUuids() const {
  std::vector<std::string> uuids;
  uuids.reserve(Repositories.size());
  for (const auto& repository : Repositories) {
    uuids.push_back(repository.Uuid);
  }
  return uuids;
}

// A null document decodes to the empty scope; any other non-object is an error. The first bad item
// ends decoding, so no partly filled scope is returned.
Result<Scope> decodeScope(const util::Json& document) {
  Scope scope;
  if (document.is_null()) {
    return scope;
  }
  if (!document.is_object()) {
    return failf("cannot decode {} into Scope", util::typeName(document));
  }
  util::JsonReader reader(document, "Scope");
  if (const util::Json* list = reader.array("repositories")) {
    scope.RepositoriesListed = true;
    for (const auto& item : *list) {
      scope::Repository repository;
      // A null item passes both branches and is still appended, as a repository with empty name
      // and uuid, so the list keeps its length and order.
      if (item.is_object()) {
        util::JsonReader itemReader(item, "Scope.repositories");
        itemReader.text("short_name", repository.ShortName);
        itemReader.text("uuid", repository.Uuid);
        if (auto checked = itemReader.result(); !checked) {
          return fail(checked.error());
        }
      } else if (!item.is_null()) {
        return failf("cannot decode {} into Scope.repositories of type Repository",
                     util::typeName(item));
      }
      scope.Repositories.push_back(std::move(repository));
    }
  }
  if (auto checked = reader.result(); !checked) {
    return fail(checked.error());
  }
  return scope;
}

util::OrderedJson encodeScope(const Scope& scope) {
  util::OrderedJson document = util::OrderedJson::object();
  // Only a scope that is empty and was not read from a list becomes null; a decoded [] has
  // RepositoriesListed set and goes on to be written as [].
  if (scope.Repositories.empty() && !scope.RepositoriesListed) {
    document["repositories"] = nullptr;
    return document;
  }
  util::OrderedJson list = util::OrderedJson::array();
  for (const auto& repository : scope.Repositories) {
    util::OrderedJson item = util::OrderedJson::object();
    item["short_name"] = repository.ShortName;
    item["uuid"] = repository.Uuid;
    list.push_back(std::move(item));
  }
  document["repositories"] = std::move(list);
  return document;
}

std::string scopeText(const Scope& scope) {
  return util::dumpJson(encodeScope(scope), util::Escape::HtmlSafe);
}

namespace {

Result<void> writeScope(const std::string& path, const manifest::Scope& scope) {
  return logger::Logged(
      util::writeFileAtomic(path, manifest::scopeText(scope), util::kPublicFileMode));
}

}  // namespace

Result<std::vector<std::string>> splitIdentifiers(const std::vector<std::string>& pieces) {
  std::vector<std::string> fields;
  // One empty value means no identifiers. Without this check the loop below would return a single
  // empty field.
  if (pieces.empty() || (pieces.size() == 1 && pieces.front().empty())) {
    return fields;
  }
  // Joining the pieces again gives the values joined by commas, which read as
  // one record yield the fields of every value in order.
  std::string line = util::join(pieces, ",");
  size_t i = 0;
  for (;;) {
    std::string field;
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) {
          return fail("extraneous or missing \" in quoted-field");
        }
        if (line[i] == '"') {
          // A doubled quote inside quotes stands for one quote: "a""b" in the input gives a"b. A
          // lone quote closes the field.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += line[i++];
      }
      // After the closing quote only a comma or the end may follow, so "a"b is refused.
      if (i < line.size() && line[i] != ',') {
        return fail("extraneous or missing \" in quoted-field");
      }
    } else {
      while (i < line.size() && line[i] != ',') {
        if (line[i] == '"') {
          return fail("bare \" in non-quoted-field");
        }
        field += line[i++];
      }
    }
    fields.push_back(std::move(field));
    // Tested before the comma is skipped, so a trailing comma yields a last empty field: a, gives
    // a and an empty string.
    if (i >= line.size()) {
      return fields;
    }
    ++i;  // the comma
  }
}

Result<manifest::Scope> ScopeLoaderService::Load() {
  // Only a file known to be missing counts as empty. When its state cannot be told, the read below
  // is tried and its error reported.
  if (util::pathState(opts_.FilePath) == util::PathState::Missing) {
    return manifest::Scope{};
  }
  auto document = util::readJsonFile(opts_.FilePath, "scope");
  if (!document) {
    return logger::Logged<manifest::Scope>(fail(document.error()));
  }
  return logger::Logged(manifest::decodeScope(*document));
}

Result<void> ScopeSetterService::Set() {
  // RepositoriesListed stays false here, so setting an empty list writes null, the same text as
  // Unset.
  manifest::Scope scope;
  scope.Repositories = attrs_.Repositories;
  return writeScope(opts_.FilePath, scope);
}

Result<void> ScopeUnsetterService::Unset() {
  return writeScope(opts_.FilePath, manifest::Scope{});
}

Result<std::optional<std::string>> ScopePrinterService::Text() const {
  if (opts_.Raw) {
    auto content = logger::Logged<std::string>(util::readFile(opts_.FilePath));
    if (!content) {
      return fail(content.error());
    }
    return std::optional<std::string>(std::move(*content));
  }
  if (opts_.Long) {
    return std::optional<std::string>(manifest::scopeText(scope_));
  }
  // No value, rather than an empty string, lets the caller tell an empty scope from text to print.
  if (scope_.Repositories.empty()) {
    return std::optional<std::string>();
  }
  std::vector<std::string> names;
  for (const auto& repository : scope_.Repositories) {
    names.push_back(repository.ShortName);
  }
  return std::optional<std::string>(util::join(names, ","));
}

}  // namespace gorv::manifest
