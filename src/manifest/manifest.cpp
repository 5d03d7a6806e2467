/*
 * Converts a manifest from and to JSON, finds repositories in it, and checks where their paths
 * lead. decodeManifest looks at the JSON alone and judges no path. checkRepositoryPaths then works
 * on the path texts without touching the disk, and checkResolvedRepositoryPaths follows symbolic
 * links; the latter does not repeat the text checks, so it belongs after them. Both checks stop at
 * the first problem and return a message that names the repositories concerned.
 */
#include "manifest/manifest.hpp"

#include <filesystem>
#include <unordered_map>

#include "shell/color.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::manifest {

// A protocol whose own URL is empty, or one that is neither "ssh" nor "http", falls through to the
// last line, which prefers the SSH URL. With "http" and only SshUrl set, the result is SshUrl; it
// is empty only when both are.
std::string Repository::CloneUrl(const std::string& protocol) const {
  if (protocol == "ssh" && !SshUrl.empty()) {
    return SshUrl;
  }
  if (protocol == "http" && !HttpUrl.empty()) {
    return HttpUrl;
  }
  return SshUrl.empty() ? HttpUrl : SshUrl;
}

std::vector<std::string> Manifest::RepositoryShortNames() const {
  std::vector<std::string> names;
  names.reserve(Repositories.size());
  for (const auto& repository : Repositories) {
    names.push_back(repository.ShortName);
  }
  return names;
}

// The pointer leads into Repositories, so it must not be used after that list has been resized.
// When a name occurs twice, the first entry wins.
manifest::Repository* Manifest::FindRepositoryByShortName(const std::string& name) {
  for (auto& repository : Repositories) {
    if (repository.ShortName == name) {
      return &repository;
    }
  }
  return nullptr;
}

const manifest::Repository* Manifest::FindRepositoryByShortName(const std::string& name) const {
  // Dropping const is sound here because the other overload only reads, and the result becomes
  // const again on return.
  return const_cast<Manifest*>(this)->FindRepositoryByShortName(name);
}

manifest::Repository* Manifest::FindRepositoryByUuid(const std::string& uuid) {
  for (auto& repository : Repositories) {
    if (repository.Uuid == uuid) {
      return &repository;
    }
  }
  return nullptr;
}

const manifest::Repository* Manifest::FindRepositoryByUuid(const std::string& uuid) const {
  return const_cast<Manifest*>(this)->FindRepositoryByUuid(uuid);
}

// Refuses ".." as a whole element wherever it stands: "a/../b" fails although it would stay
// inside, while "a..b" passes as an ordinary name.
bool isSafeRepositoryPath(std::string_view path) {
  // A NUL would end the path where the system reads it, after these checks.
  if (path.empty() || path.front() == '/' || util::hasControlCharacter(path)) {
    return false;
  }
  for (const auto& element : util::split(path, '/')) {
    if (element == "..") {
      return false;
    }
  }
  std::string clean = util::cleanPath(path);
  // The slash in the prefix limits the match to the folder itself, so a repository may be called
  // ".gorvx".
  return clean != "." && clean != ".gorv" && !clean.starts_with(".gorv/");
}

