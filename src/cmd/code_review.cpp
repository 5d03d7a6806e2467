// gorv code-review: create, view, merge, revert, close, reopen and list the
// code reviews of the working directory's project.
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/review_helpers.hpp"
#include "config/config.hpp"
#include "forms/code_review_forms.hpp"
#include "manifest/manifest.hpp"
#include "manifest/repository_manager.hpp"
#include "review/code_review_services.hpp"
#include "review/review_json.hpp"
#include "session/session.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"

namespace gorv::cmd {

namespace {

// Flag values for create. An empty repository means the flag was not given, and the repository is
// then looked for by the current path or asked for. The branch and text flags are handed on as
// they are to the helpers that settle them.
struct codeReviewCreateCmdOptions {
  std::string repository;
  std::string title;
  std::string desc;
  std::string source;
  std::string destination;
  bool inputReference = false;
};

// A review that names only the project and the number, as the actions need.
api::CodeReview reviewFor(const Context& context, long long number) {
  api::CodeReview review;
  review.Project = manifestProject(context);
  review.Number = number;
  return review;
}

// Carries one creation from the flags to the request. The steps share form_: each puts its answer
// there, and later steps and the final request read it back. An object is meant for a single run,
// since the form keeps its answers.
class CodeReviewCreation {
 public:
  CodeReviewCreation(Context& context, const codeReviewCreateCmdOptions& options)
      : context_(context), options_(options) {}

  // The order matters: the branch steps need the repository, the comparison needs both branches,
  // and the confirmation comes after the title and description are settled. A step that returns a
  // set status ends the command with it, while an empty status lets the next step go on.
  ExitStatus run() {
    auto found = setCodeReviewCreateRepository();
    // The error side already holds an exit status whose message has been printed, so it is
    // returned without more output.
    if (!found) {
      return found.error();
    }
    const auto& repository = **found;
    if (auto ended = setCodeReviewSourceBranch(repository)) {
      return ended;
    }
    if (auto ended = setCodeReviewDestinationBranch(repository)) {
      return ended;
    }
    // Compares the settled answers rather than the flags, so it also catches a detected source
    // branch that equals the default destination. If the current branch and the repository's
    // default are both "main" and both are accepted, the command stops here, before it asks for a
    // title.
    if (form_.Source() == form_.Destination()) {
      return stop(context_.IO(), "The source and the destination branches are the same.");
    }
    if (auto ended =
            presetOrAskTitleAndDescription(context_.IO(), form_, options_.title, options_.desc)) {
      return ended;
    }
    pNoticef(context_.IO(),
             "Creating code review {} from repository {} ({} > {}) for project {} located at {}.\n",
             color::HB(form_.Title()), color::HB(repository.ShortName), color::HB(form_.Source()),
             color::HB(form_.Destination()), color::HB(manifestProject(context_).ShortName),
             color::HB(projectPage(context_)));
    // Must stay ahead of the creator call, as it is the last point where the command can end
    // without sending a request.
    if (auto ended = confirmCreation(context_, form_)) {
      return ended;
    }
    // The manifest and the service have different repository types. The short name is the one
    // field copied over; the rest of target keeps its defaults.
    api::Repository target;
    target.ShortName = repository.ShortName;
    review::CodeReviewCreatorService creator(
        *context_.session, {manifestProject(context_), target, form_.Title(), form_.Description(),
                            form_.Source(), form_.Destination()});
    if (auto created = creator.Create(); !created) {
      return stop("Failed to create a code review.", created.error(), context_);
    }
    // The number comes from the creator after Create has succeeded, so this page address cannot be
    // built earlier.
    pSuccessf(
        context_.IO(), "Code review created successfully. You can access it at {}.\n",
        color::HB(reviewPage(context_, "reviews", std::to_string(creator.CodeReview().Number))));
    return {};
  }

