// What the code review and multi-repo code review commands share: review
// numbers, page addresses, the browser, the repository of the current
// directory, and the branch, text and confirmation questions of creation.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/models.hpp"
#include "cmd/helpers.hpp"
#include "context/context.hpp"
#include "forms/form.hpp"
#include "manifest/manifest.hpp"
#include "shell/command.hpp"

namespace gorv::cmd {

// Prints the error's line on `io` and returns status 1 for the command to end with (the
// message is finished text with its line end; `stop(message)` is in cmd/helpers.hpp).
int stop(IOStreams& io, const Error& error);
// The failure line, then the server's own reason when the error is one
// (secrets of the context's session masked); returns status 1.
int stop(std::string_view message, const Error& error, const Context& context);

// The manifest's project, as the review services need it (short name only).
api::Project manifestProject(const Context& context);

// The messages of one review family's number checks.
struct ReviewIdMessages {
  const char* required;
  const char* invalid;
};
inline constexpr ReviewIdMessages kCodeReviewId{"A code review ID is required.",
                                                "Invalid code review ID."};
inline constexpr ReviewIdMessages kMultiRepoCodeReviewId{"A multi-repo code review ID is required.",
                                                         "Invalid multi-repo code review ID."};

// Stops with the `required` message when no argument is given.
ExitStatus requireReviewId(IOStreams& io, const Args& args, const ReviewIdMessages& messages);
// The first argument as a decimal integer with an optional sign; otherwise
// prints the `required` or `invalid` message and returns nothing.
std::optional<long long> convertReviewId(IOStreams& io, const Args& args,
                                         const ReviewIdMessages& messages);
// The same reading without stopping: nullopt for anything else.
std::optional<long long> parseReviewNumber(const std::string& text);

// The project's page: instance URL, company and project.
std::string projectPage(const Context& context);
// A review's page below the project: "reviews" or "multi-reviews", then the number text.
std::string reviewPage(const Context& context, const char* kind, const std::string& number);

// Opens a page in the desktop's browser and waits; a failure prints
// `failure` (a format taking the page) and the command still succeeds.
void openPage(IOStreams& io, const std::string& page, const char* failure);

// The manifest repository whose directory is the current directory or one of
// its ancestors, compared by whole path components, the deepest one winning;
// empty when there is none.
std::string detectRepositoryByCurrentPath(const Context& context);
std::string repositoryForDirectory(const Context& context, const std::string& directory);

// How a branch question failed: it could not be read, or the pre-set answer
// was rejected with the validator's message.
struct BranchFailure {
  bool reading = false;
  // Why it could not be read.
  Error asked;
  std::string answer;
  std::string message;
};

// Settles a branch field: with `inputReference` it is asked (the detected
// branch as default); otherwise the pre-set answer (the flag's value, else the
// detected branch) goes through the field's validator. The answer, or why not.
tl::expected<std::string, BranchFailure> settleBranch(IOStreams& io, forms::Field& field,
                                                      const std::optional<std::string>& detected,
                                                      const std::string& flagValue,
                                                      bool inputReference);

// The manifest repository with the UUID of a review's repository; nullptr
// when the review names none or the manifest lacks it.
const manifest::Repository* manifestRepositoryOf(const Context& context,
                                                 const std::optional<api::Repository>& repository);

// Clones or updates the repository's clone, then checks out `branch`; a
// failure stops the command with the repository manager's message.
ExitStatus syncAndCheckout(const Context& context, const manifest::Repository& repository,
                           const std::string& branch);

// A non-empty pre-set answer is taken, otherwise the field is asked; a
// failure stops with `failure`.
ExitStatus presetOrAsk(IOStreams& io, forms::BaseForm& form, const char* name,
                       const std::string& preset, const char* failure);

// The "title" and "description" fields of a creation, each as above.
ExitStatus presetOrAskTitleAndDescription(IOStreams& io, forms::BaseForm& form,
                                          const std::string& title, const std::string& description);

// Whether to go on: the persistent "yes" setting, else the form's
// "confirmation" field; a reading failure stops the command (status 1), a
// "no" ends it with status 0.
ExitStatus confirmCreation(const Context& context, forms::BaseForm& form);

// One action on a review (merge, revert, close, reopen): the notice (a format
// taking the number text, project and project page), the failure line, and
// the success line, a format taking the review page when it holds "{}".
struct ReviewAction {
  const char* use;
  const char* shortDesc;
  const char* notice;
  const char* failure;
  const char* success;
  ReviewIdMessages idMessages;
  const char* pageKind;  // "reviews" or "multi-reviews"
};

// The command of an action: converts the number, prints the notice, calls the
// server with the number and prints the outcome.
std::unique_ptr<CommandNode> newReviewActionCommand(Context& context, const ReviewAction& action,
                                                    std::function<Result<void>(long long)> call);

}  // namespace gorv::cmd
