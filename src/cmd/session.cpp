// gorv login, logout and the session commands.
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "config/config_services.hpp"
#include "forms/session_forms.hpp"
#include "manifest/manifest.hpp"
#include "session/session_creator.hpp"
#include "session/session_deleter.hpp"
#include "session/session_loader.hpp"
#include "session/session_printer.hpp"
#include "shell/print.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

// Flag values for the session commands. Each command builder makes its own object and binds only
// the flags it offers, so the other fields keep their defaults. An empty string is treated as not
// given.
struct sessionCmdOptions {
  std::string instance;
  std::string company;
  std::string user;
  std::string password;
  bool all = false;
  bool long_ = false;
  bool json = false;
};

using Opts = std::map<std::string, std::string>;

// The loader, the creator and the deleter all get their key file path from here, which keeps them
// working on the same store.
Opts storeOpts(const Context& context) {
  return {{"apiKeysPath", context.ApiKeysPath()}};
}

// Gives an empty string when there is no manifest or it names no instance. Login and logout read
// that as having no preset and go on to ask.
std::string manifestInstance(const Context& context) {
  return context.manifest && context.manifest->Instance ? context.manifest->Instance->Url : "";
}

std::string manifestCompany(const Context& context) {
  return context.manifest && context.manifest->Company ? context.manifest->Company->ShortName : "";
}

std::string joined(const std::string& instance, const std::string& company) {
  return instance + "/" + company;
}

// Takes a pre-set answer without asking; otherwise offers the options (if any) and asks.
ExitStatus presetOrAsk(IOStreams& io, forms::BaseForm& form, const char* name,
                       const std::string& preset, const std::vector<std::string>& offers,
                       std::string_view failure) {
  // The pointer is used unchecked, so `name` must be a field the form defines.
  forms::Field* field = form.Field(name);
  // A preset wins over the offers and is not compared with them, so a value outside the offered
  // list is accepted. The empty status returned here tells the caller to carry on.
  if (!preset.empty()) {
    field->SetAnswer(preset);
    return {};
  }
  // With no offers the field keeps the kind of question the form gave it.
  if (!offers.empty()) {
    field->SetSelectOptions(offers);
  }
  if (auto asked = form.AskFor(io, name); !asked) {
    return stopAsking(io, asked.error(), failure);
  }
  return {};
}

// --- login -----------------------------------------------------------------

// Whether to save the login details; a confirmation that cannot be read is a
// no, and Ctrl-C ends the command.
OrExit<bool> confirmConfigSave(Context& context, forms::SessionCreate& form) {
  // When the configuration already says yes, the question is not shown at all.
  if (context.config && context.config->Yes()) {
    return true;
  }
  if (auto asked = form.AskFor(context.IO(), "confirmation"); !asked) {
    if (asked.error().is(ErrorKind::Interrupted)) {
      // The error side carries an exit status, which lets the caller tell Ctrl-C from a plain no.
      return tl::unexpected(kInterruptedStatus);
    }
    pError(context.IO(), "Error while reading the confirmation.");
    // By now the session exists, so an unreadable answer only means that the details are not
    // saved; the login itself still counts.
    return false;
  }
  return form.Confirmed();
}

