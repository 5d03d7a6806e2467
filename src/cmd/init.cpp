// gorv init: turns the current directory into a local working directory.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "api/url.hpp"
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/shared_ssh.hpp"
#include "config/config_services.hpp"
#include "context/context_service.hpp"
#include "exec/os.hpp"
#include "exec/ssh_sharing.hpp"
#include "forms/manifest_create_form.hpp"
#include "manifest/manifest_services.hpp"
#include "manifest/project_services.hpp"
#include "session/session_creator.hpp"
#include "session/session_loader.hpp"
#include "shell/print.hpp"
#include "util/file_lock.hpp"
#include "util/files.hpp"
#include "util/interrupt.hpp"

namespace gorv::cmd {

namespace {

// The flags of init as typed; an empty text means the flag was not given, so answer() asks for
// that value instead. ref and fileName are no answers to questions: initialize() writes them to
// the local configuration.
struct initCmdOptions {
  std::string ref;
  std::string fileName;
  std::string instance;
  std::string company;
  std::string user;
  std::string password;
  std::string project;
  std::string repository;
  std::string depot;
};

// Gives the field the flag's value, or offers the options and asks.
Result<void> answer(IOStreams& io, forms::ManifestCreate& form, const char* name,
                    const std::string& flag, const std::vector<std::string>& offers,
                    const char* failure) {
  // The pointer is used unchecked, so `name` must be one of the form's fields.
  forms::Field* field = form.Field(name);
  // A flag wins without being compared with `offers`. Callers that need a listed value look it up
  // afterwards, as the project lookup does.
  if (!flag.empty()) {
    field->SetAnswer(flag);
    return {};
  }
  if (!offers.empty()) {
    field->SetSelectOptions(offers);
  }
  if (auto asked = form.AskFor(io, name); !asked) {
    // Ctrl-C goes up as it is: the command ends without a failure line.
    if (asked.error().is(ErrorKind::Interrupted)) {
      return asked;
    }
    // Other errors are replaced by the caller's own line; their text is dropped here.
    return fail(failure);
  }
  return {};
}

// Finds the URL to clone when none was given on the command line. The answers gather in form_, and
// each step reads those of the steps before it, so the steps cannot be reordered. The context must
// already have its configuration loaded.
class ManifestCreation {
 public:
  ManifestCreation(Context& context, const initCmdOptions& options)
      : context_(context), options_(options) {}

  // Instance and company select a stored session or lead to a login; the session then lists the
  // projects, and the project its repositories. The first failure ends the chain and goes up
  // unprinted, because initialize() prints it.
  Result<std::string> cloneUrl() {
    if (auto r = setManifestCreateInstance(); !r) {
      return fail(r.error());
    }
    if (auto r = setManifestCreateCompany(); !r) {
      return fail(r.error());
    }
    auto session = findManifestCreateActiveSession();
    // User and password are asked for only here, so a stored session skips both questions and
    // leaves --user and --password unread.
    if (!session) {
      if (auto r = setManifestCreateUser(); !r) {
        return fail(r.error());
      }
      if (auto r = answer(context_.IO(), form_, "password", options_.password, {},
                          "Error while reading password.");
          !r) {
        return fail(r.error());
      }
      session::SessionCreatorService creator({{"instance", form_.Instance()},
                                              {"company", form_.Company()},
                                              {"user", form_.User()},
                                              {"password", form_.Password()}},
                                             {{"apiKeysPath", context_.ApiKeysPath()}});
      if (auto created = creator.Create(); !created) {
        // The password just entered is not part of the context, so it is passed along to be masked
        // should the server's reason repeat it.
        return fail(withServerReason("Failed to create a session.", created.error(), context_,
                                     {form_.Password()}));
      }
      session = creator.GetSession();
    }
    // The project, repository, settings and depot loaders dereference this pointer, so it must be
    // set before the first of them is built.
    context_.session = session;
    auto project = setManifestCreateProject();
    if (!project) {
      return fail(project.error());
    }
    auto repository = setManifestCreateRepository(*project);
    if (!repository) {
      return fail(repository.error());
    }
    // Every protocol other than "http" gets the SSH address.
    return context_.config->Protocol() == "http" ? repository->HttpUrl : repository->SshUrl;
  }

