/*
 * Carries the steps that review commands have in common, from the typed number to the printed
 * outcome. A number is checked and parsed before the server is called, and page addresses are
 * built up from the session's instance and the manifest's company and project. Creation commands
 * settle each field from a pre-set value or by asking, while checkouts go through the manifest to
 * a synced clone. Throughout, an empty ExitStatus means go on and a filled one, 0 included, is the
 * status to end with.
 */
#include "cmd/review_helpers.hpp"

#include "cmd/helpers.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "config/config.hpp"
#include "exec/executor.hpp"
#include "manifest/manifest.hpp"
#include "manifest/repository_manager.hpp"
#include "session/session.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"

namespace gorv::cmd {

int stop(IOStreams& io, const Error& error) {
  // The message goes in as an argument, not as the format, so braces inside it are printed as they
  // are.
  pErrorf(io, "{}", error.message);
  return 1;
}

int stop(std::string_view message, const Error& error, const Context& context) {
  return printFailure(std::string(message), error, context);
}

api::Project manifestProject(const Context& context) {
  api::Project project;
  // A manifest without a project gives an empty short name instead of a failure.
  if (context.manifest->Project) {
    project.ShortName = context.manifest->Project->ShortName;
  }
  return project;
}

ExitStatus requireReviewId(IOStreams& io, const Args& args, const ReviewIdMessages& messages) {
  if (args.empty()) {
    return stop(io, messages.required);
  }
  return {};
}

// Reads the sign by hand and the digits as an unsigned magnitude, so that the full range of long
// long can be checked before converting. Zero and negative numbers are accepted: "-5" gives -5.
std::optional<long long> parseReviewNumber(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Only one sign may be taken off: "-" leaves nothing and "+-5" leaves "-5", and both are
  // refused.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') {
    return std::nullopt;
  }
  unsigned long long magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // from_chars stops at the first character that is not a digit without reporting an error, so
  // "12abc" is only caught by comparing the end pointer. A magnitude too large for the unsigned
  // type sets the error.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // The negative side reaches one further: 9223372036854775808 is accepted with a minus sign and
  // refused without one.
  if (magnitude > kMax + (negative ? 1 : 0)) {
    return std::nullopt;
  }
  if (negative) {
    // The lowest value is returned directly, because its magnitude has no positive long long that
    // could be negated.
    return magnitude == kMax + 1 ? std::numeric_limits<long long>::min()
                                 : -static_cast<long long>(magnitude);
  }
  return static_cast<long long>(magnitude);
}

std::optional<long long> convertReviewId(IOStreams& io, const Args& args,
                                         const ReviewIdMessages& messages) {
  if (requireReviewId(io, args, messages)) {
    return std::nullopt;
  }
  auto number = parseReviewNumber(args.front());
  if (!number) {
    // Only prints the message; the status it returns is dropped, and the caller ends with its own
    // when it gets nothing back.
    stop(io, messages.invalid);
  }
  return number;
}

std::string projectPage(const Context& context) {
  const auto& manifest = *context.manifest;
  return fmt::format("{}/{}/projects/{}", context.session->Instance,
                     manifest.Company ? manifest.Company->ShortName : "",
                     manifestProject(context).ShortName);
}

std::string reviewPage(const Context& context, const char* kind, const std::string& number) {
  return fmt::format("{}/{}/{}", projectPage(context), kind, number);
}

void openPage(IOStreams& io, const std::string& page, const char* failure) {
  // The format is only known at run time, so the compiler cannot check it: `failure` may use no
  // more than the one argument, the page.
  if (!exec::OpenWithDesktop(page)) {
    pErrorf(io, fmt::runtime(failure), color::HB(page));
  }
}

// Compares cleaned paths as text. With /w as the working directory and repositories at lib and
// lib/core, /w/lib/core/src matches both, and lib/core wins with length 11 against 6.
std::string repositoryForDirectory(const Context& context, const std::string& directory) {
  std::string current = util::cleanPath(directory);
  std::string found;
  size_t depth = 0;
  for (const auto& repository : context.manifest->Repositories) {
    std::string dir = util::cleanPath(util::joinPath(context.LocalDir(), repository.Path));
    // A common prefix is not enough: /w/library starts with /w/lib, but its next character is "r"
    // and not a slash. A directory that itself ends in a slash, such as the root, needs no further
    // one.
    bool inside =
        current == dir || (current.starts_with(dir) &&
                           (dir.ends_with('/') || current.compare(dir.size(), 1, "/") == 0));
    // The comparison is strict, so of two repositories with the same directory the first in the
    // manifest is kept.
    if (inside && (found.empty() || dir.size() > depth)) {
      found = repository.ShortName;
      depth = dir.size();
    }
  }
  return found;
}

std::string detectRepositoryByCurrentPath(const Context& context) {
  std::string current(PATH_MAX, '\0');
  if (getcwd(current.data(), current.size()) == nullptr) {
    logger::Error(fmt::format("getwd: {}", std::strerror(errno)));
    return "";
  }
  // Cuts the buffer at the terminator; the padding zeros would otherwise count as part of the path
  // and spoil the comparisons.
  current.resize(std::strlen(current.c_str()));
  return repositoryForDirectory(context, current);
}

