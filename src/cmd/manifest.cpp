/*
 * Builds the manifest command and runs its show, edit, download and upload subcommands. The
 * handlers share one options struct that the flags fill before a handler reads it, and they work
 * on the Context passed by reference. Each step returns an ExitStatus: an empty one means carry
 * on, while a value, even 0, ends the command with that status. Steps that also yield a value
 * return OrExit, whose error is the status to end with. Editing changes only the local file;
 * upload then commits it and pushes it with git, after checking that the checked-out branch is the
 * configured one.
 */
#include "manifest/manifest.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/shared_ssh.hpp"
#include "config/config.hpp"
#include "exec/executor.hpp"
#include "forms/form.hpp"
#include "manifest/manifest_services.hpp"
#include "manifest/project_services.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

// One struct serves several subcommands, and each reads only its own part: show takes raw, edit
// takes interactive, upload takes commitMessage and push.
struct manifestCmdOptions {
  bool raw = false;
  bool interactive = false;
  // Empty means that no message was given, so upload asks for one when there is something to
  // commit.
  std::string commitMessage;
  bool push = false;
};

// These keys name the form's fields and are also used to ask and read them, so the constructor,
// AskFor and the accessors must share the same constants.
constexpr const char* kCommitMessage = "commitMessage";
constexpr const char* kPush = "push";

// The two questions are asked one at a time by key, since either may be unnecessary: the message
// only matters with uncommitted changes, the confirmation only without --push. Read an accessor
// only after its question was asked successfully.
class ManifestUploadForm : public forms::BaseForm {
 public:
  ManifestUploadForm()
      : BaseForm({forms::NewField(kCommitMessage, forms::Multiline("Commit Message")),
                  forms::NewField(
                      kPush, forms::Confirm(
                                 "Do you want to push the changes to the remote repository", false)
                                 .Required())}) {}
  std::string CommitMessage() const { return text(kCommitMessage); }
  bool Push() const { return flag(kPush); }
};

ExitStatus runManifestShow(Context& context, const manifestCmdOptions& options) {
  // Stands in when no manifest is loaded. It is declared outside the conditional so that the
  // reference below stays valid, and since both operands are lvalues nothing is copied.
  manifest::Manifest empty;
  const manifest::Manifest& manifest = context.manifest ? *context.manifest : empty;
  auto text =
      manifest::ManifestPrinterService({options.raw, context.ManifestFilePath()}, manifest).Text();
  if (!text) {
    return stop(context.IO(), "Failed to print the manifest file.");
  }
  context.IO().Println(*text);
  return {};
}

// Lets the user choose the manifest's repositories among those it has and the
// project's repositories on the server.
ExitStatus setManifestEditRepositories(forms::BaseForm& form, Context& context) {
  // The parent command's hook requires only a local context, so the session has to be checked here
  // before it is dereferenced for the loader.
  if (auto ended = requireSession(context)) {
    return ended;
  }
  api::Project project;
  // A manifest without a project gives an empty short name here.
  project.ShortName = context.manifest->Project ? context.manifest->Project->ShortName : "";
  auto loaded =
      manifest::RepositoryLoaderService(*context.session, {project, "git,zelta_git", {}}).Load();
  if (!loaded) {
    return printFailure("Failed to list repositories.", loaded.error(), context);
  }
  // The names before anything is added. They serve twice: to tell which server repositories are
  // new, and as the preselected answers.
  std::vector<std::string> current = context.manifest->RepositoryShortNames();
  // Starting from the manifest's own entries keeps their settings, and keeps entries selectable
  // that the server does not list. With api and web in the manifest and web and docs on the
  // server, the choice is api, web, docs, with api and web preselected.
  std::vector<manifest::Repository> selectable = context.manifest->Repositories;
  for (const auto& repository : *loaded) {
    if (repository.IsManifest() || repository.IsWiki()) {
      continue;
    }
    if (!util::contains(current, repository.ShortName)) {
      manifest::Repository added;
      added.ShortName = repository.ShortName;
      // The path defaults to the short name, so a new repository gets a directory of that name.
      added.Path = repository.ShortName;
      added.Uuid = repository.Uuid;
      added.SshUrl = repository.SshUrl;
      added.HttpUrl = repository.CleanHttpUrl();
      added.DefaultBranch = repository.DefaultBaseBranch;
      selectable.push_back(std::move(added));
    } else if (context.manifest->FindRepositoryByShortName(repository.ShortName)->External) {
      // The lookup above can be dereferenced because the name came from this same manifest. The
      // server's repository is not added beside the external one, as the selection tells entries
      // apart by short name alone.
      pWarningf(
          context.IO(),
          "Repository {} is already in the manifest as an external repository. Consider renaming "
          "it.\n",
          color::HB(repository.ShortName));
    }
  }
  if (selectable.empty()) {
    return stop(context.IO(), "No repositories to choose.");
  }
  std::vector<std::string> names;
  for (const auto& repository : selectable) {
    names.push_back(repository.ShortName);
  }
  forms::Field* field = form.Field("repositories");
  field->SetMultiSelectOptions(names);
  field->SetMultiSelectDefault(current);
  if (auto asked = form.AskFor(context.IO(), "repositories"); !asked) {
    return stopAsking(context.IO(), asked.error(), "Error while reading Repository IDs");
  }
  std::vector<std::string> chosen = form.texts("repositories");
  std::vector<manifest::Repository> kept;
  // Walking selectable instead of the answers keeps the manifest's order and puts new repositories
  // after it, whatever order they were picked in. Entries are moved out, so selectable must not be
  // used afterwards.
  for (auto& repository : selectable) {
    if (util::contains(chosen, repository.ShortName)) {
      kept.push_back(std::move(repository));
    }
  }
  context.manifest->Repositories = std::move(kept);
  // Set whatever the answer was, so choosing nothing leaves an empty list with this flag true.
  context.manifest->RepositoriesListed = true;
  return {};
}