Result<void> checkRepositoryPaths(const Manifest& manifest) {
  const auto& repositories = manifest.Repositories;
  for (const auto& repository : repositories) {
    // Short names start gorv's own lines: a line break or an escape in one
    // could forge such a line.
    if (util::hasControlCharacter(repository.ShortName)) {
      return failf("The short name {} holds a control character.",
                   color::HB(util::printable(repository.ShortName)));
    }
    // From here on the path is already refused; the branches below only choose the message that
    // fits best.
    if (isSafeRepositoryPath(repository.Path)) {
      continue;
    }
    if (util::hasControlCharacter(repository.Path)) {
      return failf("The path {} of {} holds a control character.",
                   color::HB(util::printable(repository.Path)),
                   color::HB(util::printable(repository.ShortName)));
    }
    if (repository.Path.empty()) {
      return failf("{} has no path.", color::HB(util::printable(repository.ShortName)));
    }
    std::string clean = util::cleanPath(repository.Path);
    bool own =
        !repository.Path.starts_with('/') && (clean == ".gorv" || clean.starts_with(".gorv/"));
    std::string path = color::HB(util::printable(repository.Path));
    std::string name = color::HB(util::printable(repository.ShortName));
    if (own) {
      return failf("The path {} of {} is inside .gorv, which holds gorv's own files.", path, name);
    }
    return failf("The path {} of {} is not a folder inside the working directory.", path, name);
  }
  auto name = [](const manifest::Repository& r) { return color::HB(util::printable(r.ShortName)); };
  // Each clean path once, then each path's parent folders looked up: linear
  // in the paths' depth, for manifests of thousands of repositories.
  std::unordered_map<std::string, size_t> byPath;
  // Entry i is the cleaned path of repositories[i], and byPath maps that path back to i.
  std::vector<std::string> clean;
  clean.reserve(repositories.size());
  for (size_t i = 0; i < repositories.size(); ++i) {
    clean.push_back(util::cleanPath(repositories[i].Path));
    // emplace leaves an existing entry untouched, so on a duplicate at->second is the earlier
    // repository.
    auto [at, added] = byPath.emplace(clean.back(), i);
    if (!added) {
      return failf("{} and {} have the same path {}.", name(repositories[at->second]),
                   name(repositories[i]), color::HB(util::printable(clean.back())));
    }
  }
  // A second loop, because an outer path may be listed after the one inside it: byPath has to be
  // complete first.
  for (size_t i = 0; i < repositories.size(); ++i) {
    const std::string& inner = clean[i];
    // For "a/b/c" this looks up "a" and then "a/b". The full path is left out, as it would find
    // its own entry. Cutting at slashes means "ab/c" does not count as inside "a".
    for (size_t slash = inner.find('/'); slash != std::string::npos;
         slash = inner.find('/', slash + 1)) {
      if (auto outer = byPath.find(inner.substr(0, slash)); outer != byPath.end()) {
        return failf("The path {} of {} is inside the path {} of {}.",
                     color::HB(util::printable(inner)), name(repositories[i]),
                     color::HB(util::printable(outer->first)), name(repositories[outer->second]));
      }
    }
  }
  return {};
}

namespace {

// The path with its existing part resolved (symbolic links followed) and the
// rest appended as written.
std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  // When resolving fails, as on a loop of links, the path is only cleaned as text, so callers
  // always get something to compare.
  return ec ? util::cleanPath(path) : resolved.lexically_normal().string();
}

bool isInside(const std::string& path, const std::string& folder) {
  // Without the added slash, "/w/ab" would count as inside "/w/a".
  return path == folder || path.starts_with(folder + "/");
}

}  // namespace

// Two paths that differ as text can be one folder once links are followed, which is what this
// finds. The answer holds for the links as they are at the time of the call.
Result<void> checkResolvedRepositoryPaths(const Manifest& manifest, const std::string& localDir) {
  std::string top = resolvedPath(localDir);
  // Resolved like the repository folders, so that the two compare equal even when .gorv is itself
  // a link.
  std::string own = resolvedPath(util::joinPath(localDir, ".gorv"));
  auto name = [](const manifest::Repository& r) { return color::HB(util::printable(r.ShortName)); };
  std::unordered_map<std::string, const manifest::Repository*> byFolder;
  for (const auto& repository : manifest.Repositories) {
    std::string folder = resolvedPath(util::joinPath(localDir, repository.Path));
    std::string path = color::HB(util::printable(repository.Path));
    // A link that points back to the top has a harmless text and shows up only after resolving.
    if (folder == top) {
      return failf("The path {} of {} leads to the working directory itself.", path,
                   name(repository));
    }
    if (isInside(folder, own)) {
      return failf("The path {} of {} leads into {}, which holds gorv's own files.", path,
                   name(repository), color::HB(util::printable(own)));
    }
    // Two entries in one folder would be two clones worked on at once.
    auto [at, added] = byFolder.emplace(folder, &repository);
    if (!added) {
      return failf("{} and {} lead to the same folder {}.", name(*at->second), name(repository),
                   color::HB(util::printable(folder)));
    }
  }
  return {};
}