 private:
  // Null when there is no global configuration or it does not know this instance. The callers then
  // offer no choices, and the user types the value.
  const config::Instance* configuredInstance() const {
    return context_.globalConfig ? context_.globalConfig->FindInstanceByUrl(form_.Instance())
                                 : nullptr;
  }

  Result<void> setManifestCreateInstance() {
    if (auto r = answer(context_.IO(), form_, "instance", options_.instance,
                        context_.config->InstanceUrls(), "Error while reading Instance URL.");
        !r) {
      return r;
    }
    auto url = api::instanceUrl(form_.Instance());
    if (!url) {
      return fail(url.error());
    }
    // The form keeps the URL as api::instanceUrl returned it, not as typed, because the
    // configuration lookup and the session services read it from there.
    form_.Field("instance")->SetAnswer(*url);
    return {};
  }

  Result<void> setManifestCreateCompany() {
    const auto* instance = configuredInstance();
    return answer(context_.IO(), form_, "company", options_.company,
                  instance ? instance->CompanyShortNames() : std::vector<std::string>{},
                  "Error while reading Company ID.");
  }

  Result<void> setManifestCreateUser() {
    const auto* instance = configuredInstance();
    // Both lookups may come back null, for an unknown instance or an unknown company; either way
    // the user ID is asked for without a list.
    const auto* company = instance ? instance->FindCompanyByShortName(form_.Company()) : nullptr;
    return answer(context_.IO(), form_, "user", options_.user,
                  company ? company->UserShortNames() : std::vector<std::string>{},
                  "Error while reading User ID.");
  }

  // Takes the first session stored for this instance and company. A failed load counts like an
  // empty list: null is returned and cloneUrl() goes on to log in.
  std::shared_ptr<session::Session> findManifestCreateActiveSession() {
    auto sessions = session::SessionLoaderService(
                        {{"instance", form_.Instance()}, {"company", form_.Company()}},
                        {{"apiKeysPath", context_.ApiKeysPath()}})
                        .Load();
    if (!sessions || sessions->empty()) {
      return nullptr;
    }
    return std::make_shared<session::Session>(sessions->front());
  }

  // Lists the session's projects and returns the one whose short name equals the answer exactly. A
  // --project value that is not in the list fails here, since init creates repositories but no
  // projects.
  Result<api::Project> setManifestCreateProject() {
    auto projects = manifest::ProjectLoaderService(*context_.session, true).Load();
    if (!projects) {
      return fail(withServerReason("Failed to list projects.", projects.error(), context_));
    }
    if (projects->empty()) {
      return fail("No projects found.");
    }
    std::vector<std::string> names;
    for (const auto& project : *projects) {
      names.push_back(project.ShortName);
    }
    if (auto r = answer(context_.IO(), form_, "project", options_.project, names,
                        "Error while reading Project ID.");
        !r) {
      return fail(r.error());
    }
    for (const auto& project : *projects) {
      if (project.ShortName == form_.Project()) {
        return project;
      }
    }
    return failf("Project {} not found", color::HB(form_.Project()));
  }

  // Succeeds only when creation may go ahead: at once when the configuration says yes, else after
  // a confirmed question. Declining is an error like any other, so the run ends with status 1,
  // while Ctrl-C keeps its kind and ends it with 130.
  Result<void> confirmManifestRepositoryCreation() {
    if (context_.config->Yes()) {
      return {};
    }
    if (auto asked = form_.AskFor(context_.IO(), "confirmation"); !asked) {
      if (asked.error().is(ErrorKind::Interrupted)) {
        return asked;
      }
      return fail("Error while reading the confirmation.");
    }
    if (!form_.Confirmed()) {
      return fail("Confirmation not provided.");
    }
    return {};
  }

