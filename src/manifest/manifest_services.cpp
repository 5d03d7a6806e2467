#include "manifest/manifest_services.hpp"

#include <re2/re2.h>

#include "exec/executor.hpp"
#include "exec/os.hpp"
#include "manifest/repository_manager.hpp"
#include "shell/logger.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"

namespace gorv::manifest {

namespace {

// Runs git in the manifest clone; a failure carries `message` (logged).
Result<std::string> git(exec::Executor& executor, const std::vector<std::string>& parts,
                        const std::string& dir, const std::string& message) {
  auto captured = executor.RunCaptured(parts, dir);
  if (!captured.status) {
    if (!message.empty()) {
      logger::Error(message);
    }
    // git's reason goes with the failure, for the user to read without
    // running it again with --verbose.
    Error failed{message.empty() ? captured.status.error().message : message};
    failed.hint = gitFailureReason(captured.output);
    return fail(std::move(failed));
  }
  return captured.output;
}

}  // namespace

Result<void> ManifestCreatorService::Create() {
  if (auto made = util::makeDirs(opts_.Dir, util::kPublicDirMode); !made) {
    return logger::Logged<void>(fail(made.error()));
  }
  // "--" keeps a URL that starts with a dash from being read as an option.
  auto cloned = executor_.RunCaptured(
      {"git", "clone", "--branch", attrs_.Ref, "--", attrs_.CloneUrl, exec::UnixPath(opts_.Dir)});
  if (!cloned.status) {
    // git's reason, or the system's when git did not start.
    Error failed = cloned.status.error();
    failed.hint = gitFailureReason(cloned.output);
    if (failed.hint.empty()) {
      failed.hint = util::printable(failed.message);
    }
    return logger::Logged<void>(fail(std::move(failed)));
  }
  return {};
}

Result<void> ManifestDownloaderService::Download() {
  if (auto r =
          git(executor_, {"git", "fetch"}, opts_.Dir, "Failed to fetch the manifest repository.");
      !r) {
    return fail(r.error());
  }
  if (auto r = git(executor_, {"git", "checkout", opts_.Ref}, opts_.Dir,
                   fmt::format("Failed to checkout the {} reference for the manifest repository.\n",
                               opts_.Ref));
      !r) {
    return fail(r.error());
  }
  // A merge unless configured otherwise: git 2.27 and later refuse divergent
  // branches when told nothing.
  if (auto r = git(executor_, {"git", "pull", "--no-rebase"}, opts_.Dir,
                   "Failed to pull the manifest repository.");
      !r) {
    return fail(r.error());
  }
  return {};
}

bool statusIsUpToDate(const std::string& statusOutput) {
  static const RE2 outdated("behind|diverged");
  return !RE2::PartialMatch(statusOutput, outdated);
}

Result<bool> ManifestDownloaderService::IsUpToDate() {
  if (auto r = git(executor_, {"git", "fetch", "origin", opts_.Ref}, opts_.Dir, ""); !r) {
    return logger::Logged<bool>(fail(r.error()));
  }
  auto status = git(executor_, {"git", "status", "-uno"}, opts_.Dir, "");
  if (!status) {
    return logger::Logged<bool>(fail(status.error()));
  }
  return statusIsUpToDate(*status);
}

Result<manifest::Manifest> ManifestLoaderService::Load() {
  if (util::pathState(opts_.FilePath) == util::PathState::Missing) {
    Error missing{fmt::format("stat {}: no such file or directory", opts_.FilePath)};
    missing.kind = ErrorKind::NotFound;
    return logger::Logged<manifest::Manifest>(fail(missing));
  }
  auto document = util::readJsonFile(opts_.FilePath, "manifest");
  if (!document) {
    return logger::Logged<manifest::Manifest>(fail(document.error()));
  }
  auto manifest = manifest::decodeManifest(*document);
  if (!manifest) {
    Error undecodable = manifest.error();
    undecodable.hint = util::printable(undecodable.message);
    return logger::Logged<manifest::Manifest>(fail(std::move(undecodable)));
  }
  // Checked once here, so that no command works with a path that escapes
  // the working directory or that two repositories share.
  if (auto paths = manifest::checkRepositoryPaths(*manifest); !paths) {
    Error refused{fmt::format("Invalid repository paths in {}\n", opts_.FilePath)};
    refused.hint = paths.error().message;
    return logger::Logged<manifest::Manifest>(fail(std::move(refused)));
  }
  return manifest;
}

Result<std::string> ManifestPrinterService::Text() const {
  if (opts_.Raw) {
    return logger::Logged<std::string>(util::readFile(opts_.FilePath));
  }
  return manifest::manifestText(manifest_);
}

Result<void> ManifestUpdaterService::Update() {
  return logger::Logged(util::writeFileAtomic(opts_.FilePath, manifest::manifestText(manifest_),
                                              util::kPublicFileMode));
}

}  // namespace gorv::manifest
