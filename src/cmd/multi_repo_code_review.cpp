// gorv multi-repo-code-review: create, view, merge, revert, close and list
// the multi-repo code reviews of the working directory's project.
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/review_helpers.hpp"
#include "config/config.hpp"
#include "forms/code_review_forms.hpp"
#include "manifest/manifest.hpp"
#include "manifest/repository_manager.hpp"
#include "review/multi_repo_code_review_services.hpp"
#include "review/review_json.hpp"
#include "session/session.hpp"
#include "shell/print.hpp"
#include "util/ansi.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

// The source and destination given here apply to every repository in the review. An empty
// repository list stands for all non-external ones, and empty texts mean that the flag was not
// given.
struct multiRepoCodeReviewCreateCmdOptions {
  std::vector<std::string> repository;
  std::string title;
  std::string desc;
  std::string source;
  std::string destination;
  bool inputReference = false;
  bool skipChangeDetection = false;
};

// A repository taken into the review, with its branches.
struct ChosenBranches {
  // Not owned. It is the pointer obtained from the context, so the context's repositories must not
  // change while a creation is running.
  const manifest::Repository* repository;
  std::string source;
  std::string destination;
};

// Fills only the project and the number, which is what the merge, revert and close actions use to
// say which review they mean.
api::MultiRepoCodeReview multiReviewFor(const Context& context, long long number) {
  api::MultiRepoCodeReview review;
  review.Project = manifestProject(context);
  review.Number = number;
  return review;
}

// One run of the create command. It picks the repositories, settles two branches for each, drops
// those with nothing to review, and then asks for the title, the description and a confirmation.
// The creator service is called only after that confirmation, so stopping at a prompt creates no
// review.
class MultiRepoCodeReviewCreation {
 public:
  MultiRepoCodeReviewCreation(Context& context, const multiRepoCodeReviewCreateCmdOptions& options)
      : context_(context), options_(options) {}

  ExitStatus run() {
    auto repositories = getMultiRepoCodeReviewRepositories();
    if (!repositories) {
      return repositories.error();
    }
    std::vector<ChosenBranches> chosen;
    // An error for one repository ends the whole creation, while nullopt only leaves that
    // repository out. If web of api, web and docs has no new commits, the review covers api and
    // docs.
    for (const auto* repository : *repositories) {
      auto branches = branchesOf(*repository);
      if (!branches) {
        return branches.error();
      }
      if (*branches) {
        // Two layers are unwrapped here: the expected that holds a status on failure, and the
        // optional that is empty for a repository left out.
        chosen.push_back(std::move(**branches));
      }
    }
    // Checked before the title is asked for, so the user is not made to write texts for a review
    // that cannot be created.
    if (chosen.empty()) {
      return stop(context_.IO(), "There are no changes for creating a multi-repo code review.");
    }
    if (auto ended =
            presetOrAskTitleAndDescription(context_.IO(), form_, options_.title, options_.desc)) {
      return ended;
    }
    pNoticef(context_.IO(),
             "Creating multi-repo code review {} from the following repositories for project {} "
             "located at {}.\n",
             color::HB(form_.Title()), color::HB(manifestProject(context_).ShortName),
             color::HB(projectPage(context_)));
    // Shows what was settled for each repository before the confirmation, since branches may have
    // been detected and not typed.
    for (const auto& entry : chosen) {
      context_.IO().Printf("\t{} ({} > {})\n", color::HB(entry.repository->ShortName),
                           color::HB(entry.source), color::HB(entry.destination));
    }
    if (auto ended = confirmCreation(context_, form_)) {
      return ended;
    }
    // Starts without code reviews; the loop below adds one for each chosen repository.
    review::MultiRepoCodeReviewCreatorServiceAttrs attrs{
        manifestProject(context_), {}, form_.Title(), form_.Description()};
    for (const auto& entry : chosen) {
      api::CodeReview review;
      // Repository has to be given a value before its members can be set through the arrow. Only
      // the short name is filled in.
      review.Repository = api::Repository{};
      review.Repository->ShortName = entry.repository->ShortName;
      // The source becomes the head and the destination the base: with feature and main, the
      // review proposes bringing feature into main.
      review.HeadBranch = entry.source;
      review.BaseBranch = entry.destination;
      attrs.CodeReviews.push_back(std::move(review));
    }
    // The attributes are moved into the creator and must not be read afterwards. The number for
    // the final message therefore comes from the creator, once Create has succeeded.
    review::MultiRepoCodeReviewCreatorService creator(*context_.session, std::move(attrs));
    if (auto created = creator.Create(); !created) {
      return stop("Failed to create the multi-repo code review.", created.error(), context_);
    }
    pSuccessf(context_.IO(),
              "Multi-repo code review created successfully. You can access it at {}.\n",
              color::HB(reviewPage(context_, "multi-reviews",
                                   std::to_string(creator.MultiRepoCodeReview().Number))));
    return {};
  }