  // Returns the project's manifest repository with the chosen short name, or creates it when the
  // list has none. An empty list is no error here, unlike with projects: the name is then simply
  // asked for without choices.
  Result<api::Repository> setManifestCreateRepository(const api::Project& project) {
    auto repositories =
        manifest::RepositoryLoaderService(*context_.session, {project, "", {{"kind", "manifest"}}})
            .Load();
    if (!repositories) {
      return fail(withServerReason("Failed to list repositories.", repositories.error(), context_));
    }
    std::vector<std::string> names;
    for (const auto& repository : *repositories) {
      names.push_back(repository.ShortName);
    }
    if (auto r = answer(context_.IO(), form_, "repository", options_.repository, names,
                        "Error while reading Repository ID.");
        !r) {
      return fail(r.error());
    }
    for (const auto& repository : *repositories) {
      if (repository.ShortName == form_.Repository()) {
        return repository;
      }
    }
    // Reaching this point means that no listed repository has the name, so it is taken as the name
    // of a new one. Nothing has been created on the server yet, and declining leaves it that way.
    if (auto r = confirmManifestRepositoryCreation(); !r) {
      return fail(r.error());
    }
    auto settings = manifest::InstanceSettingsLoaderService(*context_.session).Load();
    if (!settings) {
      return fail(
          withServerReason("Failed to fetch instance settings.", settings.error(), context_));
    }
    // Starts as a plain git repository with an empty Zelta path; the branch below changes both
    // when the instance authenticates with zelta.
    manifest::RepositoryCreatorServiceAttrs attrs{
        project, "git", form_.Repository(), "", {{"kind", "manifest"}}, true};
    if (settings->AuthMethod == "zelta") {
      attrs.Type = "zelta_git";
      if (project.AutomaticDepotCreation) {
        // The project fixes the depot, so neither the question nor --depot is used. For depot
        // "main" and repository "manifest" the path is //main/manifest.
        form_.Field("depot")->SetAnswer(project.Depot);
        attrs.ZeltaPath = fmt::format("//{}/{}", project.Depot, form_.Repository());
      } else {
        auto depots = manifest::DepotsLoaderService(*context_.session).Load();
        if (!depots) {
          return fail(withServerReason("Failed to fetch depots.", depots.error(), context_));
        }
        if (depots->empty()) {
          return fail("There are no depots available.");
        }
        std::vector<std::string> maps;
        for (const auto& depot : *depots) {
          maps.push_back(depot.Map);
        }
        if (auto r = answer(context_.IO(), form_, "depot", options_.depot, maps,
                            "Error while reading depot.");
            !r) {
          return fail(r.error());
        }
        // The chosen depot map comes first and the project's short name is put in between: map
        // //main, project "web" and repository "manifest" give //main/web/manifest.
        attrs.ZeltaPath =
            fmt::format("{}/{}/{}", form_.Depot(), project.ShortName, form_.Repository());
      }
    }
    auto created = manifest::RepositoryCreatorService(*context_.session, attrs).Create();
    if (!created) {
      return fail(
          withServerReason("Error while creating Gorvane record.", created.error(), context_));
    }
    // The created record goes back like a found one, so cloneUrl() reads its address the same way
    // in both cases.
    return created;
  }