// Interactive mode changes the loaded manifest and writes it back through the updater. The other
// mode opens the file itself in an editor and leaves the loaded manifest untouched.
ExitStatus runManifestEdit(Context& context, const manifestCmdOptions& options) {
  if (options.interactive) {
    // The field name must match the one setManifestEditRepositories looks up; that function also
    // supplies the options.
    forms::BaseForm form({forms::NewField("repositories", forms::MultiSelect("Repository IDs"))});
    if (auto ended = setManifestEditRepositories(form, context)) {
      return ended;
    }
    // Reached only after a completed selection, so an interrupted or failed prompt leaves the file
    // as it was.
    if (!manifest::ManifestUpdaterService({context.ManifestFilePath()}, *context.manifest)
             .Update()) {
      return stop(context.IO(), "Failed to update manifest file.");
    }
    pSuccess(context.IO(), "Manifest updated successfully.");
    pNoticef(context.IO(), "Run {} to commit and push your changes.\n",
             color::HB("gorv manifest upload"));
    return {};
  }
  std::string path = context.ManifestFilePath();
  if (util::pathState(path) == util::PathState::Missing) {
    pErrorf(context.IO(), "Manifest file not found under {}.\n", color::HB(path));
    return 1;
  }
  if (!context.Executor().OpenEditor(path)) {
    pErrorf(context.IO(), "Failed to open manifest file {}.\n", color::HB(path));
  }
  return {};
}

ExitStatus runManifestDownload(Context& context) {
  std::string ref = context.config->ManifestRef();
  // fetch and pull reach the remote twice: one connection, one pass phrase.
  exec::SshSharingService sharing(sshSharingFor(context, {}, manifestRemote(context)));
  // A nonzero result is added to 128, the shell's convention for a process ended by a signal: 2
  // (SIGINT) gives status 130.
  if (int stopped = sharing.Open(); stopped != 0) {
    return 128 + stopped;
  }
  if (auto downloaded =
          manifest::ManifestDownloaderService(context.Executor(), {context.ManifestDir(), ref})
              .Download();
      !downloaded) {
    // Of the downloader's error only the hint is passed on; the message is replaced by a general
    // one.
    return printFailure(context.IO(), Error{"Failed to download the manifest repository.",
                                            ErrorKind::Failure, downloaded.error().hint});
  }
  pSuccessf(context.IO(), "Successfully downloaded the manifest repository for the reference {}.\n",
            color::HB(ref));
  return {};
}

// Runs git in the manifest's directory: its output, or on failure the status
// to end with after printing `message`.
OrExit<std::string> gitOrStop(const Context& context, const std::vector<std::string>& parts,
                              const std::string& dir, const char* message) {
  auto captured = context.Executor().RunCaptured(parts, dir);
  if (!captured.status) {
    return tl::unexpected(stop(context.IO(), message));
  }
  return captured.output;
}

// The message comes from the first source that has one: the flag, the typed answer, then the
// fallback. A file named manifest.yaml gives "Update manifest.yaml".
OrExit<std::string> setManifestUploadCommitMessage(ManifestUploadForm& form, Context& context,
                                                   const manifestCmdOptions& options) {
  if (!options.commitMessage.empty()) {
    return options.commitMessage;
  }
  std::string fallback = fmt::format("Update {}", context.config->ManifestFileName());
  pNoticef(context.IO(), "Enter commit message (leave blank to use '{}'):\n", color::HB(fallback));
  if (auto asked = form.AskFor(context.IO(), kCommitMessage); !asked) {
    return tl::unexpected(
        stopAsking(context.IO(), asked.error(), "Error while reading commit message."));
  }
  std::string message = form.CommitMessage();
  if (message.empty()) {
    pNoticef(context.IO(), "Using '{}'.\n", color::HB(fallback));
    return fallback;
  }
  return message;
}

// Nothing when the push goes ahead; status 0 when the user declines it, 1
// when the answer cannot be read.
ExitStatus confirmManifestUploadPush(IOStreams& io, ManifestUploadForm& form,
                                     const manifestCmdOptions& options) {
  if (options.push) {
    return {};
  }
  if (auto asked = form.AskFor(io, kPush); !asked) {
    return stopAsking(io, asked.error(), "Error while reading the push confirmation.");
  }
  if (!form.Push()) {
    // Must be 0 and not {}: the caller tests whether a status is present, so {} would go on to git
    // push. A commit made earlier in the run stays in the local repository, and a later upload
    // finds it through git cherry.
    return 0;
  }
  return {};
}