 private:
  // The repository of the review, or the status the command stopped with.
  OrExit<const manifest::Repository*> setCodeReviewCreateRepository() {
    const auto& manifest = *context_.manifest;
    if (manifest.Repositories.empty()) {
      return tl::unexpected(stop(context_.IO(), "No repositories found in the manifest file."));
    }
    // The flag wins over detection by the current path, and an empty result from both leads to the
    // question below.
    std::string preset =
        options_.repository.empty() ? detectRepositoryByCurrentPath(context_) : options_.repository;
    forms::Field* field = form_.Field("repository");
    // The options are set before either way of answering, so that the question has the manifest's
    // short names to offer.
    field->SetSelectOptions(manifest.RepositoryShortNames());
    if (!preset.empty()) {
      field->SetAnswer(preset);
    } else if (auto asked = form_.AskFor(context_.IO(), "repository"); !asked) {
      return tl::unexpected(
          stopAsking(context_.IO(), asked.error(), "Error while reading Repository ID"));
    }
    // The lookup is needed even after a preset, because the flag can name a repository that the
    // manifest does not list. It also turns the short name into the manifest entry that the next
    // steps use.
    const auto* repository = manifest.FindRepositoryByShortName(form_.Repository());
    if (repository == nullptr) {
      pErrorf(context_.IO(), "Repository {} not found in the manifest file.\n",
              color::HB(form_.Repository()));
      return tl::unexpected(1);
    }
    if (repository->External) {
      return tl::unexpected(
          stop(context_.IO(), "Code review creation is not supported for external repositories."));
    }
    // A missing clone is just a warning and does not end the command: the source branch can still
    // come from the flag or from an answer.
    std::string dir = util::joinPath(context_.LocalDir(), repository->Path);
    if (util::pathState(dir) != util::PathState::Exists) {
      pWarningf(context_.IO(), "Repository {} not found under {}.\n",
                color::HB(repository->ShortName), color::HB(dir));
    }
    // The pointer leads into the manifest held by the context, so it stays valid as long as that
    // manifest is neither replaced nor changed.
    return repository;
  }

  // Offers the clone's current branch as the source. When it cannot be read, detected stays empty,
  // and settle has to get the branch from the flag or by asking.
  ExitStatus setCodeReviewSourceBranch(const manifest::Repository& repository) {
    manifest::RepositoryManagerService manager(
        context_.Executor(), {"", false, context_.LocalDir(), context_.config->Protocol()},
        repository);
    std::optional<std::string> detected;
    if (auto branch = manager.CurrentBranch(); branch) {
      detected = *branch;
    } else {
      pWarning(context_.IO(), "Automatic source branch detection failed.");
    }
    return settle("source", detected, options_.source, "Error while reading source branch.");
  }

  // The manifest's default branch plays the part that the detected branch has for the source, so
  // no clone is needed for it.
  ExitStatus setCodeReviewDestinationBranch(const manifest::Repository& repository) {
    return settle("destination", repository.DefaultBranch, options_.destination,
                  "Error while reading destination branch.");
  }

  // Shared end of both branch steps; name is the form field and also the word used in the
  // validation message. The error has two kinds: with reading set, the question itself failed or
  // was ended, and stopAsking chooses the status; otherwise the answer was refused, and the
  // command prints it with the reason and returns 1.
  ExitStatus settle(const char* name, const std::optional<std::string>& detected,
                    const std::string& flagValue, const char* readingFailure) {
    auto branch = settleBranch(context_.IO(), *form_.Field(name), detected, flagValue,
                               options_.inputReference);
    if (branch) {
      return {};
    }
    if (branch.error().reading) {
      return stopAsking(context_.IO(), branch.error().asked, readingFailure);
    }
    pErrorf(context_.IO(), "Error while validating {} branch. {}\n", branch.error().answer,
            branch.error().message);
    return 1;
  }