  // Both references are borrowed: the context and the options must outlive this object.
  Context& context_;
  const initCmdOptions& options_;
  forms::ManifestCreate form_;
};

// Clones the manifest repository into the context's manifest folder. With an argument, the first
// one is the URL and nothing is asked about instance, session or project; the flags for those go
// unread.
Result<void> createManifest(Context& context, const Args& args, const initCmdOptions& options) {
  std::string cloneUrl;
  if (!args.empty()) {
    cloneUrl = args.front();
  } else {
    auto chosen = ManifestCreation(context, options).cloneUrl();
    if (!chosen) {
      return fail(chosen.error());
    }
    cloneUrl = *chosen;
  }
  // A pass phrase or a host key is asked once, before git runs.
  exec::SshSharingService sharing(sshSharingFor(context, {}, {cloneUrl}));
  // `sharing` stays in scope until the function returns, so it covers the clone below. A status
  // other than 0 is treated as the user's interruption, which ends init with status 130 and no
  // failure line.
  if (sharing.Open() != 0) {
    return tl::unexpected(interruptedError());
  }
  if (auto cloned = manifest::ManifestCreatorService(context.Executor(), {context.ManifestDir()},
                                                     {context.config->ManifestRef(), cloneUrl})
                        .Create();
      !cloned) {
    // Only the hint of the clone's error is kept; its message is replaced by this general one.
    return fail(
        Error{"Failed to clone manifest repository.", ErrorKind::Failure, cloned.error().hint});
  }
  return {};
}

// Writes the local configuration, loads it, then clones the manifest. The order matters:
// createManifest() takes the protocol, the offered instance URLs and the manifest reference from
// the loaded configuration. Each failure is printed here, except an interruption, so runInit()
// only turns the result into a status.
Result<void> initialize(Context& context, const Args& args, const initCmdOptions& options) {
  if (auto created = config::LocalConfigCreatorService({options.ref, options.fileName},
                                                       context.LocalConfigFilePath())
                         .Create();
      !created) {
    pError(context.IO(), "Failed to create a local configuration file.");
    return created;
  }
  ContextService service(context);
  if (auto loaded = service.LoadLocalConfig(); !loaded) {
    pError(context.IO(), "Failed to load the configurations files.");
    return loaded;
  }
  if (auto loaded = service.LoadConfig(); !loaded) {
    pError(context.IO(), "Failed to load the configurations files.");
    return loaded;
  }
  if (auto manifest = createManifest(context, args, options); !manifest) {
    if (manifest.error().is(ErrorKind::Interrupted)) {
      return manifest;
    }
    // The two messages become one line, for example "Failed to initialize a manifest repository.
    // No projects found."
    printFailure(context.IO(),
                 Error{"Failed to initialize a manifest repository. " + manifest.error().message,
                       ErrorKind::Failure, manifest.error().hint});
    return manifest;
  }
  return {};
}

// The new .gorv is built in a staging folder beside it and moved into place
// at the end, so an interruption at any moment leaves either nothing of the
// run or a complete working directory. The staging folder is removed on every
// way out, on SIGINT, SIGTERM and SIGHUP too; one that a killed run left is
// removed by the next init.
class InitStaging {
 public:
  // Shared by Create(), which names the folder with it, and removeLeftovers(), which finds old
  // ones by it. With another prefix, folders left under this one would no longer be found.
  static constexpr const char* kPrefix = ".gorv.init-";

  explicit InitStaging(std::string localDir) : localDir_(std::move(localDir)) {}
  // Copying would give the descriptor and the folder two owners, and the watcher thread holds
  // `this`, so the object must stay where it is.
  InitStaging(const InitStaging&) = delete;
  InitStaging& operator=(const InitStaging&) = delete;

  ~InitStaging() {
    // The watcher must be joined first, since it reads dir_ and may remove the same folder. The
    // lock is closed last, so that the folder stays marked as in use while it is being removed.
    stopWatching();
    // After a commit only the emptied staging folders are left.
    if (!dir_.empty()) {
      (void)util::removeAll(dir_);
    }
    if (lockFd_ >= 0) {
      ::close(lockFd_);
    }
  }