tl::expected<std::string, BranchFailure> settleBranch(IOStreams& io, forms::Field& field,
                                                      const std::optional<std::string>& detected,
                                                      const std::string& flagValue,
                                                      bool inputReference) {
  std::string preset;
  if (detected) {
    // Set in both modes, but it only matters as the suggestion when the field is asked.
    field.SetInputDefault(*detected);
    if (!inputReference) {
      preset = *detected;
    }
  }
  // Comes after the detected branch so that the flag wins: detected "dev" with flag "rel" gives
  // "rel". With neither, the empty text goes to the validator.
  if (!flagValue.empty()) {
    preset = flagValue;
  }
  if (inputReference) {
    if (auto asked = field.Ask(io); !asked) {
      return tl::unexpected(BranchFailure{true, std::move(asked.error()), "", ""});
    }
    return field.Answer.String();
  }
  if (auto valid = field.Question.validate(preset); !valid) {
    return tl::unexpected(BranchFailure{false, {}, preset, valid.error().message});
  }
  // Stored only once it is valid, so the field holds the same answer as if it had been asked.
  field.SetAnswer(preset);
  return preset;
}

const manifest::Repository* manifestRepositoryOf(const Context& context,
                                                 const std::optional<api::Repository>& repository) {
  // An empty UUID counts as no repository and is not looked up.
  if (!repository || repository->Uuid.empty()) {
    return nullptr;
  }
  return context.manifest->FindRepositoryByUuid(repository->Uuid);
}

ExitStatus syncAndCheckout(const Context& context, const manifest::Repository& repository,
                           const std::string& branch) {
  manifest::RepositoryManagerService manager(
      context.Executor(), {branch, false, context.LocalDir(), context.config->Protocol()},
      repository);
  // Has to come before the checkout, which needs a clone that exists and is up to date. When it
  // fails, the checkout is not tried.
  if (auto synced = manager.Sync(); !synced) {
    return stop(context.IO(), synced.error());
  }
  if (auto checkedOut = manager.Checkout(); !checkedOut) {
    return stop(context.IO(), checkedOut.error());
  }
  return {};
}

// Empty text means "not given", so an empty value still leads to the question. The form must have
// a field called `name`, as the result of the lookup is used unchecked.
ExitStatus presetOrAsk(IOStreams& io, forms::BaseForm& form, const char* name,
                       const std::string& preset, const char* failure) {
  if (!preset.empty()) {
    form.Field(name)->SetAnswer(preset);
    return {};
  }
  if (auto asked = form.AskFor(io, name); !asked) {
    return stopAsking(io, asked.error(), failure);
  }
  return {};
}

ExitStatus presetOrAskTitleAndDescription(IOStreams& io, forms::BaseForm& form,
                                          const std::string& title,
                                          const std::string& description) {
  if (auto ended = presetOrAsk(io, form, "title", title, "Error while reading title.")) {
    return ended;
  }
  return presetOrAsk(io, form, "description", description, "Error while reading description.");
}

ExitStatus confirmCreation(const Context& context, forms::BaseForm& form) {
  if (context.config && context.config->Yes()) {
    return {};
  }
  if (auto asked = form.AskFor(context.IO(), "confirmation"); !asked) {
    return stopAsking(context.IO(), asked.error(), "Error while reading the confirmation.");
  }
  if (!form.flag("confirmation")) {
    // The filled 0 makes the caller stop without an error; an empty status here would go on with
    // the creation.
    return 0;
  }
  return {};
}

// The hook outlives this call, so it copies the action and the callback. The action's texts are
// bare pointers and must live as long as the command, as must the context, which is held by
// reference.
std::unique_ptr<CommandNode> newReviewActionCommand(Context& context, const ReviewAction& action,
                                                    std::function<Result<void>(long long)> call) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = action.use;
  cmd->shortDesc = action.shortDesc;
  cmd->run = [&context, action, call](CommandNode&, const Args& args) -> Result<ExitStatus> {
    IOStreams& io = context.IO();
    auto converted = convertReviewId(io, args, action.idMessages);
    if (!converted) {
      return 1;
    }
    long long number = *converted;
    // Shows the argument as typed, while the success line uses the parsed number: "+7" is
    // announced as +7 and linked as 7.
    pNoticef(io, fmt::runtime(action.notice), color::HB(args.front()),
             color::HB(manifestProject(context).ShortName), color::HB(projectPage(context)));
    if (auto done = call(number); !done) {
      return stop(action.failure, done.error(), context);
    }
    // A text without the placeholder is printed as it is, with no page address.
    if (std::string_view(action.success).find("{}") != std::string_view::npos) {
      pSuccessf(io, fmt::runtime(action.success),
                color::HB(reviewPage(context, action.pageKind, std::to_string(number))));
    } else {
      pSuccess(io, action.success);
    }
    return {};
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