 private:
  // Repositories named by the user are held to a stricter rule than the default set: an unknown or
  // external name ends the command with status 1, whereas without names external repositories are
  // passed over silently.
  OrExit<std::vector<const manifest::Repository*>> getMultiRepoCodeReviewRepositories() {
    std::vector<const manifest::Repository*> chosen;
    if (!options_.repository.empty()) {
      for (const auto& name : options_.repository) {
        const auto* repository = context_.manifest->FindRepositoryByShortName(name);
        if (repository == nullptr) {
          pErrorf(context_.IO(), "Repository {} not found in the manifest file.\n",
                  color::HB(name));
          return tl::unexpected(1);
        }
        std::string dir = util::joinPath(context_.LocalDir(), repository->Path);
        // A missing directory brings only a warning. The repository stays chosen and goes on to
        // branchesOf.
        if (util::pathState(dir) != util::PathState::Exists) {
          pWarningf(context_.IO(), "Repository {} not found under {}.\n",
                    color::HB(repository->ShortName), color::HB(dir));
        }
        if (repository->External) {
          pErrorf(context_.IO(),
                  "External repository {} cannot be used in multi-repo code review.\n",
                  color::HB(name));
          return tl::unexpected(1);
        }
        chosen.push_back(repository);
      }
    } else {
      for (const auto* repository : context_.repositories) {
        if (!repository->External) {
          chosen.push_back(repository);
        }
      }
    }
    // Only the default set can end up empty here, because the loop over given names either adds
    // each repository or returns.
    if (chosen.empty()) {
      return tl::unexpected(stop(context_.IO(), "No suitable repositories found."));
    }
    return chosen;
  }

  // The repository's branches when it is taken; nullopt when it is left out.
  OrExit<std::optional<ChosenBranches>> branchesOf(const manifest::Repository& repository) {
    // A new form for each repository keeps the question text and answer of one from carrying over
    // to the next.
    forms::CodeReviewCreate branchForm;
    manifest::RepositoryManagerService manager(
        context_.Executor(), {"", false, context_.LocalDir(), context_.config->Protocol()},
        repository);
    const std::string& name = repository.ShortName;

    // Failed detection is not an error yet: the value stays empty, and settle may still get a
    // source branch from the flag or from the user.
    std::optional<std::string> detected;
    if (auto branch = manager.CurrentBranch(); branch) {
      detected = *branch;
    } else {
      pWarningf(context_.IO(), "Automatic source branch detection failed for {} repository.\n",
                name);
    }
    auto source = settle(*branchForm.Field("source"), "Source branch of {}", name, detected,
                         options_.source, "Error while reading source branch for {} repository.\n");
    if (!source) {
      return tl::unexpected(source.error());
    }
    // For the destination, the manifest's default branch takes the place of a detected one.
    auto destination = settle(*branchForm.Field("destination"), "Destination branch of {}", name,
                              repository.DefaultBranch, options_.destination,
                              "Error while reading destination branch for {} repository.\n");
    if (!destination) {
      return tl::unexpected(destination.error());
    }
    // A branch has nothing to review against itself, so a repository still on its default branch
    // is left out unless other branches are given. This comes before the skipChangeDetection test
    // and so applies with that flag too.
    if (*source == *destination) {
      return std::nullopt;
    }
    ChosenBranches taken{&repository, *source, *destination};
    // Leaves before all the checks below, so neither the checked-out branch nor the commits decide
    // whether the repository is taken.
    if (options_.skipChangeDetection) {
      return taken;
    }
    // Asked again because the failure tolerated above cannot be tolerated here: without the
    // current branch the comparison below has no meaning, so the command ends.
    auto current = manager.CurrentBranch();
    if (!current) {
      return tl::unexpected(stop(context_.IO(), current.error()));
    }
    // A repository counts only when the source branch is the one checked out. With --source
    // feature, a repository that is on main is left out without a message.
    if (*current != *source) {
      return std::nullopt;
    }
    auto dirty = manager.IsDirty();
    if (!dirty) {
      return tl::unexpected(stop(context_.IO(), dirty.error()));
    }
    // Uncommitted changes are not part of a branch, so they would be absent from the review. The
    // user is warned, and the repository can still be taken for its commits.
    if (*dirty) {
      pWarningf(context_.IO(), "Repository {} has uncommitted changes.\n", color::HB(name));
    }
    // The last test: a source branch without commits beyond the destination has nothing to review.
    auto ahead = manager.HasCommitsBetween(*source, *destination);
    if (!ahead) {
      return tl::unexpected(stop(context_.IO(), ahead.error()));
    }
    if (!*ahead) {
      return std::nullopt;
    }
    return taken;
  }