namespace {

// Keeps the first error and drops later ones, so decoding can run on without a test after each
// step. An empty message stands for no error yet.
void keepFirst(Error& nested, const Result<void>& checked) {
  if (!checked && nested.message.empty()) {
    nested = checked.error();
  }
}

// A null entry is no error: the repository keeps its default values and its place in the list.
void decodeRepository(const util::Json& object, manifest::Repository& repository, Error& nested) {
  if (object.is_null()) {
    return;
  }
  if (!object.is_object()) {
    keepFirst(nested, failf("cannot decode {} into Manifest.repositories of type Repository",
                            util::typeName(object)));
    return;
  }
  util::JsonReader reader(object, "Manifest.repositories");
  reader.text("short_name", repository.ShortName);
  reader.text("uuid", repository.Uuid);
  reader.text("path", repository.Path);
  reader.text("ssh_url", repository.SshUrl);
  reader.text("http_url", repository.HttpUrl);
  reader.text("default_branch", repository.DefaultBranch);
  reader.flag("external", repository.External);
  keepFirst(nested, reader.result());
}

// A short name and UUID pair, as the company and project objects hold it.
template <class Record>
void decodeNamed(util::JsonReader& parent, const char* key, const char* where,
                 std::optional<Record>& out, Error& error) {
  // With no object to read, out stays unset, which encodeManifest writes as null.
  const util::Json* object = parent.object(key);
  if (object == nullptr) {
    return;
  }
  util::JsonReader reader(*object, where);
  Record record;
  reader.text("short_name", record.ShortName);
  reader.text("uuid", record.Uuid);
  keepFirst(error, reader.result());
  // Stored even if the reader found an error; decodeManifest then discards the whole manifest.
  out = std::move(record);
}

util::OrderedJson named(const std::string& shortName, const std::string& uuid) {
  util::OrderedJson object = util::OrderedJson::object();
  util::putText(object, "short_name", shortName);
  util::putText(object, "uuid", uuid);
  return object;
}

}  // namespace

// A null document gives an empty manifest, while any other value that is not an object is an
// error.
Result<Manifest> decodeManifest(const util::Json& document) {
  Manifest manifest;
  if (document.is_null()) {
    return manifest;
  }
  if (!document.is_object()) {
    return failf("cannot decode {} into Manifest", util::typeName(document));
  }
  util::JsonReader reader(document, "Manifest");
  Error nested;
  reader.text("version", manifest.Version);
  if (const util::Json* instance = reader.object("instance")) {
    util::JsonReader instanceReader(*instance, "Manifest.instance");
    // Created before its URL is read, so an instance object without a URL still counts as present.
    manifest.Instance.emplace();
    instanceReader.text("url", manifest.Instance->Url);
    keepFirst(nested, instanceReader.result());
  }
  decodeNamed(reader, "company", "Manifest.company", manifest.Company, nested);
  decodeNamed(reader, "project", "Manifest.project", manifest.Project, nested);
  if (const util::Json* list = reader.array("repositories")) {
    // Remembers that there was an array, so that an empty one is written back as an empty array
    // and not as null.
    manifest.RepositoriesListed = true;
    // Sized up front so that item i fills entry i.
    manifest.Repositories.resize(list->size());
    size_t i = 0;
    for (const auto& item : *list) {
      decodeRepository(item, manifest.Repositories[i++], nested);
    }
  }
  // An error inside a nested object is reported ahead of one from the top-level reader, wherever
  // the two stand in the document.
  if (!nested.message.empty()) {
    return fail(nested);
  }
  if (auto checked = reader.result(); !checked) {
    return fail(checked.error());
  }
  return manifest;
}

// The five top-level keys are written for every manifest; an absent instance, company or project
// becomes null instead of being left out.
util::OrderedJson encodeManifest(const Manifest& manifest) {
  util::OrderedJson document = util::OrderedJson::object();
  document["version"] = manifest.Version;
  if (manifest.Instance) {
    util::OrderedJson instance = util::OrderedJson::object();
    util::putText(instance, "url", manifest.Instance->Url);
    document["instance"] = std::move(instance);
  } else {
    document["instance"] = nullptr;
  }
  document["company"] = manifest.Company
                            ? named(manifest.Company->ShortName, manifest.Company->Uuid)
                            : util::OrderedJson(nullptr);
  document["project"] = manifest.Project
                            ? named(manifest.Project->ShortName, manifest.Project->Uuid)
                            : util::OrderedJson(nullptr);
  // Repositories added by code are written even if RepositoriesListed was never set; the flag
  // matters only for an empty list.
  if (manifest.Repositories.empty() && !manifest.RepositoriesListed) {
    document["repositories"] = nullptr;
  } else {
    util::OrderedJson list = util::OrderedJson::array();
    for (const auto& repository : manifest.Repositories) {
      util::OrderedJson object = util::OrderedJson::object();
      util::putText(object, "short_name", repository.ShortName);
      util::putText(object, "uuid", repository.Uuid);
      util::putText(object, "path", repository.Path);
      util::putText(object, "ssh_url", repository.SshUrl);
      util::putText(object, "http_url", repository.HttpUrl);
      util::putText(object, "default_branch", repository.DefaultBranch);
      util::putFlag(object, "external", repository.External);
      list.push_back(std::move(object));
    }
    document["repositories"] = std::move(list);
  }
  return document;
}

std::string manifestText(const Manifest& manifest) {
  return util::dumpJson(encodeManifest(manifest), util::Escape::HtmlSafe);
}

}  // namespace gorv::manifest
