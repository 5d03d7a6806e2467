#include "cmd/sync.hpp"

#include <atomic>

#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/jobs.hpp"
#include "cmd/shared_ssh.hpp"
#include "config/config.hpp"
#include "exec/executor.hpp"
#include "exec/parallel.hpp"
#include "forms/form.hpp"
#include "manifest/git_records.hpp"
#include "manifest/manifest.hpp"
#include "manifest/manifest_services.hpp"
#include "manifest/repository_manager.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

constexpr const char* kDownloadManifest = "downloadManifest";

class DownloadManifestForm : public forms::BaseForm {
 public:
  DownloadManifestForm()
      : BaseForm({forms::NewField(
            kDownloadManifest,
            forms::Confirm("Your manifest is out of date, do you want to update it now?", false)
                .Required())}) {}
  bool Confirmed() const { return flag(kDownloadManifest); }
};

}  // namespace

Result<std::string> currentManifestRepositoryBranch(const Context& context) {
  auto captured = context.Executor().RunCaptured({"git", "symbolic-ref", "--short", "HEAD"},
                                                 context.ManifestDir());
  if (!captured.status) {
    return fail(captured.status.error());
  }
  return util::trim(captured.output);
}

ExitStatus updateManifestRepository(Context& context) {
  std::string ref = context.config->ManifestRef();
  auto branch = currentManifestRepositoryBranch(context);
  if (!branch) {
    pWarning(context.IO(), "Failed to detect branch for the manifest repository.");
    return {};
  }
  if (*branch != ref) {
    pWarning(
        context.IO(),
        "The currently checked out branch of the manifest repository differs from the one set in "
        "the config file.");
    return {};
  }
  manifest::ManifestDownloaderService downloader(context.Executor(), {context.ManifestDir(), ref});
  auto upToDate = downloader.IsUpToDate();
  if (!upToDate) {
    pWarning(context.IO(), "Unable to check if the manifest repository is up to date.");
    if (!upToDate.error().hint.empty()) {
      pNoticef(context.IO(), "{}\n", upToDate.error().hint);
    }
    return {};
  }
  if (*upToDate) {
    return {};
  }
  // Asked even with --yes: downloading ends the command instead of syncing.
  DownloadManifestForm form;
  if (auto asked = form.Ask(context.IO()); !asked) {
    if (asked.error().is(ErrorKind::Interrupted)) {
      return kInterruptedStatus;
    }
    // Mostly a run without a terminal: both answers have a command of their own.
    return printFailure(
        context.IO(),
        Error{"Error while reading the confirmation.", ErrorKind::Failure,
              fmt::format("The manifest is out of date: run {} to sync with it as it is, or {} to "
                          "update it.",
                          color::HB("gorv sync --skip-manifest-update"),
                          color::HB("gorv manifest download"))});
  }
  if (!form.Confirmed()) {
    return {};
  }
  if (auto downloaded = downloader.Download(); !downloaded) {
    return printFailure(context.IO(), Error{"Failed to download the manifest repository.",
                                            ErrorKind::Failure, downloaded.error().hint});
  }
  pSuccessf(context.IO(), "Successfully downloaded the manifest repository for the reference {}.\n",
            color::HB(ref));
  pNoticef(context.IO(), "Run {} to see the changes to the manifest repository.\n",
           color::HB("gorv manifest show"));
  pNoticef(context.IO(), "Rerun {} command to sync the repositories.\n", color::HB("gorv sync"));
  return 0;
}