  // Settles one branch through settleBranch and turns its failures into a printed message and an
  // exit status. The source and the destination share it, and differ only in the texts and values
  // passed in.
  OrExit<std::string> settle(forms::Field& field, const char* message, const std::string& name,
                             const std::optional<std::string>& detected,
                             const std::string& flagValue, const char* readingFailure) {
    if (options_.inputReference) {
      // The text arrives as a parameter, so fmt cannot check it at compile time and needs
      // fmt::runtime. "Source branch of {}" becomes "Source branch of web" for web. It is set only
      // when the user will be asked.
      field.Question.Message(fmt::format(fmt::runtime(message), util::printable(name)));
    }
    auto branch = settleBranch(context_.IO(), field, detected, flagValue, options_.inputReference);
    if (branch) {
      return *branch;
    }
    // A failure is either in reading the answer or in validating it. An interrupted prompt returns
    // its own status with no message from here; other reading failures print the caller's text and
    // give 1.
    if (branch.error().reading) {
      if (branch.error().asked.is(ErrorKind::Interrupted)) {
        return tl::unexpected(kInterruptedStatus);
      }
      pErrorf(context_.IO(), fmt::runtime(readingFailure), name);
      return tl::unexpected(1);
    }
    // Here a branch name was obtained but refused, so the message quotes the answer together with
    // the reason.
    pErrorf(context_.IO(), "Error while validating {} branch for {} repository. {}\n",
            branch.error().answer, name, branch.error().message);
    return tl::unexpected(1);
  }

  // Both are references, so the context and the options must outlive this object.
  Context& context_;
  const multiRepoCodeReviewCreateCmdOptions& options_;
  // Kept for the whole run: the title and description are stored in it once, then read for the
  // notice, the confirmation and the request.
  forms::MultiRepoCodeReviewCreate form_;
};

std::unique_ptr<CommandNode> newMultiRepoCodeReviewCreateCommand(Context& context) {
  // Shared with the run lambda, because the flags and the handler use it after this function has
  // returned.
  auto options = std::make_shared<multiRepoCodeReviewCreateCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "create";
  cmd->shortDesc = "Create a multi-repo code review";
  cmd->TextListFlag(options->repository, "repository", "r",
                    "Comma-separated list of repository identifiers");
  cmd->TextFlag(options->title, "title", "t", "", "Multi-repo code review title");
  cmd->TextFlag(options->desc, "desc", "", "", "Multi-repo code review description");
  cmd->TextFlag(options->source, "source", "s", "",
                "Default source reference for all multi-repo code review repositories");
  cmd->TextFlag(options->destination, "destination", "d", "",
                "Default destination reference for all multi-repo code review repositories");
  cmd->BoolFlag(options->inputReference, "input-reference", "", "Ask to input references");
  cmd->BoolFlag(options->skipChangeDetection, "skip-change-detection", "",
                "Skip detection of repositories with local changes and include all repositories "
                "from the manifest");
  // The creation object is a temporary that lives until run returns, and each invocation starts
  // with an empty form. The captured pointer keeps the options it refers to alive.
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return MultiRepoCodeReviewCreation(context, *options).run();
  };
  return TraverseRunHooks(std::move(cmd));
}