  // Both references must outlive the object. The run callback satisfies this by creating it as a
  // temporary and calling run in the same expression, while it still holds options.
  Context& context_;
  const codeReviewCreateCmdOptions& options_;
  forms::CodeReviewCreate form_;
};

// Binds the flags to a shared options object, which the callback keeps alive until the command
// runs. A new CodeReviewCreation is made for every run, so form answers do not carry over.
std::unique_ptr<CommandNode> newCodeReviewCreateCommand(Context& context) {
  auto options = std::make_shared<codeReviewCreateCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "create";
  cmd->shortDesc = "Create a new code review";
  cmd->TextFlag(options->repository, "repository", "r", "", "Repository ID");
  cmd->TextFlag(options->title, "title", "t", "", "Code review title");
  cmd->TextFlag(options->desc, "desc", "", "", "Code review description");
  cmd->TextFlag(options->source, "source", "s", "", "Code review source reference");
  cmd->TextFlag(options->destination, "destination", "d", "", "Code review destination reference");
  cmd->BoolFlag(options->inputReference, "input-reference", "", "Ask to input references");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return CodeReviewCreation(context, *options).run();
  };
  return TraverseRunHooks(std::move(cmd));
}

std::unique_ptr<CommandNode> newCodeReviewViewCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "view <id>";
  cmd->shortDesc = "View a code review";
  cmd->run = [&context](CommandNode&, const Args& args) -> Result<ExitStatus> {
    // This check has to come before args.front(), which is undefined for an empty list.
    if (auto ended = requireReviewId(context.IO(), args, kCodeReviewId)) {
      return ended;
    }
    // The id goes into the address as typed. No request is made here for the review, so whether it
    // exists shows on the opened page.
    openPage(context.IO(), reviewPage(context, "reviews", args.front()),
             "Failed to open code review {}.\n");
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

// The two values are passed on as the merge settings, deleteBranch first.
struct codeReviewMergeCmdOptions {
  bool deleteBranch = false;
  std::string mergeMethod;
};

// newReviewActionCommand receives the texts and an action that takes the review number; the action
// builds a service for that number and returns its result. The merge flags are added to the
// command it returns. This works because the action reads options when it is called, not when it
// is created.
std::unique_ptr<CommandNode> newCodeReviewMergeCommand(Context& context) {
  auto options = std::make_shared<codeReviewMergeCmdOptions>();
  auto cmd = newReviewActionCommand(
      context,
      {"merge <id>", "Merge a code review",
       "Merging code review !{} for project {} located at {}.\n",
       "Failed to merge the code review.", "Code review is being merged. See {} for the results.\n",
       kCodeReviewId, "reviews"},
      [&context, options](long long number) {
        // The dereference of session is delayed until the action is called. When the command tree
        // is built, the session need not be loaded yet.
        return review::CodeReviewMergerService(*context.session, reviewFor(context, number),
                                               {options->deleteBranch, options->mergeMethod})
            .Merge();
      });
  cmd->BoolFlag(options->deleteBranch, "delete-branch", "", "Delete branch");
  cmd->TextFlag(options->mergeMethod, "merge-method", "", "merge",
                "Merge method type (merge/rebase/squash)");
  // The choices must include the default "merge" given above, and the help text names the same
  // three, so a new method has to be added in both places.
  cmd->SetChoices("merge-method", {"merge", "rebase", "squash"});
  return cmd;
}

// Same pattern as merge but without flags, so the action needs nothing besides the context. The
// success text keeps a {} for the page where the result can be followed, as the revert is still
// going on when the text is printed.
std::unique_ptr<CommandNode> newCodeReviewRevertCommand(Context& context) {
  return newReviewActionCommand(
      context,
      {"revert <id>", "Revert a code review",
       "Reverting code review !{} for project {} located at {}.\n",
       "Failed to revert the code review.",
       "Code review is being reverted. See {} for the results.\n", kCodeReviewId, "reviews"},
      [&context](long long number) {
        return review::CodeReviewReverterService(*context.session, reviewFor(context, number))
            .Revert();
      });
}

// The success text has no {}, unlike those of merge and revert: closing is reported as done, not
// as started.
std::unique_ptr<CommandNode> newCodeReviewCloseCommand(Context& context) {
  return newReviewActionCommand(context,
                                {"close <id>", "Close a code review",
                                 "Closing code review !{} for project {} located at {}.\n",
                                 "Failed to close the code review.",
                                 "The code review closed successfully.", kCodeReviewId, "reviews"},
                                [&context](long long number) {
                                  return review::CodeReviewCloserService(*context.session,
                                                                         reviewFor(context, number))
                                      .Close();
                                });
}

// Counterpart of close, with the same kind of finished success text. The context is captured by
// reference and must outlive the command.
std::unique_ptr<CommandNode> newCodeReviewReopenCommand(Context& context) {
  return newReviewActionCommand(
      context,
      {"reopen <id>", "Reopen a code review",
       "Reopening code review !{} for project {} located at {}.\n",
       "Failed to reopen the code review.", "The code review reopened successfully.", kCodeReviewId,
       "reviews"},
      [&context](long long number) {
        return review::CodeReviewReopenerService(*context.session, reviewFor(context, number))
            .Reopen();
      });
}

// The trailing underscore in long_ is needed because long is a C++ keyword. The state and type get
// their defaults from the flags in newCodeReviewListCommand, not here.
struct codeReviewListCmdOptions {
  std::string state;
  std::string type;
  bool long_ = false;
  bool my = false;
  bool json = false;
};

constexpr const char* kCodeReviewListHelp = R"(List code reviews

With --json: one JSON array (empty when no review matches), one object per
review in the server's order, each with
  number                   the review's number (shown as !number)
  title, description       texts
  repository               the repository's short name; null when not given
  source, destination      the source and destination branches
  state, merge_state       as the server reports them
  multi_repo_code_review   the number of the multi-repo code review it
                           belongs to; null when none
  url                      the review's page
Nothing else is printed then; --long has no effect with --json.)";

// Short form is one line with the number and title; the long form adds indented details below it.
// A review numbered 12 starts with "!12", the number alone being highlighted.
void printCodeReview(IOStreams& io, const api::CodeReview& review, bool long_) {
  io.Printf("\t!{} {}\n", color::HB(std::to_string(review.Number)), review.Title);
  if (!long_) {
    return;
  }
  // Standalone reviews have no parent, so this line is left out for them instead of being printed
  // empty.
  if (review.MultiRepoCodeReview) {
    io.Printf("\t\tMulti-repo code review !{}\n",
              color::HB(std::to_string(review.MultiRepoCodeReview->Number)));
  }
  // The repository may be missing from the answer; the line is still printed then, with an empty
  // name, whereas the JSON form gives null.
  io.Printf("\t\tRepository {}\n",
            color::HB(review.Repository ? review.Repository->ShortName : ""));
  io.Printf("\t\tSource {}\n", color::HB(review.HeadBranch));
  io.Printf("\t\tDestination {}\n", color::HB(review.BaseBranch));
  io.Printf("\t\tState {}\n", color::HB(review.State));
  io.Printf("\t\tMerge state {}\n", color::HB(review.MergeState));
}

// Loads with the same filters as the text listing but writes nothing before the document, so that
// standard JSON tools can read the output. An empty result is a success here and gives an empty
// array, while the text listing stops with a message.
ExitStatus printCodeReviewsJson(const Context& context, const codeReviewListCmdOptions& options) {
  // The 0 sits where the checkout command passes a review number; a listing does not ask for one
  // particular review.
  auto reviews =
      review::CodeReviewLoaderService(
          *context.session, {manifestProject(context), options.state, options.type, 0, options.my})
          .Load();
  if (!reviews) {
    return stop(context.IO(), "Failed to list code reviews.");
  }
  // The callback supplies the page address for a number, so the JSON code needs to know nothing
  // about the context or how addresses are formed.
  printJson(context.IO(), review::codeReviewsJson(*reviews, [&context](long long number) {
              return reviewPage(context, "reviews", std::to_string(number));
            }));
  return {};
}

// Without flags this lists open, standalone reviews. Reviews that belong to a multi-repo review
// need the type "child" or "all", and merged or closed ones need another state.
std::unique_ptr<CommandNode> newCodeReviewListCommand(Context& context) {
  auto options = std::make_shared<codeReviewListCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "list";
  cmd->shortDesc = "List code reviews";
  cmd->TextFlag(options->state, "state", "", "open", "Code review state");
  cmd->TextFlag(options->type, "type", "", "standalone", "Code review type");
  cmd->SetChoices("state", {"open", "merged", "closed", "all"});
  cmd->SetChoices("type", {"standalone", "child", "all"});
  cmd->BoolFlag(options->long_, "long", "", "Use long format");
  cmd->BoolFlag(options->my, "my", "", "List only code reviews associated to me");
  cmd->BoolFlag(options->json, "json", "", "Print one JSON document (members in the help above)");
  cmd->longDesc = kCodeReviewListHelp;
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    // Must stay ahead of the notice below, which would otherwise be printed in front of the JSON
    // document.
    if (options->json) {
      return printCodeReviewsJson(context, *options);
    }
    pNoticef(context.IO(), "{}{} located at {}.\n",
             options->my ? "Listing code reviews associated to me in project "
                         : "Listing code reviews for project ",
             color::HB(manifestProject(context).ShortName), color::HB(projectPage(context)));
    auto reviews = review::CodeReviewLoaderService(
                       *context.session,
                       {manifestProject(context), options->state, options->type, 0, options->my})
                       .Load();
    if (!reviews) {
      return stop("Failed to list code reviews.", reviews.error(), context);
    }
    // An empty list is tested after the failure check, since reviews may be dereferenced only when
    // loading succeeded.
    if (reviews->empty()) {
      return stop(context.IO(), "No code reviews found.");
    }
    for (const auto& review : *reviews) {
      printCodeReview(context.IO(), review, options->long_);
    }
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace

// Builds the code-review command and gives it the subcommands. They read the manifest and the
// session through the shared context, which therefore has to outlive the whole tree.
std::unique_ptr<CommandNode> NewCodeReviewCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "code-review";
  cmd->shortDesc = "Manage code reviews";
  cmd->aliases = {"cr"};
  // Holds the checks that the subcommands rely on when they dereference context.manifest and
  // context.session. The local context is checked first, and the session is not looked at if that
  // ends the command.
  cmd->persistentPreRun = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    if (auto ended = requireLocalContext(context)) {
      return ended;
    }
    return requireSession(context);
  };
  cmd->AddCommand(newCodeReviewCreateCommand(context));
  cmd->AddCommand(newCodeReviewViewCommand(context));
  cmd->AddCommand(NewCodeReviewCheckoutCommand(context));
  cmd->AddCommand(newCodeReviewMergeCommand(context));
  cmd->AddCommand(newCodeReviewRevertCommand(context));
  cmd->AddCommand(newCodeReviewCloseCommand(context));
  cmd->AddCommand(newCodeReviewReopenCommand(context));
  cmd->AddCommand(newCodeReviewListCommand(context));
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