ExitStatus runManifestUpload(Context& context, const manifestCmdOptions& options) {
  std::string dir = util::dirName(context.ManifestFilePath());
  // git symbolic-ref fails on a detached HEAD, so in that state the upload stops before it stages
  // or commits anything.
  auto head = gitOrStop(context, {"git", "symbolic-ref", "--short", "HEAD"}, dir,
                        "Failed to detect current branch.");
  if (!head) {
    return head.error();
  }
  // git ends the name with a newline, which would make "main\n" differ from a configured "main".
  std::string branch = util::trim(*head);
  std::string ref = context.config->ManifestRef();
  if (branch != ref) {
    pErrorf(context.IO(),
            "Current branch ({}) does not match the one defined in the local config file ({}).\n",
            branch, ref);
    return 1;
  }
  ManifestUploadForm form;
  // The short status prints a line per changed or untracked file and nothing for a clean tree, so
  // empty output means there is nothing to commit.
  auto changes =
      gitOrStop(context, {"git", "status", "-s"}, dir, "Failed to detect local changes.");
  if (!changes) {
    return changes.error();
  }
  if (!changes->empty()) {
    auto message = setManifestUploadCommitMessage(form, context, options);
    if (!message) {
      return message.error();
    }
    // Stages everything changed under the manifest's directory, not just the manifest file. It
    // runs after the message is settled, so a cancelled prompt leaves the index alone.
    if (auto added = gitOrStop(context, {"git", "add", "."}, dir, "Failed to add changes.");
        !added) {
      return added.error();
    }
    if (auto committed =
            gitOrStop(context, {"git", "commit", "-m", *message}, dir, "Failed to commit changes.");
        !committed) {
      return committed.error();
    }
  }
  // Lists commits that the upstream branch lacks, including those left by an earlier run whose
  // push was declined. That is why it runs even when this run committed nothing. It fails if the
  // branch has no upstream.
  auto commits =
      gitOrStop(context, {"git", "cherry", "-v"}, dir, "Failed to detect local commits.");
  if (!commits) {
    return commits.error();
  }
  if (commits->empty()) {
    return stop(context.IO(), "There are no local changes.");
  }
  if (auto ended = confirmManifestUploadPush(context.IO(), form, options)) {
    return ended;
  }
  if (auto pushed = gitOrStop(context, {"git", "push"}, dir, "Failed to push changes."); !pushed) {
    return pushed.error();
  }
  pSuccess(context.IO(), "Changes uploaded successfully.");
  return {};
}

// Returns the node without its hooks wrapped, so that the caller can still declare flags on it
// first.
std::unique_ptr<CommandNode> newManifestSubcommand(std::string use, std::string shortDesc,
                                                   Hook run) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = std::move(use);
  cmd->shortDesc = std::move(shortDesc);
  cmd->run = std::move(run);
  return cmd;
}

}  // namespace

std::unique_ptr<CommandNode> NewManifestCommand(Context& context) {
  // The flags write into this struct and the handlers read it after this function has returned, so
  // the lambdas share its ownership. The context is captured by reference and must outlive the
  // command tree.
  auto options = std::make_shared<manifestCmdOptions>();

  auto show = newManifestSubcommand("show", "Show a manifest",
                                    [&context, options](auto&, auto&) -> Result<ExitStatus> {
                                      return runManifestShow(context, *options);
                                    });
  show->BoolFlag(options->raw, "raw", "", "Prints raw file");

  auto edit = newManifestSubcommand("edit", "Edit a manifest file",
                                    [&context, options](auto&, auto&) -> Result<ExitStatus> {
                                      return runManifestEdit(context, *options);
                                    });
  edit->BoolFlag(options->interactive, "interactive", "i", "Interactive editor");

  auto download = newManifestSubcommand(
      "download", "Download a manifest",
      [&context](auto&, auto&) -> Result<ExitStatus> { return runManifestDownload(context); });

  auto upload = newManifestSubcommand("upload", "Upload a manifest",
                                      [&context, options](auto&, auto&) -> Result<ExitStatus> {
                                        return runManifestUpload(context, *options);
                                      });
  upload->TextFlag(options->commitMessage, "commit-message", "", "", "Commit message");
  upload->BoolFlag(options->push, "push", "", "Pushes to remote server");

  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "manifest";
  cmd->shortDesc = "Manage manifests";
  // The handlers for download and upload dereference context.config without a test of their own
  // and rely on this check having run.
  cmd->persistentPreRun = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    return requireLocalContext(context);
  };
  // Flags must be declared by now: each node is moved away here and its variable cannot be used
  // again.
  cmd->AddCommand(TraverseRunHooks(std::move(show)));
  cmd->AddCommand(TraverseRunHooks(std::move(edit)));
  cmd->AddCommand(TraverseRunHooks(std::move(download)));
  cmd->AddCommand(TraverseRunHooks(std::move(upload)));
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
