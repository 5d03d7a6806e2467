// Services that clone, download, load, print and write the manifest.
#pragma once

#include <string>

#include "exec/executor.hpp"
#include "manifest/manifest.hpp"
#include "util/result.hpp"

namespace gorv::manifest {

struct ManifestCreatorServiceOpts {
  std::string Dir;
};

struct ManifestCreatorServiceAttrs {
  std::string Ref;
  std::string CloneUrl;
};

// Clones the manifest repository into a new directory.
class ManifestCreatorService {
 public:
  ManifestCreatorService(exec::Executor& executor, ManifestCreatorServiceOpts opts,
                         ManifestCreatorServiceAttrs attrs)
      : executor_(executor), opts_(std::move(opts)), attrs_(std::move(attrs)) {}
  Result<void> Create();

 private:
  exec::Executor& executor_;
  ManifestCreatorServiceOpts opts_;
  ManifestCreatorServiceAttrs attrs_;
};

struct ManifestDownloaderServiceOpts {
  std::string Dir;
  std::string Ref;
};

// Brings the manifest clone up to date with its remote.
class ManifestDownloaderService {
 public:
  ManifestDownloaderService(exec::Executor& executor, ManifestDownloaderServiceOpts opts)
      : executor_(executor), opts_(std::move(opts)) {}
  Result<void> Download();
  // False when the clone is behind its remote branch or has diverged from it.
  Result<bool> IsUpToDate();

 private:
  exec::Executor& executor_;
  ManifestDownloaderServiceOpts opts_;
};

// Whether `git status` output reports a clone that still lacks remote commits.
bool statusIsUpToDate(const std::string& statusOutput);

struct ManifestLoaderServiceOpts {
  std::string FilePath;
};

class ManifestLoaderService {
 public:
  explicit ManifestLoaderService(ManifestLoaderServiceOpts opts) : opts_(std::move(opts)) {}
  Result<manifest::Manifest> Load();

 private:
  ManifestLoaderServiceOpts opts_;
};

struct ManifestPrinterServiceOpts {
  bool Raw = false;
  std::string FilePath;
};

class ManifestPrinterService {
 public:
  ManifestPrinterService(ManifestPrinterServiceOpts opts, const manifest::Manifest& manifest)
      : opts_(std::move(opts)), manifest_(manifest) {}
  // The text to print as a line: the file as it is stored (raw; one that
  // cannot be read is logged and returned as the error) or the manifest's JSON.
  Result<std::string> Text() const;

 private:
  ManifestPrinterServiceOpts opts_;
  const manifest::Manifest& manifest_;
};

struct ManifestUpdaterServiceOpts {
  std::string FilePath;
};

class ManifestUpdaterService {
 public:
  ManifestUpdaterService(ManifestUpdaterServiceOpts opts, const manifest::Manifest& manifest)
      : opts_(std::move(opts)), manifest_(manifest) {}
  Result<void> Update();

 private:
  ManifestUpdaterServiceOpts opts_;
  const manifest::Manifest& manifest_;
};

}  // namespace gorv::manifest