std::unique_ptr<CommandNode> newMultiRepoCodeReviewViewCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "view <id>";
  cmd->shortDesc = "View a multi-repo code review";
  cmd->run = [&context](CommandNode&, const Args& args) -> Result<ExitStatus> {
    // Must come first: args.front() below needs an argument to be present.
    if (auto ended = requireReviewId(context.IO(), args, kMultiRepoCodeReviewId)) {
      return ended;
    }
    // The id is placed in the page address as it was typed, with no request for the review itself.
    openPage(context.IO(), reviewPage(context, "multi-reviews", args.front()),
             "Failed to open multi-repo code review {}.\n");
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

struct multiRepoCodeReviewMergeCmdOptions {
  bool deleteBranch = false;
  std::string mergeMethod;
};

// The common flow is left to newReviewActionCommand, which takes the texts by position, so their
// order matters. This function adds the action and the two flags that only merging has.
std::unique_ptr<CommandNode> newMultiRepoCodeReviewMergeCommand(Context& context) {
  auto options = std::make_shared<multiRepoCodeReviewMergeCmdOptions>();
  auto cmd =
      newReviewActionCommand(context,
                             {"merge <id>", "Merge a multi-repo code review",
                              "Merging multi-repo code review %{} for project {} located at {}.\n",
                              "Failed to merge the multi-repo code review.",
                              "Multi-repo code review is being merged. See {} for the results.\n",
                              kMultiRepoCodeReviewId, "multi-reviews"},
                             [&context, options](long long number) {
                               // The options are read when the action runs and not when the
                               // command is built, because the flags have not been parsed at that
                               // point.
                               return review::MultiRepoCodeReviewMergerService(
                                          *context.session, multiReviewFor(context, number),
                                          {options->deleteBranch, options->mergeMethod})
                                   .Merge();
                             });
  cmd->BoolFlag(options->deleteBranch, "delete-branch", "", "Delete branch");
  cmd->TextFlag(options->mergeMethod, "merge-method", "", "merge",
                "Merge method type (merge/squash)");
  // The flag's default must be among these choices.
  cmd->SetChoices("merge-method", {"merge", "squash"});
  return cmd;
}

// Built like the merge command but without flags, so the lambda needs only the context and the
// number.
std::unique_ptr<CommandNode> newMultiRepoCodeReviewRevertCommand(Context& context) {
  return newReviewActionCommand(
      context,
      {"revert <id>", "Revert a multi-repo code review",
       "Reverting multi-repo code review %{} for project {} located at {}.\n",
       "Failed to revert the multi-repo code review.",
       "Multi-repo code review is being reverted. See {} for the results.\n",
       kMultiRepoCodeReviewId, "multi-reviews"},
      [&context](long long number) {
        return review::MultiRepoCodeReviewReverterService(*context.session,
                                                          multiReviewFor(context, number))
            .Revert();
      });
}

// The success text has no placeholder, unlike those of merge and revert: closing is reported as
// finished, while those two point to a page where the results will appear.
std::unique_ptr<CommandNode> newMultiRepoCodeReviewCloseCommand(Context& context) {
  return newReviewActionCommand(
      context,
      {"close <id>", "Close a multi-repo code review",
       "Closing multi-repo code review %{} for project {} located at {}.\n",
       "Failed to close the multi-repo code review.",
       "The multi-repo code review closed successfully.", kMultiRepoCodeReviewId, "multi-reviews"},
      [&context](long long number) {
        return review::MultiRepoCodeReviewCloserService(*context.session,
                                                        multiReviewFor(context, number))
            .Close();
      });
}

struct multiRepoCodeReviewListCmdOptions {
  std::string state;
  // The underscore is needed because long is a C++ keyword.
  bool long_ = false;
  bool my = false;
  bool json = false;
};

// Describes what review::multiRepoCodeReviewsJson writes, so a change to the members there has to
// be made here as well.
constexpr const char* kMultiRepoCodeReviewListHelp = R"(List multi-repo code reviews

With --json: one JSON array (empty when no review matches), one object per
multi-repo code review in the server's order, each with
  number                the review's number (shown as %number)
  title, description    texts
  state, merge_state    as the server reports them
  code_reviews          the numbers of its code reviews (shown as !number)
  url                   the review's page
Nothing else is printed then; --long has no effect with --json.)";

// Review 7 titled "Fix login" gives the line "%7 Fix login". The long form adds the state, the
// merge state and, if there are any, the code reviews, as in "!12, !15".
void printMultiRepoCodeReview(IOStreams& io, const api::MultiRepoCodeReview& review, bool long_) {
  io.Printf("\t%{} {}\n", color::HB(std::to_string(review.Number)), review.Title);
  if (!long_) {
    return;
  }
  io.Printf("\t\tState {}\n", color::HB(review.State));
  io.Printf("\t\tMerge state {}\n", color::HB(review.MergeState));
  // Returns early so that no label is printed with an empty list after it.
  if (review.CodeReviews.empty()) {
    return;
  }
  std::vector<std::string> children;
  for (const auto& child : review.CodeReviews) {
    // Each number is highlighted by itself before joining, which leaves the commas plain.
    children.push_back(color::HB("!" + std::to_string(child.Number)));
  }
  io.Printf("\t\tCode reviews {}\n", util::join(children, ", "));
}

