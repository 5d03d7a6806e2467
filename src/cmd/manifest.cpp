#include "manifest/manifest.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "config/config.hpp"
#include "exec/executor.hpp"
#include "forms/form.hpp"
#include "manifest/manifest_services.hpp"
#include "manifest/project_services.hpp"
#include "shell/exit.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

struct manifestCmdOptions {
  bool raw = false;
  bool interactive = false;
  std::string commitMessage;
  bool push = false;
};

constexpr const char* kCommitMessage = "commitMessage";
constexpr const char* kPush = "push";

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

void runManifestShow(Context& context, const manifestCmdOptions& options) {
  models::Manifest empty;
  const models::Manifest& manifest = context.manifest ? *context.manifest : empty;
  if (!manifest::ManifestPrinterService({options.raw, context.ManifestFilePath()}, manifest)
           .Print()) {
    pError("Failed to print the manifest file.");
    exitWith(1);
  }
}

// Lets the user choose the manifest's repositories among those it has and the
// project's repositories on the server.
void setManifestEditRepositories(forms::BaseForm& form, Context& context) {
  requireSession(context);
  models::api::Project project;
  project.ShortName = context.manifest->Project ? context.manifest->Project->ShortName : "";
  auto loaded =
      manifest::RepositoryLoaderService(*context.session, {project, "git,zelta_git", {}}).Load();
  if (!loaded) {
    pError("Failed to list repositories.");
    printServerReason(loaded.error(), context);
    exitWith(1);
  }
  std::vector<std::string> current = context.manifest->RepositoryShortNames();
  std::vector<models::manifest::Repository> selectable = context.manifest->Repositories;
  for (const auto& repository : *loaded) {
    if (repository.IsManifest() || repository.IsWiki()) {
      continue;
    }
    if (!util::contains(current, repository.ShortName)) {
      models::manifest::Repository added;
      added.ShortName = repository.ShortName;
      added.Path = repository.ShortName;
      added.Uuid = repository.Uuid;
      added.SshUrl = repository.SshUrl;
      added.HttpUrl = repository.CleanHttpUrl();
      added.DefaultBranch = repository.DefaultBaseBranch;
      selectable.push_back(std::move(added));
    } else if (context.manifest->FindRepositoryByShortName(repository.ShortName)->External) {
      pWarningf(
          "Repository {} is already in the manifest as an external repository. Consider renaming "
          "it.\n",
          color::HB(repository.ShortName));
    }
  }
  if (selectable.empty()) {
    pError("No repositories to choose.");
    exitWith(1);
  }
  std::vector<std::string> names;
  for (const auto& repository : selectable) {
    names.push_back(repository.ShortName);
  }
  forms::Field* field = form.Field("repositories");
  field->SetMultiSelectOptions(names);
  field->SetMultiSelectDefault(current);
  if (!form.AskFor("repositories")) {
    pError("Error while reading Repository IDs");
    exitWith(1);
  }
  std::vector<std::string> chosen = form.texts("repositories");
  std::vector<models::manifest::Repository> kept;
  for (auto& repository : selectable) {
    if (util::contains(chosen, repository.ShortName)) {
      kept.push_back(std::move(repository));
    }
  }
  context.manifest->Repositories = std::move(kept);
  context.manifest->RepositoriesListed = true;
}

void runManifestEdit(Context& context, const manifestCmdOptions& options) {
  if (options.interactive) {
    forms::BaseForm form({forms::NewField("repositories", forms::MultiSelect("Repository IDs"))});
    setManifestEditRepositories(form, context);
    if (!manifest::ManifestUpdaterService({context.ManifestFilePath()}, *context.manifest)
             .Update()) {
      pError("Failed to update manifest file.");
      exitWith(1);
    }
    pSuccess("Manifest updated successfully.");
    pNoticef("Run {} to commit and push your changes.\n", color::HB("gorv manifest upload"));
    return;
  }
  std::string path = context.ManifestFilePath();
  if (util::pathState(path) == util::PathState::Missing) {
    pErrorf("Manifest file not found under {}.\n", color::HB(path));
    exitWith(1);
  }
  if (!exec::OpenEditor(path)) {
    pErrorf("Failed to open manifest file {}.\n", color::HB(path));
  }
}

