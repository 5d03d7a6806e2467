// gorv multi-repo-code-review checkout: puts every repository of a
// multi-repo code review on its child review's source branch.
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "cmd/review_helpers.hpp"
#include "cmd/shared_ssh.hpp"
#include "manifest/manifest.hpp"
#include "review/multi_repo_code_review_services.hpp"
#include "session/session.hpp"
#include "shell/print.hpp"

namespace gorv::cmd {

namespace {

// The manifest repository of every child, found before any clone is touched;
// the whole manifest counts, whatever the scope. Nothing (after the error
// line) when one is missing.
std::optional<std::vector<const manifest::Repository*>> mapChildren(
    const Context& context, const api::MultiRepoCodeReview& review) {
  // Entry i belongs to review.CodeReviews[i]; the checkout loop pairs the two by index, so no
  // child may be skipped here. The pointers come from the context's manifest and are not owned.
  std::vector<const manifest::Repository*> mapped;
  for (const auto& child : review.CodeReviews) {
    const auto* repository = manifestRepositoryOf(context, child.Repository);
    if (repository == nullptr) {
      // A child that names no repository also ends up here, with an empty name in the message.
      pErrorf(context.IO(), "Repository {} not found in the manifest.\n",
              color::HB(child.Repository ? child.Repository->ShortName : ""));
      return std::nullopt;
    }
    mapped.push_back(repository);
  }
  return mapped;
}

// Settles the number, the review and the whole mapping first, then changes the clones one after
// the other. `args` must not be empty, because front() is read before convertReviewId makes its
// own check; the run hook below guarantees that.
ExitStatus runMultiRepoCodeReviewCheckout(Context& context, const Args& args) {
  const std::string numberText = "%" + args.front();
  // Printed before the number is parsed, so the argument appears as typed: "+7" shows as %+7,
  // while the loader gets 7.
  pNoticef(context.IO(), "Checking out multi-repo code review {} for {} project ({}).\n",
           color::HB(numberText), color::HB(manifestProject(context).ShortName),
           color::HB(reviewPage(context, "multi-reviews", args.front())));
  auto number = convertReviewId(context.IO(), args, kMultiRepoCodeReviewId);
  if (!number) {
    return 1;
  }
  review::MultiRepoCodeReviewLoaderService loader(*context.session,
                                                  {manifestProject(context), "", *number, false});
  auto review = loader.LoadOne();
  if (!review) {
    return stop("Failed to request multi-repo code review.", review.error(), context);
  }
  if (review->CodeReviews.empty()) {
    return stop(context.IO(), "The multi-repo code review does not have any repositories.");
  }
  auto repositories = mapChildren(context, *review);
  if (!repositories) {
    return 1;
  }
  // Built from the mapped repositories, and kept in scope until the function returns so that it
  // outlives every sync in the loop.
  exec::SshSharingService sharing(sshSharingFor(context, *repositories));
  if (int stopped = sharing.Open(); stopped != 0) {
    // Follows the shell convention for a run ended by a signal: 2 (SIGINT) gives 130.
    return 128 + stopped;
  }
  // The first failure ends the command without undoing earlier work: if the second of three
  // repositories fails, the first stays on its new branch and the third is not touched.
  for (size_t i = 0; i < repositories->size(); ++i) {
    const auto& child = review->CodeReviews[i];
    const auto& repository = *(*repositories)[i];
    if (auto ended = syncAndCheckout(context, repository, child.HeadBranch)) {
      return ended;
    }
    pSuccessf(context.IO(), "Checked out {} branch for {} repository.\n",
              color::HB(child.HeadBranch), color::HB(repository.ShortName));
  }
  pSuccessf(context.IO(), "Successfully checked out multi-repo code review {}.\n",
            color::HB(numberText));
  return {};
}

}  // namespace

std::unique_ptr<CommandNode> NewMultiRepoCodeReviewCheckoutCommand(Context& context) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "checkout <id>";
  cmd->shortDesc = "Checkout a multi-repo code review";
  cmd->aliases = {"co"};
  // Holds the context by reference, so the context must outlive the command.
  cmd->run = [&context](CommandNode&, const Args& args) -> Result<ExitStatus> {
    if (auto ended = requireReviewId(context.IO(), args, kMultiRepoCodeReviewId)) {
      return ended;
    }
    return runMultiRepoCodeReviewCheckout(context, args);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