  // Creates the staging folder; the run builds its working directory in it.
  Result<std::string> Create() {
    removeLeftovers();
    std::string tmpl = util::joinPath(localDir_, std::string(kPrefix) + "XXXXXX");
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer ending in a zero
    // byte. tmpl keeps the pattern for the error text.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
      return failf("mkdtemp {}: {}", tmpl, std::strerror(errno));
    }
    // Set only once the folder exists: after a failed mkdtemp it stays empty and the destructor
    // removes nothing.
    dir_ = name.data();
    // Held while the run lives, so another init never takes it for a leftover.
    lockFd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd_ >= 0) {
      (void)::flock(lockFd_, LOCK_EX);
    }
    // Comes last because the watcher thread reads dir_, which must not change once the thread
    // runs.
    startWatching();
    return dir_;
  }

  // Moves the staged .gorv (or the part of it that is missing) into place.
  Result<void> Commit() {
    // Holds off the watcher, which takes the same mutex before it removes the staging folder;
    // without it a signal could delete the files between two moves.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string gorv = util::joinPath(localDir_, ".gorv");
    std::string cli = util::joinPath(localDir_, kCliDir);
    std::string staged = util::joinPath(dir_, ".gorv");
    std::string stagedCli = util::joinPath(dir_, kCliDir);
    Result<void> moved;
    // Moves the largest piece that does not exist yet: the whole .gorv, else the kCliDir folder,
    // else config.json and the manifest one by one. In the last case a failed first move skips the
    // second.
    if (util::pathState(gorv) == util::PathState::Missing) {
      moved = renamed(staged, gorv);
    } else if (util::pathState(cli) == util::PathState::Missing) {
      moved = renamed(stagedCli, cli);
    } else {
      // The manifest clone marks a working directory, so it moves last.
      moved = renamed(util::joinPath(stagedCli, "config.json"), util::joinPath(cli, "config.json"));
      if (moved) {
        moved = renamed(util::joinPath(stagedCli, "manifest"), util::joinPath(cli, "manifest"));
      }
    }
    return moved;
  }

 private:
  // rename cannot cross file systems, which is one reason why the staging folder is made in the
  // target directory and not in a temporary one elsewhere.
  static Result<void> renamed(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return failf("rename {} {}: {}", from, to, std::strerror(errno));
    }
    return {};
  }

  // Staging folders of runs that were killed: nobody holds their lock.
  void removeLeftovers() {
    std::error_code ec;
    // If the directory cannot be opened, `ec` takes the error and the loop runs zero times;
    // cleaning up is no condition for the run.
    for (const auto& entry : std::filesystem::directory_iterator(localDir_, ec)) {
      std::string name = entry.path().filename().string();
      // A link is skipped even when it points to a folder, so that only real folders with the
      // prefix are considered.
      if (!name.starts_with(kPrefix) || entry.is_symlink(ec) || !entry.is_directory(ec)) {
        continue;
      }
      util::removeIfUnlocked(entry.path().string(), true);
    }
  }

  // While the run lives, a watcher thread answers a signal: it removes the
  // staging folder (no handler may do that) and ends the process by the signal.
  void startWatching() {
    util::StopSignals::Options restarting;
    restarting.restartCalls = true;
    // Must exist before the thread starts, because watch() uses it at once.
    signals_.emplace(restarting);
    watcher_ = std::thread([this] { watch(); });
  }

  // Does nothing when no watcher was started, as after a failed Create(). The signals object is
  // destroyed only after the join, since the thread may still be waiting on it.
  void stopWatching() {
    if (!watcher_.joinable()) {
      return;
    }
    signals_->release();
    signals_->stopWaiting();
    watcher_.join();
    signals_.reset();
  }

  // Returns quietly when stopWatching() ends the wait with 0. For a real signal it restores the
  // default action and sends the signal again, so the parent process sees a death by signal; _exit
  // is the fallback, with 130 for SIGINT (128 + 2).
  void watch() {
    int signal = signals_->wait();
    if (signal == 0) {
      return;
    }
    {
      // Waits for a commit under way; what it moved stays in place.
      std::lock_guard<std::mutex> lock(mutex_);
      (void)util::removeAll(dir_);
    }
    ::signal(signal, SIG_DFL);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
  }

  std::string localDir_;
  std::string dir_;
  int lockFd_ = -1;
  // Keeps Commit() and the watcher's removal from running at the same time.
  std::mutex mutex_;
  std::optional<util::StopSignals> signals_;
  std::thread watcher_;
};