// Settles instance, company, user and password in that order, since each answer narrows the offers
// for the next. It then creates the session and finally offers to store the login details in the
// global configuration. Any helper that returns a set status ends the command at that point.
ExitStatus runSessionCreate(Context& context, const sessionCmdOptions& options) {
  Opts opts = storeOpts(context);
  forms::SessionCreate form;

  std::string instance = manifestInstance(context);
  // The flag overrides the manifest. The configured URLs are offered only when both are empty.
  if (!options.instance.empty()) {
    instance = options.instance;
  }
  std::vector<std::string> instanceUrls =
      context.config ? context.config->InstanceUrls() : std::vector<std::string>{};
  if (auto ended = presetOrAsk(context.IO(), form, "instance", instance, instanceUrls,
                               "Error while reading Instance URL")) {
    return ended;
  }
  auto url = instanceUrlOrStop(context.IO(), form.Instance());
  if (!url) {
    return 1;
  }
  // The checked URL replaces the raw answer, so the configuration lookup, the session store and
  // the saved details below all use the same form of it.
  form.Field("instance")->SetAnswer(*url);

  std::string company = manifestCompany(context);
  if (!options.company.empty()) {
    company = options.company;
  }
  // Has to follow the step above, because the lookup goes by the checked URL. A null result means
  // there are no company names to offer, and the question is asked without a list.
  const config::Instance* configured =
      context.config ? context.config->FindInstanceByUrl(form.Instance()) : nullptr;
  if (auto ended =
          presetOrAsk(context.IO(), form, "company", company,
                      configured ? configured->CompanyShortNames() : std::vector<std::string>{},
                      "Error while reading Company ID")) {
    return ended;
  }

  // The filter leaves out the user, so a session of another user for the same instance and company
  // also blocks the login. Looking before the user and password questions spares someone who is
  // already logged in from answering them. When the store cannot be loaded, the login goes on.
  auto existing = session::SessionLoaderService(
                      {{"instance", form.Instance()}, {"company", form.Company()}}, opts)
                      .Load();
  if (existing && !existing->empty()) {
    pErrorf(context.IO(), "You are already logged in as {}. Please log out first.\n",
            color::HB(existing->front().User));
    return 1;
  }

  // Depends on both the instance and the company being configured; if either is missing, no user
  // names are offered.
  const config::Company* configuredCompany =
      configured ? configured->FindCompanyByShortName(form.Company()) : nullptr;
  if (auto ended = presetOrAsk(
          context.IO(), form, "user", options.user,
          configuredCompany ? configuredCompany->UserShortNames() : std::vector<std::string>{},
          "Error while reading User ID")) {
    return ended;
  }

  // Printed ahead of the password question, so the user sees which account the password is for.
  pNoticef(context.IO(), "Logging into {} as {}.\n",
           color::HB(joined(form.Instance(), form.Company())), color::HB(form.User()));

  if (auto ended = presetOrAsk(context.IO(), form, "password", options.password, {},
                               "Error while reading password.")) {
    return ended;
  }

  // Reads the form and not the flags, because by now the form holds every value, whether it came
  // from a flag, the manifest or a prompt.
  session::SessionCreatorService creator({{"instance", form.Instance()},
                                          {"company", form.Company()},
                                          {"user", form.User()},
                                          {"password", form.Password()}},
                                         opts);
  if (auto created = creator.Create(); !created) {
    return printFailure("Failed to create a session.", created.error(), context, {form.Password()});
  }
  pSuccess(context.IO(), "Session created successfully.");

  // The session is already created here. What follows concerns only the global configuration, so
  // leaving early still counts as success.
  if (!context.globalConfig) {
    return {};
  }
  // The password is deliberately not among the details that go to the configuration.
  std::map<std::string, std::string> details = {
      {"instance", form.Instance()}, {"company", form.Company()}, {"user", form.User()}};
  // This works on the configuration in memory; the file is written separately below. A false
  // result ends the command without asking to save.
  bool added = context.globalConfig->AddLoginDetails(details);
  if (!added) {
    return {};
  }
  auto confirmed = confirmConfigSave(context, form);
  if (!confirmed) {
    // Passes on the interrupt status. The session created above is not undone.
    return confirmed.error();
  }
  if (*confirmed) {
    // Added to the file as it stands now, so a concurrent login's details stay.
    if (!config::GlobalConfigLoginDetailsAdderService(context.GlobalConfigFilePath(), details)
             .Add()) {
      // Only the saving of the details failed; the session remains.
      return stop(context.IO(), "Failed to save global config.");
    }
  }
  return {};
}

// --- logout ----------------------------------------------------------------

// The sessions; nothing (after the failure line) when they cannot be loaded.
std::optional<std::vector<session::Session>> loadSessionsOrStop(IOStreams& io, const Opts& filters,
                                                                const Opts& opts,
                                                                std::string_view failure) {
  auto sessions = session::SessionLoaderService(filters, opts).Load();
  if (!sessions) {
    // The status from stop() is dropped because this function returns sessions, not a status. Its
    // callers return 1 themselves.
    stop(io, failure);
    return std::nullopt;
  }
  return *sessions;
}

// Finds the instance for a logout: the flag first, then the manifest, then a choice among the
// stored sessions. The store is read only when the first two are empty.
ExitStatus setSessionDeleteInstance(Context& context, forms::SessionDelete& form,
                                    const sessionCmdOptions& options, const Opts& opts) {
  std::string preset = options.instance.empty() ? manifestInstance(context) : options.instance;
  if (!preset.empty()) {
    form.Field("instance")->SetAnswer(preset);
    return {};
  }
  auto sessions = loadSessionsOrStop(context.IO(), {}, opts, "Error while loading sessions.");
  if (!sessions) {
    return 1;
  }
  // Collects each URL once, in the order first seen: sessions at A, B and A offer A and B.
  std::vector<std::string> urls;
  for (const auto& session : *sessions) {
    if (!util::contains(urls, session.Instance)) {
      urls.push_back(session.Instance);
    }
  }
  // Without this check the user would be asked to choose from an empty list.
  if (urls.empty()) {
    return stop(context.IO(), "No sessions found.");
  }
  form.Field("instance")->SetSelectOptions(urls);
  if (auto asked = form.AskFor(context.IO(), "instance"); !asked) {
    return stopAsking(context.IO(), asked.error(), "Error while reading Instance URL.");
  }
  return {};
}

