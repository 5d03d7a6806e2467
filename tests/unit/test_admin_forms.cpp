// The administration editor's menus and step menus as a terminal shows them.
#include <gtest/gtest.h>

#include "admin/config/catalogue.hpp"
#include "admin/forms/admin_component_step_selector.hpp"
#include "admin/forms/admin_forms.hpp"
#include "admin/forms/admin_verification_step_selector.hpp"
#include "forms/render.hpp"
#include "unit/terminal_sequences.hpp"

namespace gorv::admin::forms {
namespace {

using gorv::forms::BaseForm;
using gorv::forms::msg;
using gorv::forms::programIcons;
using gorv::forms::Q;
using gorv::forms::render;
using gorv::forms::View;

// The program's prompts that span lines show their breaks; the outside names
// put into a message are made printable where they are put in.
TEST(AdminFormsRender, OwnMessagesKeepTheirLineBreaks) {
  admin::config::Component component{admin::config::kElasticsearch};
  admin::config::Server server;
  // The name carries the terminal's clear-screen sequence and a newline, so a name printed raw
  // would wipe the screen or break the prompt's line.
  server.Hostname = "h\x1b[2J\nx";
  admin::config::Deployment deployment;
  deployment.Name = "d\ne";
  // Copies just the kind and message of the form's first question into a fresh View, so the
  // rendered text depends on no other state of the question.
  auto messageOf = [](const BaseForm& form) {
    const auto& question = form.Fields().front().Question;
    View shown;
    shown.kind = question.kind();
    shown.message = question.message();
    return render(shown, programIcons());
  };
  // The break sits inside the expected text, so both searches below fail if rendering drops or
  // replaces it.
  const std::string pressLeft =
      " will be run on the server. \n  Press left arrow and Enter to return to the previous menu.";
  EXPECT_NE(messageOf(NewAdminDeploymentStepSelector(component, server))
                .find(msg("The selected deployment steps" + pressLeft)),
            std::string::npos);
  EXPECT_NE(messageOf(NewAdminVerificationStepSelector({{"Cf21a1", "Check"}}, deployment))
                .find(msg("The selected verification steps" + pressLeft)),
            std::string::npos);
  std::string reindex = messageOf(AdminComponentAttributesDozoZadiziEdit(component));
  EXPECT_NE(reindex.find("Mave Server data.\nA full reindex can take a long time and affect system "
                         "performance.\nDo you want"),
            std::string::npos)
      << reindex;
  // A replacement character here would mean the prompt's own newlines had been treated like those
  // in an outside name.
  EXPECT_EQ(reindex.find("\uFFFD"), std::string::npos) << reindex;

  // Searching backwards from position 0 can match only at the start, so 0 means the output begins
  // with this line. ESC and newline each become one U+FFFD, while the printable "[2J" stays.
  EXPECT_EQ(messageOf(AdminServerEditSelector(server))
                .rfind(Q + " " + msg("Editing h\uFFFD[2J\uFFFDx server") + "\n", 0),
            0u);
  // The newline in "d\ne" is replaced, not removed, so the name stays on one line.
  EXPECT_EQ(messageOf(AdminDeploymentEditSelector(deployment))
                .rfind(Q + " " + msg("Editing d\uFFFDe deployment") + "\n", 0),
            0u);
}

}  // namespace
}  // namespace gorv::admin::forms
