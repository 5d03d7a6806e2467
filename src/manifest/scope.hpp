// The scope: the repositories of the manifest that commands act on, kept in
// the working directory's scope.json. An empty scope means all of them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace gorv::manifest {

namespace scope {

struct Repository {
  std::string ShortName;
  std::string Uuid;
};

}  // namespace scope

struct Scope {
  std::vector<scope::Repository> Repositories;
  // An empty list read from a file is written back as [] rather than null.
  bool RepositoriesListed = false;

  std::vector<std::string> GetRepositoryUuids() const;
};

Result<Scope> decodeScope(const util::Json& document);
util::OrderedJson encodeScope(const Scope& scope);
// The written form: indented, no trailing line end.
std::string scopeText(const Scope& scope);

// The identifiers of a repeatable list flag whose values were split at every
// comma: the pieces are read again as comma-separated values, so a value in
// double quotes may hold a comma ("a,\"b,c\"" gives a and b,c). A quote left
// open is an error.
Result<std::vector<std::string>> splitIdentifiers(const std::vector<std::string>& pieces);

struct ScopeLoaderServiceOpts {
  std::string FilePath;
};

// A missing file is an empty scope.
class ScopeLoaderService {
 public:
  explicit ScopeLoaderService(ScopeLoaderServiceOpts opts) : opts_(std::move(opts)) {}
  Result<manifest::Scope> Load();

 private:
  ScopeLoaderServiceOpts opts_;
};

struct ScopeSetterServiceOpts {
  std::string FilePath;
};

struct ScopeSetterServiceAttrs {
  std::vector<manifest::scope::Repository> Repositories;
};

class ScopeSetterService {
 public:
  ScopeSetterService(ScopeSetterServiceOpts opts, ScopeSetterServiceAttrs attrs)
      : opts_(std::move(opts)), attrs_(std::move(attrs)) {}
  Result<void> Set();

 private:
  ScopeSetterServiceOpts opts_;
  ScopeSetterServiceAttrs attrs_;
};

struct ScopeUnsetterServiceOpts {
  std::string FilePath;
};

// Writes the empty scope; the file stays.
class ScopeUnsetterService {
 public:
  explicit ScopeUnsetterService(ScopeUnsetterServiceOpts opts) : opts_(std::move(opts)) {}
  Result<void> Unset();

 private:
  ScopeUnsetterServiceOpts opts_;
};

struct ScopePrinterServiceOpts {
  bool Raw = false;
  bool Long = false;
  std::string FilePath;
};

class ScopePrinterService {
 public:
  ScopePrinterService(ScopePrinterServiceOpts opts, const manifest::Scope& scope)
      : opts_(std::move(opts)), scope_(scope) {}
  // The text to print as a line: the file as it is stored (raw; one that
  // cannot be read is logged and returned as the error), the scope's JSON
  // (long), or the repositories' short names joined by commas; nothing for an
  // empty scope in the short form.
  Result<std::optional<std::string>> Text() const;

 private:
  ScopePrinterServiceOpts opts_;
  const manifest::Scope& scope_;
};

}  // namespace gorv::manifest