ExitStatus runSync(Context& context, const syncCmdOptions& options) {
  auto jobs = jobsFor(options.jobsGiven ? std::optional(options.jobs) : std::nullopt, context,
                      exec::kDefaultJobs);
  if (!jobs) {
    return jobs.error();
  }
  // A pass phrase or a host key is asked once, before any git runs; the
  // connections stay open until the command returns, however it ends.
  exec::SshSharingService sharing(sshSharingFor(
      context, {context.repositories.begin(), context.repositories.end()},
      options.skipManifestUpdate ? std::vector<std::string>() : manifestRemote(context)));
  if (int stopped = sharing.Open(); stopped != 0) {
    return 128 + stopped;
  }
  // The manifest question comes before any worker starts.
  if (!options.skipManifestUpdate) {
    if (auto ended = updateManifestRepository(context)) {
      return ended;
    }
  }
  std::string protocol = context.config->Protocol();
  const std::string& localDir = context.LocalDir();
  const auto& repositories = context.repositories;
  exec::OrderedRun run;
  run.jobs = *jobs;
  run.progressVerb = "Syncing";
  run.itemName = [&](size_t i) { return repositories[i]->ShortName; };
  run.abandonWorkers = abandonStuckWorkers;
  run.io = &context.IO();
  run.serialStopsAfterItem = true;
  if (*jobs > 1) {
    run.runsAfter = sharedGitDirOrder(context);
  }
  std::atomic<size_t> failed{0};
  // Which clones their sync had begun to change: stopped then, git may have
  // left one half updated.
  std::vector<char> changed(repositories.size(), 0);
  // What to run in a clone whose update was cut short.
  auto midUpdateAdvice = [&](size_t i) {
    return fmt::format(
        "run {} in {} to see what it left ({} puts the files back)", color::HB("git status"),
        color::HB(util::joinPath(localDir, repositories[i]->Path)), color::HB("git checkout -- ."));
  };
  run.interrupted = [&](size_t i) {
    if (changed[i] == 0) {
      return;
    }
    // The next sync's failure for it says so too.
    manifest::markUpdateInterrupted(util::joinPath(localDir, repositories[i]->Path));
    pNoticef(context.IO(), "{} was interrupted mid-update: {}.\n",
             color::HB(repositories[i]->ShortName), midUpdateAdvice(i));
  };
  int interrupted = exec::runOrdered(repositories.size(), run, [&](size_t i) {
    const auto* repository = repositories[i];
    manifest::RepositoryManagerService manager(
        context.Executor(),
        {repository->DefaultBranch, options.rebase, localDir, protocol, exec::inWorker()},
        *repository);
    std::string dir = util::joinPath(localDir, repository->Path);
    bool wasInterrupted = manifest::updateWasInterrupted(dir);
    auto synced = manager.Sync();
    changed[i] = manager.ChangedClone() ? 1 : 0;
    if (synced && wasInterrupted) {
      manifest::forgetUpdateInterrupted(dir);
    }
    if (!synced) {
      // A refused prompt (a pass phrase, a password, a host key) is asked at
      // the terminal, in its turn, by a run of its own; only when this attempt
      // changed nothing, so that the second one starts where the first did.
      if ((exec::workerPromptRefused() || exec::workerKeyRefused()) && !manager.ChangedClone() &&
          exec::retryInForeground()) {
        return;
      }
      ++failed;
      // The message is finished text, not a format.
      context.IO().PrintText(color::RB(icons::Error) + " " + synced.error().message);
      if (wasInterrupted) {
        pNoticef(context.IO(), "An earlier sync was interrupted while it updated {}: {}.\n",
                 color::HB(repository->ShortName), midUpdateAdvice(i));
      }
      // git's reason, so that the user need not run it again with --verbose.
      if (!synced.error().hint.empty()) {
        pNoticef(context.IO(), "{}\n", synced.error().hint);
      }
      printPromptHint(context.IO());
      return;
    }
    pSuccessf(context.IO(), "Successfully synced {} from {}.\n", color::HB(repository->ShortName),
              manifest::styledUrl(repository->CloneUrl(protocol)));
    if (!manager.Notice().empty()) {
      pNoticef(context.IO(), "{}\n", manager.Notice());
    }
  });
  if (interrupted != 0) {
    return 128 + interrupted;
  }
  return failedRepositoriesStatus(context.IO(), exitCodeWanted(options.exitCode, context),
                                  failed.load(), repositories.size());
}

std::unique_ptr<CommandNode> NewSyncCommand(Context& context) {
  auto options = std::make_shared<syncCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "sync";
  cmd->shortDesc = "Sync repositories";
  cmd->BoolFlag(options->rebase, "rebase", "r", "Use rebase");
  cmd->BoolFlag(options->skipManifestUpdate, "skip-manifest-update", "",
                "Skip the manifest repository update");
  cmd->TextFlag(options->jobs, "jobs", "j", "", kJobsUsage);
  cmd->BoolFlag(options->exitCode, "exit-code", "", kExitCodeUsage);
  cmd->persistentPreRun = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    if (auto ended = requireLocalContext(context)) {
      return ended;
    }
    if (auto ended = requireSession(context)) {
      return ended;
    }
    return requireGit(context);
  };
  cmd->run = [&context, options](CommandNode& self, const Args&) -> Result<ExitStatus> {
    options->jobsGiven = self.Changed("jobs");
    return runSync(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