// Unlike the plain listing, an empty result is not treated as an end with a message: it is printed
// as an empty array, so a script can parse the output either way.
ExitStatus printMultiRepoCodeReviewsJson(const Context& context,
                                         const multiRepoCodeReviewListCmdOptions& options) {
  auto reviews = review::MultiRepoCodeReviewLoaderService(
                     *context.session, {manifestProject(context), options.state, 0, options.my})
                     .Load();
  if (!reviews) {
    return stop(context.IO(), "Failed to list multi-repo code reviews.");
  }
  // The page address is supplied as a callback, so the JSON builder needs no Context of its own.
  // The lambda's reference is used only during this call.
  printJson(context.IO(), review::multiRepoCodeReviewsJson(*reviews, [&context](long long number) {
              return reviewPage(context, "multi-reviews", std::to_string(number));
            }));
  return {};
}

std::unique_ptr<CommandNode> newMultiRepoCodeReviewListCommand(Context& context) {
  auto options = std::make_shared<multiRepoCodeReviewListCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "list";
  cmd->shortDesc = "List multi-repo code reviews";
  cmd->TextFlag(options->state, "state", "", "open", "Code review state");
  cmd->SetChoices("state", {"open", "merged", "closed", "all"});
  cmd->BoolFlag(options->long_, "long", "", "Use long format");
  cmd->BoolFlag(options->my, "my", "", "List only multi-repo code reviews associated to me");
  cmd->BoolFlag(options->json, "json", "", "Print one JSON document (members in the help above)");
  cmd->longDesc = kMultiRepoCodeReviewListHelp;
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    // Handled before the notice is printed, because the JSON document has to be the only thing in
    // the output.
    if (options->json) {
      return printMultiRepoCodeReviewsJson(context, *options);
    }
    pNoticef(context.IO(), "{}{} located at {}.\n",
             options->my ? "Listing multi-repo code reviews associated to me in project "
                         : "Listing multi-repo code reviews for project ",
             color::HB(manifestProject(context).ShortName), color::HB(projectPage(context)));
    auto reviews = review::MultiRepoCodeReviewLoaderService(
                       *context.session, {manifestProject(context), options->state, 0, options->my})
                       .Load();
    if (!reviews) {
      return stop("Failed to list multi-repo code reviews.", reviews.error(), context);
    }
    // The notice above is already printed by now, so an empty result is stated explicitly and not
    // left as a heading with nothing under it.
    if (reviews->empty()) {
      return stop(context.IO(), "No multi-repo code reviews found.");
    }
    for (const auto& review : *reviews) {
      printMultiRepoCodeReview(context.IO(), review, options->long_);
    }
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace

std::unique_ptr<CommandNode> NewMultiRepoCodeReviewCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "multi-repo-code-review";
  cmd->shortDesc = "Manage multi-repo code reviews";
  cmd->aliases = {"mrcr", "mcr"};
  // The checks run in this order and the first to return a status ends the command. The
  // subcommands dereference context.session, context.manifest and context.config without testing
  // them, so they depend on this hook having run.
  cmd->persistentPreRun = [&context](CommandNode&, const Args&) -> Result<ExitStatus> {
    if (auto ended = requireLocalContext(context)) {
      return ended;
    }
    if (auto ended = requireSession(context)) {
      return ended;
    }
    return requireZeltaGit(context);
  };
  cmd->AddCommand(newMultiRepoCodeReviewCreateCommand(context));
  cmd->AddCommand(NewMultiRepoCodeReviewCheckoutCommand(context));
  cmd->AddCommand(newMultiRepoCodeReviewViewCommand(context));
  cmd->AddCommand(newMultiRepoCodeReviewMergeCommand(context));
  cmd->AddCommand(newMultiRepoCodeReviewRevertCommand(context));
  cmd->AddCommand(newMultiRepoCodeReviewCloseCommand(context));
  cmd->AddCommand(newMultiRepoCodeReviewListCommand(context));
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