void runManifestDownload(Context& context) {
  std::string ref = context.config->ManifestRef();
  if (!manifest::ManifestDownloaderService({context.ManifestDir(), ref}).Download()) {
    pError("Failed to download the manifest repository.");
    exitWith(1);
  }
  pSuccessf("Successfully downloaded the manifest repository for the reference {}.\n",
            color::HB(ref));
}

// Runs git in the manifest's directory; on failure prints `message` and ends.
std::string gitOrExit(const std::vector<std::string>& parts, const std::string& dir,
                      const char* message) {
  auto captured = exec::run2(parts, dir);
  if (!captured.status) {
    pError(message);
    exitWith(1);
  }
  return captured.output;
}

std::string setManifestUploadCommitMessage(ManifestUploadForm& form, Context& context,
                                           const manifestCmdOptions& options) {
  if (!options.commitMessage.empty()) {
    return options.commitMessage;
  }
  std::string fallback = fmt::format("Update {}", context.config->ManifestFileName());
  pNoticef("Enter commit message (leave blank to use '{}'):\n", color::HB(fallback));
  if (!form.AskFor(kCommitMessage)) {
    pError("Error while reading commit message.");
    exitWith(1);
  }
  std::string message = form.CommitMessage();
  if (message.empty()) {
    pNoticef("Using '{}'.\n", color::HB(fallback));
    return fallback;
  }
  return message;
}

bool confirmManifestUploadPush(ManifestUploadForm& form, const manifestCmdOptions& options) {
  if (options.push) {
    return true;
  }
  if (!form.AskFor(kPush)) {
    pError("Error while reading the push confirmation.");
    exitWith(1);
  }
  return form.Push();
}

void runManifestUpload(Context& context, const manifestCmdOptions& options) {
  std::string dir = util::dirName(context.ManifestFilePath());
  std::string branch = util::trim(gitOrExit({"git", "symbolic-ref", "--short", "HEAD"}, dir,
                                            "Failed to detect current branch."));
  std::string ref = context.config->ManifestRef();
  if (branch != ref) {
    pErrorf("Current branch ({}) does not match the one defined in the local config file ({}).\n",
            branch, ref);
    exitWith(1);
  }
  ManifestUploadForm form;
  if (!gitOrExit({"git", "status", "-s"}, dir, "Failed to detect local changes.").empty()) {
    std::string message = setManifestUploadCommitMessage(form, context, options);
    gitOrExit({"git", "add", "."}, dir, "Failed to add changes.");
    gitOrExit({"git", "commit", "-m", message}, dir, "Failed to commit changes.");
  }
  if (gitOrExit({"git", "cherry", "-v"}, dir, "Failed to detect local commits.").empty()) {
    pError("There are no local changes.");
    exitWith(1);
  }
  if (!confirmManifestUploadPush(form, options)) {
    exitWith(0);
  }
  gitOrExit({"git", "push"}, dir, "Failed to push changes.");
  pSuccess("Changes uploaded successfully.");
}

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
  auto options = std::make_shared<manifestCmdOptions>();

  auto show = newManifestSubcommand("show", "Show a manifest", [&context, options](auto&, auto&) {
    runManifestShow(context, *options);
  });
  show->BoolFlag(options->raw, "raw", "", "Prints raw file");

  auto edit = newManifestSubcommand(
      "edit", "Edit a manifest file",
      [&context, options](auto&, auto&) { runManifestEdit(context, *options); });
  edit->BoolFlag(options->interactive, "interactive", "i", "Interactive editor");

  auto download = newManifestSubcommand("download", "Download a manifest",
                                        [&context](auto&, auto&) { runManifestDownload(context); });

  auto upload = newManifestSubcommand(
      "upload", "Upload a manifest",
      [&context, options](auto&, auto&) { runManifestUpload(context, *options); });
  upload->TextFlag(options->commitMessage, "commit-message", "", "", "Commit message");
  upload->BoolFlag(options->push, "push", "", "Pushes to remote server");

  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "manifest";
  cmd->shortDesc = "Manage manifests";
  cmd->persistentPreRun = [&context](CommandNode&, const Args&) { requireLocalContext(context); };
  cmd->AddCommand(TraverseRunHooks(std::move(show)));
  cmd->AddCommand(TraverseRunHooks(std::move(edit)));
  cmd->AddCommand(TraverseRunHooks(std::move(download)));
  cmd->AddCommand(TraverseRunHooks(std::move(upload)));
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
