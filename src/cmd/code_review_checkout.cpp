// gorv code-review checkout: puts the clone of a review's repository on the
// review's source branch, cloning or updating it first.
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/review_helpers.hpp"
#include "cmd/shared_ssh.hpp"
#include "manifest/manifest.hpp"
#include "review/code_review_services.hpp"
#include "session/session.hpp"
#include "shell/print.hpp"

namespace gorv::cmd {

namespace {

// Turns a review number into a branch in a local clone: it loads the review, finds its repository
// in the manifest, then syncs and checks out. The caller must have checked args, as front() is
// undefined on an empty list.
ExitStatus runCodeReviewCheckout(Context& context, const Args& args) {
  const std::string& text = args.front();
  pNoticef(context.IO(), "Checking out code review {} for project {} located at {}.\n",
           color::HB("!" + text), color::HB(manifestProject(context).ShortName),
           color::HB(reviewPage(context, "reviews", text)));
  // The notice above shows the id as typed; the loader needs it as a number. On failure the status
  // is 1 with no message added here.
  auto number = convertReviewId(context.IO(), args, kCodeReviewId);
  if (!number) {
    return 1;
  }
  // No state or type filter: closed reviews and children of multi-repo reviews count too.
  review::CodeReviewLoaderService loader(*context.session,
                                         {manifestProject(context), "", "", *number, false});
  auto review = loader.LoadOne();
  if (!review) {
    return stop("Failed to request code review.", review.error(), context);
  }
  // The review's repository can be one that this manifest does not list, which gives null, and
  // there is then no local path to work on.
  const auto* repository = manifestRepositoryOf(context, review->Repository);
  if (repository == nullptr) {
    return stop(context.IO(), "Repository not found in manifest.");
  }
  // Declared in this scope so that it lives until syncAndCheckout has returned, as the git
  // connections made there are the ones meant to share it.
  exec::SshSharingService sharing(sshSharingFor(context, {repository}));
  // A nonzero value is a signal number, reported in the shell manner: 2 becomes 130.
  if (int stopped = sharing.Open(); stopped != 0) {
    return 128 + stopped;
  }
  if (auto ended = syncAndCheckout(context, *repository, review->HeadBranch)) {
    return ended;
  }
  pSuccessf(context.IO(), "Successfully checked out {} branch for {} repository.\n",
            color::HB(review->HeadBranch), color::HB(repository->ShortName));
  return {};
}

}  // namespace

std::unique_ptr<CommandNode> NewCodeReviewCheckoutCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "checkout <id>";
  cmd->shortDesc = "Checkout a code review";
  cmd->aliases = {"co"};
  // The id is checked here because runCodeReviewCheckout reads the first argument at once.
  cmd->run = [&context](CommandNode&, const Args& args) -> Result<ExitStatus> {
    if (auto ended = requireReviewId(context.IO(), args, kCodeReviewId)) {
      return ended;
    }
    return runCodeReviewCheckout(context, args);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