// Checks everything that can refuse the run before it touches the disk, then builds in the staging
// folder and commits. The success lines come after the commit, so they are printed only when the
// files are in place.
ExitStatus runInit(Context& context, const Args& args, const initCmdOptions& options) {
  // Before any question: the manifest repository is cloned with git.
  if (auto ended = requireGit(context)) {
    return ended;
  }
  context.IO().Printf("  Initializing a local working directory.\n");
  if (context.IsLocal()) {
    pErrorf(context.IO(), "Local working directory already exists under {}.\n",
            color::HB(context.LocalDir()));
    return 1;
  }
  auto currentDir = exec::Pwd();
  if (!currentDir) {
    logger::Error(currentDir.error());
    return 1;
  }
  std::string cwd = *currentDir;
  // The same folder under another name (a link, a trailing slash, a relative
  // GORV_CLI_ROOT) is still the global directory.
  if (cwd == context.GlobalDir() || util::sameFile(cwd, context.GlobalDir())) {
    pError(context.IO(),
           "Global and local working directories cannot be set to the same location.");
    return 1;
  }
  // Declared before the work starts, so every return below runs its destructor and clears the
  // staging folder.
  InitStaging staging(cwd);
  auto stagingDir = staging.Create();
  if (!stagingDir) {
    logger::Error(stagingDir.error());
    pError(context.IO(), "Failed to create a local configuration file.");
    return 1;
  }
  // The run builds its files under the staging folder, which stands in for
  // the working directory until the end.
  context.SetLocalDir(*stagingDir);
  auto initialized = initialize(context, args, options);
  // Restored before the result is looked at, so that the context names the real directory after a
  // failure too.
  context.SetLocalDir(cwd);
  if (!initialized) {
    // No line is printed here: initialize() has already printed the failure, or kept silent for
    // Ctrl-C.
    return initialized.error().is(ErrorKind::Interrupted) ? kInterruptedStatus : 1;
  }
  if (auto committed = staging.Commit(); !committed) {
    logger::Error(committed.error());
    pError(context.IO(),
           "Failed to initialize a manifest repository. Failed to move it into place.");
    return 1;
  }
  pSuccess(context.IO(), "Local working directory initialized successfully.");
  pNoticef(context.IO(), "Run {} to edit the local configuration file.\n",
           color::HB("gorv config edit --local"));
  pNoticef(context.IO(), "Run {} to edit the manifest file.\n", color::HB("gorv manifest edit"));
  return {};
}

}  // namespace

// The flags are parsed into `options` after this function has returned, so the run closure holds a
// shared pointer to it. The context is held by reference and must outlive the command.
std::unique_ptr<CommandNode> NewInitCommand(Context& context) {
  auto options = std::make_shared<initCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "init url";
  cmd->shortDesc = "Create a local working directory";
  cmd->TextFlag(options->ref, "ref", "", "", "Manifest repository reference");
  cmd->TextFlag(options->fileName, "filename", "", "", "Manifest repository filename");
  cmd->TextFlag(options->instance, "instance", "i", "", "Gorvane instance URL");
  cmd->TextFlag(options->company, "company", "c", "", "Company ID");
  cmd->TextFlag(options->user, "user", "u", "", "User ID");
  cmd->TextFlag(options->password, "password", "", "", "Password");
  cmd->TextFlag(options->project, "project", "p", "", "Project ID");
  cmd->TextFlag(options->repository, "repository", "r", "", "Manifest Repository ID");
  cmd->TextFlag(options->depot, "depot", "d", "", "Depot");
  cmd->run = [&context, options](CommandNode&, const Args& args) -> Result<ExitStatus> {
    return runInit(context, args, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
