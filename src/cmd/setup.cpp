// gorv setup: the first command a user runs.
#include "cmd/commands.hpp"
#include "cmd/helpers.hpp"
#include "config/config_services.hpp"
#include "exec/executor.hpp"
#include "forms/session_forms.hpp"
#include "session/session_creator.hpp"
#include "shell/print.hpp"
#include "util/files.hpp"
#include "util/secrets.hpp"
#include "util/strings.hpp"

namespace gorv::cmd {

namespace {

// Values from the setup flags. An empty string leaves its question to be asked, and `noLogin`
// makes setup ignore the password.
struct setupCmdOptions {
  std::string instance;
  std::string company;
  std::string user;
  std::string password;
  bool noLogin = false;
};

// Fills in the answers given as flags and skips their questions. With only --instance and --user
// set, the form still asks for the company and, unless login is off, the password.
void setDefaultValuesFromFlags(forms::Setup& form, const setupCmdOptions& options) {
  // Pointers avoid copying the strings, and a null one marks the password as unused under
  // --no-login.
  std::pair<const char*, const std::string*> given[] = {
      {"instance", &options.instance},
      {"company", &options.company},
      {"user", &options.user},
      {"password", options.noLogin ? nullptr : &options.password},
  };
  for (const auto& [name, value] : given) {
    if (value != nullptr && !value->empty()) {
      form.Field(name)->SetAnswer(*value);
      form.Skip(name);
    }
  }
}

// Runs the configured shell with --version to see whether it starts. A failure gives a warning and
// a false result but does not undo the setup; the captured output is logged either way.
bool isShellAccessible(const Context& context) {
  IOStreams& io = context.IO();
  auto captured =
      context.Executor().Program(context.Executor().Shell(), {"--version"}).RunCaptured();
  if (!captured.status) {
    pWarning(
        io,
        "Failed to detect Bash. Configure the path to Bash in the environment->shell section in "
        "the global configuration file.");
    logger::Errorf("Shell Detection Error\n{}\n", captured.output);
    return false;
  }
  logger::Errorf("Shell Detection Output\n{}\n", captured.output);
  return true;
}

// Tells the user through its warning; runSetup does not use the returned value.
bool isGitAccessible(const Context& context) {
  IOStreams& io = context.IO();
  auto captured = context.Executor().RunCaptured({"git --version"});
  if (!captured.status) {
    pWarning(
        io,
        "Failed to detect Git. Configure the path to Git in the environment->git section in the "
        "global configuration file.");
    logger::Errorf("Git Detection Error\n{}\n", captured.output);
    return false;
  }
  logger::Errorf("Git Detection Output\n{}\n", captured.output);
  return true;
}

// Collects the answers, logs in, writes the global configuration, stores the session and then
// checks the tools. The order matters: a failed login returns before anything is written by the
// steps after it.
ExitStatus runSetup(Context& context, const setupCmdOptions& options) {
  std::string configPath = context.GlobalConfigFilePath();
  std::string cliDir = util::dirName(configPath);
  // Comes before any question, so nobody fills in the form only to be turned away.
  if (auto ended = checkIfAlreadySetUp(context.IO(), cliDir)) {
    return ended;
  }
  pNoticef(context.IO(), "Setting up {}.\n", color::HB("gorv-cli"));
  pNoticef(context.IO(), "Input details of your {} installation.\n", color::HB("Gorvane"));

  // Checks a URL given as a flag before the questions start. The result is not kept, because the
  // check after the form covers flag and typed values alike.
  if (!options.instance.empty()) {
    if (!instanceUrlOrStop(context.IO(), options.instance)) {
      return 1;
    }
  }
  forms::Setup form;
  // setDefaultValuesFromFlags passes over the password when login is off, so its question has to
  // be skipped here.
  if (options.noLogin) {
    form.Skip("password");
  }
  // Must run before Ask, which would otherwise put questions that the flags have already answered.
  setDefaultValuesFromFlags(form, options);
  if (auto asked = form.Ask(context.IO()); !asked) {
    return stopAsking(context.IO(), asked.error(), "Failed to set up while reading user input.");
  }
  // The answers are stored as JSON text, which must be UTF-8.
  for (const std::string& answer : {form.Instance(), form.Company(), form.User()}) {
    if (!util::isValidUtf8(answer)) {
      return stop(context.IO(), "Failed to set up: the answers must be valid UTF-8 text.");
    }
  }
  auto url = instanceUrlOrStop(context.IO(), form.Instance());
  if (!url) {
    return 1;
  }
  // The login and the stored configuration below both read the instance from the form, so they get
  // the checked URL.
  form.Field("instance")->SetAnswer(*url);

  // One object serves two separate steps: LoginToGorv here and SaveToFile after the configuration
  // is written. It must therefore live across both. With --no-login neither is called.
  session::SessionCreatorService login({{"instance", form.Instance()},
                                        {"company", form.Company()},
                                        {"user", form.User()},
                                        {"password", form.Password()}},
                                       {{"apiKeysPath", context.ApiKeysPath()}});
  if (!options.noLogin) {
    if (auto loggedIn = login.LoginToGorv(); !loggedIn) {
      // The cause, whatever it is: a refused connection, an unknown host, a
      // TLS failure or an unsupported scheme are as much the user's to mend
      // as the server's refusal.
      Error failure{"Failed to set up while logging into Gorvane instance."};
      failure.hint = util::failureReasonLine(loggedIn.error().message, {form.Password()});
      return printFailure(context.IO(), failure);
    }
  }
  if (!config::GlobalConfigCreatorService({form.Instance(), form.Company(), form.User()},
                                          configPath)
           .Create()) {
    return stop(context.IO(), "Failed to set up while storing configuration.");
  }
  pSuccessf(context.IO(), "{} is set up for {}.\n", color::HB("gorv-cli"), color::HB(cliDir));
  // The configuration is already stored at this point, so a failure here concerns only the
  // session.
  if (!options.noLogin && !login.SaveToFile()) {
    return stop(context.IO(), "Failed to set up while storing Gorvane session.");
  }
  // Git is checked only once the shell has been found to work, so a broken shell gives one warning
  // and not two.
  if (isShellAccessible(context)) {
    isGitAccessible(context);
  }
  pNoticef(context.IO(), "Run {} to edit the global configuration file.\n",
           color::HB("gorv config edit --global"));
  return {};
}

}  // namespace

// The options are shared with the run lambda, which keeps the fields bound to the flags alive
// after this function returns.
std::unique_ptr<CommandNode> NewSetupCommand(Context& context) {
  auto options = std::make_shared<setupCmdOptions>();
  auto cmd = std::make_unique<CommandNode>();
  cmd->use = "setup";
  cmd->shortDesc = "Setup gorv-cli";
  cmd->TextFlag(options->instance, "instance", "i", "", "Gorvane instance URL");
  cmd->TextFlag(options->company, "company", "c", "", "Company ID");
  cmd->TextFlag(options->user, "user", "u", "", "User ID");
  cmd->TextFlag(options->password, "password", "p", "", "Password");
  cmd->BoolFlag(options->noLogin, "no-login", "", "Skip login to Gorvane");
  cmd->run = [&context, options](CommandNode&, const Args&) -> Result<ExitStatus> {
    return runSetup(context, *options);
  };
  return TraverseRunHooks(std::move(cmd));
}

}  // namespace gorv::cmd