// Works like the instance step, but loads only the sessions of the instance already in the form,
// so that step must have run before.
ExitStatus setSessionDeleteCompany(Context& context, forms::SessionDelete& form,
                                   const sessionCmdOptions& options, const Opts& opts) {
  std::string preset = options.company.empty() ? manifestCompany(context) : options.company;
  if (!preset.empty()) {
    form.Field("company")->SetAnswer(preset);
    return {};
  }
  auto sessions = loadSessionsOrStop(context.IO(), {{"instance", form.Instance()}}, opts,
                                     "Error while loading sessions.");
  if (!sessions) {
    return 1;
  }
  std::vector<std::string> companies;
  for (const auto& session : *sessions) {
    companies.push_back(session.Company);
  }
  if (companies.empty()) {
    // The part after the slash is empty because no company has been chosen yet.
    pErrorf(context.IO(), "No matching sessions found for {}/{}.\n", color::HB(form.Instance()),
            "");
    return 1;
  }
  form.Field("company")->SetSelectOptions(companies);
  if (auto asked = form.AskFor(context.IO(), "company"); !asked) {
    return stopAsking(context.IO(), asked.error(), "Error while reading Company ID.");
  }
  return {};
}

// Narrows the stored sessions down to the matching ones, shows them, asks for confirmation and
// deletes them one by one.
ExitStatus runSessionDelete(Context& context, const sessionCmdOptions& options) {
  Opts opts = storeOpts(context);
  forms::SessionDelete form;
  // With --all neither the identity flags nor the manifest is consulted, so the filters below are
  // built from a form without answers.
  if (!options.all) {
    if (auto ended = setSessionDeleteInstance(context, form, options, opts)) {
      return ended;
    }
    if (auto ended = setSessionDeleteCompany(context, form, options, opts)) {
      return ended;
    }
    // The user is optional and is not asked for. When it is left out, the sessions for the chosen
    // instance and company are selected without naming a user.
    if (!options.user.empty()) {
      form.Field("user")->SetAnswer(options.user);
    }
  }
  auto sessions = loadSessionsOrStop(
      context.IO(),
      {{"instance", form.Instance()}, {"company", form.Company()}, {"user", form.User()}}, opts,
      "Failed to find matching sessions.");
  if (!sessions) {
    return 1;
  }
  if (sessions->empty()) {
    pErrorf(context.IO(), "No matching sessions found for {}/{}.\n", color::HB(form.Instance()),
            color::HB(form.Company()));
    return 1;
  }
  // The list comes before the question, so the user can see exactly which sessions the
  // confirmation covers.
  context.IO().Printf("  {}\n", "You are about to delete the following sessions:");
  for (const auto& session : *sessions) {
    context.IO().Printf("\t{} (logged in as {}).\n",
                        color::HB(joined(session.Instance, session.Company)),
                        color::HB(session.User));
  }
  if (!(context.config && context.config->Yes())) {
    if (auto asked = form.AskFor(context.IO(), "confirmation"); !asked) {
      return stopAsking(context.IO(), asked.error(), "Error while reading the confirmation.");
    }
    if (!form.Confirmed()) {
      // Declining is not a failure: the command ends with status 0 and nothing has been deleted.
      return 0;
    }
  }
  // Each session is handled by itself. A failed deletion prints its error line and the loop goes
  // on with the next session.
  for (const auto& session : *sessions) {
    std::string name = color::HB(joined(session.Instance, session.Company));
    if (!session::SessionDeleterService(session, opts).Delete()) {
      pErrorf(context.IO(), "Failed to delete session for {}.\n", name);
    } else {
      pSuccessf(context.IO(), "Session deleted successfully for {}.\n", name);
    }
  }
  return {};
}

// --- list and show ---------------------------------------------------------

ExitStatus printSessions(IOStreams& io, const Opts& filters, const Opts& opts, bool longForm,
                         std::string_view findFailure, std::string_view none) {
  auto sessions = loadSessionsOrStop(io, filters, opts, findFailure);
  if (!sessions) {
    return 1;
  }
  // In text form an empty result ends with the caller's message, unlike `list --json`, which
  // prints an empty array.
  if (sessions->empty()) {
    return stop(io, none);
  }
  // The printer can return lines, a JSON text or both; the lines are printed first.
  auto text = session::SessionPrinterService(*sessions, {longForm}).Text();
  for (const auto& line : text.lines) {
    io.PrintText(line);
  }
  if (text.json) {
    io.Println(*text.json);
  }
  return {};
}

// The flags are bound to the fields by reference, so the options must outlive the command. The
// builders ensure this by capturing the shared pointer in the run lambda.
void addIdentityFlags(CommandNode& cmd, sessionCmdOptions& options) {
  cmd.TextFlag(options.instance, "instance", "i", "", "Gorvane instance URL");
  cmd.TextFlag(options.company, "company", "c", "", "Company ID");
  cmd.TextFlag(options.user, "user", "u", "", "User ID");
}

std::unique_ptr<CommandNode> newCommand(std::string use, std::string shortDesc) {
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = std::move(use);
  cmd->shortDesc = std::move(shortDesc);
  return cmd;
}

// The name is a parameter because the same command is offered twice, as `session create` and as
// `login`. Each call builds a separate command with its own options.
std::unique_ptr<CommandNode> NewSessionCreateCommand(Context& context, std::string use) {
  auto options = std::make_shared<sessionCmdOptions>();
  auto cmd = newCommand(std::move(use), "Create a session");
  addIdentityFlags(*cmd, *options);
  cmd->TextFlag(options->password, "password", "p", "", "Password");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runSessionCreate(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

// Serves both `session delete` and `logout`, in the same way as the create builder.
std::unique_ptr<CommandNode> NewSessionDeleteCommand(Context& context, std::string use) {
  auto options = std::make_shared<sessionCmdOptions>();
  auto cmd = newCommand(std::move(use), "Delete a session");
  addIdentityFlags(*cmd, *options);
  cmd->BoolFlag(options->all, "all", "a", "Delete all sessions");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runSessionDelete(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

constexpr const char* kSessionListHelp = R"(List active sessions

With --json: one JSON array (empty when no session matches), one object per
stored session in the store's order, each with
  instance      the instance URL as given at login
  company       the company's short name
  user          the user's short name
  has_api_key   whether an API key is stored for the session
Keys and passwords are never part of it. --long has no effect with --json.)";

std::unique_ptr<CommandNode> NewSessionListCommand(Context& context) {
  auto options = std::make_shared<sessionCmdOptions>();
  auto cmd = newCommand("list", "List active sessions");
  cmd->longDesc = kSessionListHelp;
  addIdentityFlags(*cmd, *options);
  cmd->BoolFlag(options->long_, "long", "l", "Prints the full version of sessions");
  cmd->BoolFlag(options->json, "json", "", "Print one JSON document (members in the help above)");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    // A flag that was not given goes in as an empty string, and the same filters serve both output
    // forms.
    Opts filters{
        {"instance", options->instance}, {"company", options->company}, {"user", options->user}};
    // JSON does not go through printSessions, because that would replace an empty array with a
    // message and a stop.
    if (options->json) {
      auto sessions = loadSessionsOrStop(context.IO(), filters, storeOpts(context),
                                         "Failed to find matching sessions.");
      if (!sessions) {
        return 1;
      }
      printJson(context.IO(), session::sessionsJson(*sessions));
      return {};
    }
    return printSessions(context.IO(), filters, storeOpts(context), options->long_,
                         "Failed to find matching sessions.", "No sessions found.");
  };
  return TraverseRunHooks(std::move(cmd));
}

std::unique_ptr<CommandNode> NewSessionShowCommand(Context& context) {
  auto options = std::make_shared<sessionCmdOptions>();
  auto cmd = newCommand("show", "Print active session");
  cmd->BoolFlag(options->long_, "long", "l", "Prints the full version of session");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    // Checked here and not in a hook on the parent, because the other session commands can run
    // without a local context. Show needs one, as its filters come from the manifest.
    if (auto ended = requireLocalContext(context)) {
      return ended;
    }
    // No user filter is given, so sessions are matched on the manifest's instance and company
    // alone.
    return printSessions(
        context.IO(),
        {{"instance", manifestInstance(context)}, {"company", manifestCompany(context)}},
        storeOpts(context), options->long_, "Failed to find matching session.",
        "No session found.");
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace

std::unique_ptr<CommandNode> NewSessionCommand(Context& context) {
  auto cmd = newCommand("session", "Manage sessions");
  cmd->AddCommand(NewSessionCreateCommand(context, "create"));
  cmd->AddCommand(NewSessionDeleteCommand(context, "delete"));
  cmd->AddCommand(NewSessionListCommand(context));
  cmd->AddCommand(NewSessionShowCommand(context));
  return TraverseRunHooks(std::move(cmd));
}

// Reuses the builder of `session create`, so a change there affects both commands.
std::unique_ptr<CommandNode> NewLoginCommand(Context& context) {
  return NewSessionCreateCommand(context, "login");
}

// Reuses the builder of `session delete`, including its confirmation and its --all flag.
std::unique_ptr<CommandNode> NewLogoutCommand(Context& context) {
  return NewSessionDeleteCommand(context, "logout");
}

}  // namespace gorv::cmd
