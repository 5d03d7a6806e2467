// The administration configuration: records, catalogue, file forms, masking,
// the file services and the headless lookup.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "admin/config/admin_config.hpp"
#include "admin/config/admin_config_codec.hpp"
#include "admin/config/admin_config_services.hpp"
#include "admin/config/catalogue.hpp"
#include "admin/config/failure_reason.hpp"
#include "admin/forms/admin_forms.hpp"
#include "captured_output.hpp"
#include "cmd/admin_headless_options.hpp"
#include "shell/color.hpp"
#include "shell/io_streams.hpp"
#include "support/process.hpp"
#include "util/json.hpp"

namespace gorv {
namespace {

using admin::config::AdminConfig;
using namespace admin::config;
using test::readText;
using test::TempDir;
using test::writeText;

// A text that parses but is refused by the decoder fails the test through EXPECT_TRUE and yields
// an empty AdminConfig. The calling test then runs on with a usable value and reports its own
// mismatches as well.
AdminConfig decode(const std::string& text) {
  auto tree = util::parseJson(text);
  EXPECT_TRUE(tree) << text;
  auto config = admin::config::decodeAdminConfig(*tree);
  EXPECT_TRUE(config) << (config ? "" : config.error().message);
  return config ? *config : AdminConfig{};
}

// Sets nothing but the type. What the catalogue tests read from such a component (name, steps,
// resources, editing rights) must therefore follow from the type alone.
Component componentOf(const std::string& type) {
  Component component;
  component.Type = type;
  return component;
}

// The mask 07777 drops the file type bits, so a regular file with st_mode 0100600 compares equal
// to 0600 and a folder with 0040700 to 0700. The struct starts zeroed: when stat fails, the
// expectation reports the path and the result is 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// One record in both written forms.
const char* kRecordForm = R"({
  "deployments": [
    {
      "name": "prod",
      "components": [
        {
          "type": "dam",
          "attributes": {
            "admin_password": "s3cret-admin",
            "hostname": "dam.example",
            "setup": "combo"
          },
          "servers": [
            {
              "hostname": "d1",
              "ssh_config": {
                "auth_method": "password",
                "port": "22",
                "username_source": "system",
                "password": "ssh-pass",
                "skip_host_key_verification": true
              },
              "deployment_steps": [
                {
                  "id": "B30ea6",
                  "description": "Detect operating system distribution and version",
                  "status": "success",
                  "attributes": {
                    "note": [
                      1,
                      2.5
                    ]
                  }
                }
              ],
              "deployment_attributes": {
                "os": "ubuntu",
                "redis_password": "redis-pass"
              }
            },
            {
              "hostname": "d2",
              "ssh_config": {}
            }
          ]
        },
        {
          "type": "dozozadizi",
          "attributes": {
            "dozozadizi_api_token": "tok-123",
            "initial_indexing": true,
            "weights": {
              "b": null,
              "a": 3
            }
          }
        }
      ],
      "verification_steps": [
        {
          "id": "A1b2c3",
          "description": "Check",
          "status": "failure"
        }
      ]
    }
  ],
  "environment": {},
  "persistent": {
    "verbose": true
  }
})";

// Object members stand in alphabetical order at each level, while arrays keep their order. The
// empty top-level "environment" is left out here, but the empty "ssh_config" of server d2 stays.
const char* kSortedForm = R"({
  "deployments": [
    {
      "components": [
        {
          "attributes": {
            "admin_password": "s3cret-admin",
            "hostname": "dam.example",
            "setup": "combo"
          },
          "servers": [
            {
              "deployment_attributes": {
                "os": "ubuntu",
                "redis_password": "redis-pass"
              },
              "deployment_steps": [
                {
                  "attributes": {
                    "note": [
                      1,
                      2.5
                    ]
                  },
                  "description": "Detect operating system distribution and version",
                  "id": "B30ea6",
                  "status": "success"
                }
              ],
              "hostname": "d1",
              "ssh_config": {
                "auth_method": "password",
                "password": "ssh-pass",
                "port": "22",
                "skip_host_key_verification": true,
                "username_source": "system"
              }
            },
            {
              "hostname": "d2",
              "ssh_config": {}
            }
          ],
          "type": "dam"
        },
        {
          "attributes": {
            "dozozadizi_api_token": "tok-123",
            "initial_indexing": true,
            "weights": {
              "a": 3,
              "b": null
            }
          },
          "type": "dozozadizi"
        }
      ],
      "name": "prod",
      "verification_steps": [
        {
          "description": "Check",
          "id": "A1b2c3",
          "status": "failure"
        }
      ]
    }
  ],
  "persistent": {
    "verbose": true
  }
})";

// The record form above with nested objects in attribute maps sorted, as the
// record writer puts them.
std::string recordFormSorted() {
  // Within the attribute maps, "weights" is the one object whose members are out of order (b
  // before a), so swapping these two lines is enough. The pattern holds the exact indentation of
  // kRecordForm. After a change of its layout, find would return npos and replace would throw
  // std::out_of_range.
  std::string text = kRecordForm;
  std::string from = "\"b\": null,\n              \"a\": 3\n";
  std::string to = "\"a\": 3,\n              \"b\": null\n";
  text.replace(text.find(from), from.size(), to);
  return text;
}

// The record form keeps a set member order (name, components, verification_steps) and the sorted
// form an alphabetical one. Both are compared as whole texts, so a change of spacing, order or an
// omitted empty member shows here.
TEST(AdminConfigForms, SortedAndRecordFormOfOneRecord) {
  AdminConfig config = decode(kRecordForm);
  EXPECT_EQ(admin::config::recordAdminConfigText(config), recordFormSorted());
  EXPECT_EQ(admin::config::sortedAdminConfigText(config), kSortedForm);

  // Both read back to the same record, which writes the same texts again; only
  // the empty "environment" record, which the sorted form drops, is gone.
  std::string withoutEnvironment = recordFormSorted();
  // The pattern spans the whole line with its comma and line feed. Removing it leaves valid JSON
  // in which "persistent" directly follows the deployments.
  std::string environment = "  \"environment\": {},\n";
  withoutEnvironment.erase(withoutEnvironment.find(environment), environment.size());
  // Writing, reading and writing again catches a member that the decoder accepts but does not
  // store, or that one of the writers loses.
  AdminConfig fromRecord = decode(admin::config::recordAdminConfigText(config));
  EXPECT_EQ(admin::config::recordAdminConfigText(fromRecord), recordFormSorted());
  EXPECT_EQ(admin::config::sortedAdminConfigText(fromRecord), kSortedForm);
  // The sorted text has already lost the empty "environment", so the record form made from it is
  // compared with the text without that line. The sorted form itself comes back unchanged.
  AdminConfig fromSorted = decode(kSortedForm);
  EXPECT_EQ(admin::config::recordAdminConfigText(fromSorted), withoutEnvironment);
  EXPECT_EQ(admin::config::sortedAdminConfigText(fromSorted), kSortedForm);
  // This is server d1, reached in the first decoded record. The boolean and the password show that
  // values land in their typed fields, which comparing texts alone would not prove.
  const Server& server = config.Deployments->at(0).Components.at(0).Servers.at(0);
  ASSERT_TRUE(server.SshConfig);
  EXPECT_TRUE(server.SshConfig->SkipHostKeyVerification);
  EXPECT_EQ(server.SshConfig->Password, "ssh-pass");
  EXPECT_TRUE(config.VerboseOn());
}

// An absent list and a null one both decode to no value, while [] decodes to a list that is
// present and empty. The record form writes null for the first two and the sorted form leaves the
// member out. Empty "environment" and "persistent" objects stay in the record form and disappear
// from the sorted one.
TEST(AdminConfigForms, DeploymentsAbsentNullOrEmpty) {
  struct Case {
    const char* file;
    bool listed;
    const char* record;
    const char* sorted;
  } cases[] = {
      {"{}", false, "{\n  \"deployments\": null\n}", "{}"},
      {R"({"deployments": null})", false, "{\n  \"deployments\": null\n}", "{}"},
      {R"({"deployments": []})", true, "{\n  \"deployments\": []\n}",
       "{\n  \"deployments\": []\n}"},
      {R"({"environment": {}, "persistent": {}})", false,
       "{\n  \"deployments\": null,\n  \"environment\": {},\n  \"persistent\": {}\n}", "{}"},
  };
  for (const auto& c : cases) {
    AdminConfig config = decode(c.file);
    EXPECT_EQ(config.Deployments.has_value(), c.listed) << c.file;
    EXPECT_EQ(admin::config::recordAdminConfigText(config), c.record) << c.file;
    EXPECT_EQ(admin::config::sortedAdminConfigText(config), c.sorted) << c.file;
  }
  // A new configuration: no deployments until one is added; deleting the last leaves [].
  AdminConfig fresh = admin::config::NewAdminConfig();
  // A new configuration is in the "no list" state, so its sorted form is {} and not an empty
  // "deployments" array.
  EXPECT_EQ(admin::config::sortedAdminConfigText(fresh), "{}");
  Deployment deployment;
  deployment.Name = "a";
  fresh.AddDeployment(deployment);
  // The local object is not the element stored in the list, so the deletion has to match by
  // content and not by address. Afterwards the list is present but empty, which is written as []
  // and differs from the state before the first addition.
  fresh.DeleteDeployment(deployment);
  ASSERT_TRUE(fresh.Deployments);
  EXPECT_TRUE(fresh.Deployments->empty());
  EXPECT_EQ(admin::config::sortedAdminConfigText(fresh), "{\n  \"deployments\": []\n}");
}

// Member names match in whatever case they are written: "NAME" fills Name and "SSH_Config" fills
// SshConfig. Values of the wrong JSON type are refused and not converted, so "true" in quotes is
// no boolean and 5 is no name.
TEST(AdminConfigForms, DecodingMatchesNamesWithoutCaseAndRefusesWrongTypes) {
  AdminConfig config = decode(
      R"({"Deployments": [{"NAME": "x", "Components": [{"Type": "dam", "Servers": [
          {"HostName": "h", "SSH_Config": {"Auth_Method": "agent"}}]}]}]})");
  ASSERT_TRUE(config.Deployments);
  const Component& component = config.Deployments->at(0).Components.at(0);
  EXPECT_EQ(config.Deployments->at(0).Name, "x");
  EXPECT_EQ(component.Type, "dam");
  EXPECT_EQ(component.Servers.at(0).Hostname, "h");
  EXPECT_EQ(component.Servers.at(0).SshConfig->AuthMethod, "agent");

  // The entries go down level by level, from a document that is an array to a boolean written as
  // text inside ssh_config, so that a type check missing at one depth is noticed.
  const char* wrong[] = {
      "[]",
      R"({"deployments": {}})",
      R"({"deployments": [1]})",
      R"({"deployments": [{"name": 5}]})",
      R"({"deployments": [{"components": [{"attributes": []}]}]})",
      R"({"deployments": [{"components": [{"servers": [{"ssh_config": "agent"}]}]}]})",
      R"({"deployments": [{"components": [{"servers": [{"ssh_config":
          {"skip_host_key_verification": "yes"}}]}]}]})",
      R"({"deployments": [{"verification_steps": [{"status": true}]}]})",
      R"({"persistent": {"verbose": "true"}})",
      R"({"environment": 1})",
  };
  for (const char* text : wrong) {
    auto tree = util::parseJson(text);
    // Parsing must succeed first. The refusal in the next step can then come only from the decoder
    // and not from a syntax error in the sample.
    ASSERT_TRUE(tree) << text;
    EXPECT_FALSE(admin::config::decodeAdminConfig(*tree)) << text;
  }
}

// Names may occur twice in a file. Lookups return the first match and deletions remove the last
// one, so with duplicates the entry that lookups find is the one that survives.
TEST(AdminConfigModel, LookupsTakeTheFirstAndDeletionsTheLast) {
  AdminConfig config;
  for (const char* name : {"a", "b", "a"}) {
    Deployment d;
    d.Name = name;
    d.AddVerificationStepResult({"X", name, "success"});
    config.AddDeployment(d);
  }
  EXPECT_EQ(config.DeploymentNames(), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(config.FindDeploymentByName("a"), &config.Deployments->at(0));
  EXPECT_EQ(config.FindDeploymentByName("c"), nullptr);
  // The argument is the first "a", yet the match goes by name and from the end: a, b, a becomes a,
  // b. Removing the element passed in would leave b, a.
  config.DeleteDeployment(config.Deployments->at(0));
  EXPECT_EQ(config.Deployments->size(), 2u);
  EXPECT_EQ(config.Deployments->at(0).Name, "a");
  EXPECT_EQ(config.Deployments->at(1).Name, "b");

  Component component = componentOf("dam");
  for (const char* host : {"s1", "s2", "s1"}) {
    Server server;
    server.Hostname = host;
    server.AddDeploymentStep({"B30ea6", host, "success", {}});
    component.AddServer(server);
  }
  // The two servers named s1 start with the same step description. Changing the third server's to
  // "later" tells them apart: after the deletion the lookup must still give "s1", the first
  // server's own text.
  component.Servers[2].DeploymentSteps[0].Description = "later";
  component.DeleteServer(component.Servers[0]);
  EXPECT_EQ(component.ServerHostnames(), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(component.FindServerByHostname("s1")->DeploymentSteps[0].Description, "s1");
  EXPECT_EQ(component.FindServerByHostname("s1")->FindDeploymentStepById("B30ea6")->Status,
            "success");
  // An id that the server has not recorded gives a null pointer, so callers have to check before
  // they read the step.
  EXPECT_EQ(component.FindServerByHostname("s1")->FindDeploymentStepById("A23dd0"), nullptr);

  Deployment deployment;
  deployment.AddComponent(componentOf("dam"));
  deployment.AddComponent(componentOf("maved"));
  deployment.AddComponent(componentOf("dam"));
  // The attribute marks the second "dam". Once the deletion has run, the remaining one must return
  // an empty "hostname", which proves that the marked component went.
  deployment.Components[2].AddAttribute("hostname", "second");
  // Three components give two names: the repeated "dam" is listed once, and the catalogue's order
  // puts Mave Server first although "dam" was added before it.
  EXPECT_EQ(deployment.ComponentNames(),
            (std::vector<std::string>{"Mave Server", "Mave Digital Asset Management (Mave DAM)"}));
  EXPECT_EQ(deployment.FindComponentByName("Mave Digital Asset Management (Mave DAM)"),
            &deployment.Components[0]);
  deployment.DeleteComponent(deployment.Components[0]);
  EXPECT_EQ(deployment.Components.size(), 2u);
  EXPECT_EQ(deployment.FindComponentByType("dam")->StringAttribute("hostname"), "");
  // No verification result was added to this deployment. A lookup in the empty list gives null, as
  // it does for an unknown id.
  EXPECT_EQ(deployment.FindVerificationStepResultById("X"), nullptr);
}

// The components are added in a mixed order and come out in the catalogue's order. "custom-x" is
// not in the catalogue and is left out, so six components give five names. The exclusion takes the
// type "maved", not the displayed name, and leaves four.
TEST(AdminConfigModel, ComponentNamesFollowTheCatalogueWithExclusions) {
  Deployment deployment;
  for (const char* type :
       {"dam", "durirezevo", "custom-x", "maved", "elasticsearch", "dozozadizi"}) {
    deployment.AddComponent(componentOf(type));
  }
  EXPECT_EQ(deployment.ComponentNames({"maved"}),
            (std::vector<std::string>{"Elasticsearch", "Mave Search", "Mave Render",
                                      "Mave Digital Asset Management (Mave DAM)"}));
  EXPECT_EQ(deployment.ComponentNames().size(), 5u);
}

TEST(AdminConfigModel, Catalogue) {
  EXPECT_EQ(Component::AvailableComponentNames(),
            (std::vector<std::string>{"Mave Server", "Elasticsearch", "Mave Search", "Mave Render",
                                      "Mave Digital Asset Management (Mave DAM)"}));
  // The mapping needs the full displayed name. "Mave" is the beginning of several names but equal
  // to none, so the answer is an empty string.
  EXPECT_EQ(Component::MapNameToShortcut("Mave Render"), "durirezevo");
  EXPECT_EQ(Component::MapNameToShortcut("Mave"), "");
  // Descriptions are found by id without regard to the component's own steps: "maved" has no steps
  // and still gets the text. Ids are case-sensitive, so "b30ea6" finds nothing.
  EXPECT_EQ(componentOf("maved").StepDescription("B30ea6"),
            "Detect operating system distribution and version");
  EXPECT_EQ(componentOf("dam").StepDescription("b30ea6"), "");
  EXPECT_TRUE(componentOf("maved").Steps().empty());
  EXPECT_TRUE(componentOf("other").Steps().empty());
  EXPECT_EQ(componentOf("other").Name(), "");
  EXPECT_EQ(componentOf("dam").Steps().size(), 13u);
  EXPECT_EQ(componentOf("elasticsearch").Steps().back(), "A23dd0");

  // A missing value in the resource columns means that the catalogue states no requirement for the
  // type. The unknown type "other" has no requirements and no supported systems, but its details
  // and servers can still be edited. "elasticsearch" is the one row without editable details.
  struct Case {
    const char* type;
    std::optional<Resources> min, production;
    bool details, servers, systems;
  } cases[] = {
      {"maved", std::nullopt, std::nullopt, true, false, false},
      {"elasticsearch", Resources{2, 1, 40}, Resources{8, 2, 40}, false, true, true},
      {"dozozadizi", Resources{2, 1, 40}, Resources{8, 2, 40}, true, true, true},
      {"durirezevo", Resources{4, 1, 10}, Resources{4, 1, 10}, true, true, true},
      {"dam", Resources{4, 2, 40}, Resources{8, 2, 40}, true, true, true},
      {"other", std::nullopt, std::nullopt, true, true, false},
  };
  for (const auto& c : cases) {
    Component component = componentOf(c.type);
    EXPECT_EQ(component.MinResources(), c.min) << c.type;
    EXPECT_EQ(component.MinProductionResources(), c.production) << c.type;
    EXPECT_EQ(component.CanEditDetails(), c.details) << c.type;
    EXPECT_EQ(component.CanEditServers(), c.servers) << c.type;
    EXPECT_EQ(!component.SupportedOSMap().empty(), c.systems) << c.type;
  }
  EXPECT_EQ(componentOf("dam").SupportedOSMap(),
            (OSMap{{"redhat", {"8", "9"}}, {"rocky", {"8", "9"}}, {"ubuntu", {"22.04", "24.04"}}}));
  // Add sums field by field and changes the object it is called on: 1+4, 1+2 and 1+40 give 5, 3
  // and 41.
  Resources total{1, 1, 1};
  total.Add(Resources{4, 2, 40});
  EXPECT_EQ(total, (Resources{5, 3, 41}));
  EXPECT_EQ(charsetValues().size(), 34u);
  // Every step of every type has a description.
  for (const auto& type : catalogue()) {
    // The text in the catalogue entry must equal the one found by id alone. An id used by several
    // types therefore needs the same description in each of them, or this comparison fails for one
    // of them.
    for (const auto& step : type.Steps) {
      EXPECT_NE(step.Description, "") << step.Id;
      EXPECT_EQ(stepDescription(step.Id), step.Description) << step.Id;
    }
  }
}

// StringAttribute answers with an empty string for a missing attribute and also for a boolean or a
// number. Callers cannot tell these cases apart, and a value of 7 is not turned into "7".
TEST(AdminConfigModel, AttributesAndStepUpdates) {
  AdminConfig config = decode(
      R"({"deployments": [{"components": [{"type": "dozozadizi", "attributes":
          {"initial_indexing": true, "n": 7}}]}]})");
  Component& component = config.Deployments->at(0).Components.at(0);
  EXPECT_EQ(component.StringAttribute("initial_indexing"), "");
  EXPECT_EQ(component.StringAttribute("n"), "");
  EXPECT_EQ(component.StringAttribute("missing"), "");
  component.AddAttribute("dozozadizi_hostname", "s1");
  EXPECT_EQ(component.StringAttribute("dozozadizi_hostname"), "s1");
  // This component was never given attributes, so the first AddAttribute has to work without a map
  // read from a file.
  Component fresh = componentOf("durirezevo");
  fresh.AddAttribute("a", "b");
  EXPECT_EQ(fresh.StringAttribute("a"), "b");

  DeploymentStep step{"B30ea6", "", "", {}};
  EXPECT_TRUE(step.Update({{"Description", "d"}, {"Status", "failure"}}));
  EXPECT_EQ(step.Description, "d");
  EXPECT_EQ(step.Status, "failure");
  // Field names are matched with their capital letter. One unknown name, here "status", makes the
  // whole update fail, and the valid "Status" beside it is not applied either: the step keeps
  // "failure".
  EXPECT_FALSE(step.Update({{"Status", "success"}, {"status", "x"}}));
  EXPECT_EQ(step.Status, "failure");
}

// The secret values of kRecordForm and where each sits.
const char* kSecrets[] = {"s3cret-admin", "ssh-pass", "redis-pass", "tok-123"};

// The secrets sit at different depths: in component attributes, in ssh_config and in
// deployment_attributes. The last comparison also proves that values which are not secret, such as
// the host names, come through unchanged.
TEST(AdminConfigMasking, RecordFormShowsStarsForEverySecret) {
  AdminConfig config = decode(kRecordForm);
  auto masked = admin::config::maskedAdminConfigText(config);
  ASSERT_TRUE(masked);
  for (const char* secret : kSecrets) {
    EXPECT_EQ(masked->find(secret), std::string::npos) << secret;
  }
  std::string expected = recordFormSorted();
  for (const char* secret : kSecrets) {
    // Including both quotes makes the search match a complete JSON value, so the stars take the
    // place of the whole string and the rest of the text stays as it was.
    std::string quoted = std::string("\"") + secret + "\"";
    expected.replace(expected.find(quoted), quoted.size(), "\"***\"");
  }
  EXPECT_EQ(*masked, expected);
}

TEST(AdminConfigMasking, RawFormKeepsEveryOtherByte) {
  // Odd spacing, member order and nesting kept; secret values of any type masked.
  std::string raw =
      "{ \"deployments\":[{\"name\":\"p\" ,\"components\":[{\"type\":\"maved\",\"attributes\":"
      "{\"password\" : \"pw1\", \"Admin_Password\":{\"nested\":[\"pw2\"]},\"user_password\":42,"
      "\"x_password\":\"\",\"y_password\":null, \"maveport\":\"ssl:1666\"}}]}],\n"
      "\t\"persistent\":{},\"DOZOZADIZI_API_TOKEN\":\"tok\\u0031\",\"pass\\u0077ord\":\"pw3\"}\n";
  auto masked = admin::config::maskedRawAdminConfigText(raw);
  ASSERT_TRUE(masked) << masked.error().message;
  EXPECT_EQ(*masked,
            "{ \"deployments\":[{\"name\":\"p\" ,\"components\":[{\"type\":\"maved\","
            "\"attributes\":{\"password\" : \"***\", \"Admin_Password\":\"***\","
            "\"user_password\":\"***\",\"x_password\":\"\",\"y_password\":null, "
            "\"maveport\":\"ssl:1666\"}}]}],\n"
            "\t\"persistent\":{},\"DOZOZADIZI_API_TOKEN\":\"***\",\"pass\\u0077ord\":\"***\"}\n");
  // An unfinished document gives an error and no text, so a caller cannot print a half-masked file
  // by mistake.
  EXPECT_FALSE(admin::config::maskedRawAdminConfigText("{\"password\": \"x\""));
  // A byte-order mark before the document does not hide the members.
  auto bom = admin::config::maskedRawAdminConfigText("\xEF\xBB\xBF{\"password\":\"pw\"}");
  ASSERT_TRUE(bom);
  EXPECT_EQ(*bom, "\xEF\xBB\xBF{\"password\":\"***\"}");
}

// In these cases a name counts as secret when it ends in "password", or when it is the full token
// name, both without regard to case. Text after the word ("passwords", "password_hint") or a bare
// "api_token" does not count.
TEST(AdminConfigMasking, SecretMemberNames) {
  for (const char* name : {"password", "key_password", "mongodb_admin_password", "Password",
                           "dozozadizi_api_token", "DOZOZADIZI_API_TOKEN"}) {
    EXPECT_TRUE(admin::config::isSecretMemberName(name)) << name;
  }
  for (const char* name : {"passwords", "password_hint", "api_token", "username"}) {
    EXPECT_FALSE(admin::config::isSecretMemberName(name)) << name;
  }
}

// The creator writes the sorted form and the updater the record form, so the same file changes its
// layout depending on who saved last. Both leave it at mode 0600, and the folders the creator has
// to make get 0700.
TEST(AdminConfigServices, WritersKeepTheFileToItsOwner) {
  TempDir dir;
  std::string path = dir.sub("g/.gorv/cli/admin_config.json");
  AdminConfig config = decode(kRecordForm);
  ASSERT_TRUE(admin::config::AdminConfigCreatorService({path}, &config).Create());
  EXPECT_EQ(readText(path), kSortedForm);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir.sub("g/.gorv/cli")), 0700u);
  EXPECT_EQ(modeOf(dir.sub("g/.gorv")), 0700u);

  ::chmod(path.c_str(), 0644);
  // The mode was widened to 0644 just before. The update must narrow it again and not carry over
  // the mode it found.
  ASSERT_TRUE(admin::config::AdminConfigUpdaterService({path}, config).Update());
  EXPECT_EQ(readText(path), recordFormSorted());
  EXPECT_EQ(modeOf(path), 0600u);

  // Without a configuration the creator writes an empty record, and it does so over a file that
  // already has content.
  ASSERT_TRUE(admin::config::AdminConfigCreatorService({path}).Create());
  EXPECT_EQ(readText(path), "{}");

  auto loaded = admin::config::AdminConfigLoaderService({path}).Load();
  ASSERT_TRUE(loaded);
  // Reading {} back gives no deployment list, as opposed to an empty one. FilePath stays empty
  // although the loader was given a path, so it cannot be used to find where a record came from.
  EXPECT_FALSE(loaded->Deployments);
  EXPECT_EQ(loaded->FilePath, "");
}

// A file with members gorv does not know at every level.
const char* kWithUnknownMembers = R"({
  "comment": "top",
  "deployments": [
    {
      "name": "prod",
      "note": {"b": 1, "a": [true, null, 2.5, "\u00e9"]},
      "components": [
        {"type": "maved", "attributes": {"password": "mv"}},
        {
          "comment": "component",
          "type": "dam",
          "servers": [
            {
              "hostname": "h1",
              "comment": "server",
              "ssh_config": {"port": "22", "portt": "2222", "auth_method": "agent"},
              "deployment_steps": [{"id": "B30ea6", "note": "by hand", "status": "success"}]
            }
          ]
        }
      ],
      "verification_steps": [{"id": "Cf21a1", "status": "success", "checked by": "ops"}]
    }
  ],
  "environment": {"shell": "zsh"},
  "persistent": {"verbose": false, "colour": "never"},
  "trailer": null
})";

// The same in the record form, after a run recorded a second step.
const char* kWithUnknownMembersRecordForm = R"({
  "comment": "top",
  "deployments": [
    {
      "name": "prod",
      "note": {
        "b": 1,
        "a": [
          true,
          null,
          2.5,
          "é"
        ]
      },
      "components": [
        {
          "type": "maved",
          "attributes": {
            "password": "mv"
          }
        },
        {
          "comment": "component",
          "type": "dam",
          "servers": [
            {
              "hostname": "h1",
              "comment": "server",
              "ssh_config": {
                "auth_method": "agent",
                "port": "22",
                "portt": "2222"
              },
              "deployment_steps": [
                {
                  "id": "B30ea6",
                  "note": "by hand",
                  "status": "success"
                },
                {
                  "id": "Ae7ac3",
                  "status": "failure"
                }
              ]
            }
          ]
        }
      ],
      "verification_steps": [
        {
          "id": "Cf21a1",
          "status": "success",
          "checked by": "ops"
        }
      ]
    }
  ],
  "environment": {
    "shell": "zsh"
  },
  "persistent": {
    "colour": "never"
  },
  "trailer": null
})";

// Every member gorv does not know stays in its object, where it stood, through
// a run's save and the editor's; loading names each once.
TEST(AdminConfigServices, MembersGorvDoesNotKnowAreKeptWhereTheyStood) {
  TempDir dir;
  std::string path = dir.sub("admin_config.json");
  writeText(path, kWithUnknownMembers);
  auto loaded = admin::config::AdminConfigLoaderService({path}).Load();
  ASSERT_TRUE(loaded) << loaded.error().message;
  // The top-level names come first, "trailer" too although it is last in the file; then follow the
  // deployments from the outside in, and the environment and persistent members. A name that is
  // not a plain word is written in brackets and quotes, as in ["checked by"].
  EXPECT_EQ(admin::config::unknownMemberPaths(*loaded),
            (std::vector<std::string>{"comment", "trailer", "deployments[0].note",
                                      "deployments[0].components[1].comment",
                                      "deployments[0].components[1].servers[0].comment",
                                      "deployments[0].components[1].servers[0].ssh_config.portt",
                                      "deployments[0].components[1].servers[0].deployment_"
                                      "steps[0].note",
                                      "deployments[0].verification_steps[0][\"checked by\"]",
                                      "environment.shell", "persistent.colour"}));

  // A run records a step and saves: the record form.
  Server& server = loaded->Deployments->at(0).Components.at(1).Servers.at(0);
  // The description is empty, and the record form leaves such a member out: the expected text
  // shows the new step with its id and status alone.
  server.AddDeploymentStep({"Ae7ac3", "", "failure"});
  ASSERT_TRUE(admin::config::AdminConfigUpdaterService({path}, *loaded).Update());
  EXPECT_EQ(readText(path), kWithUnknownMembersRecordForm);

  // The editor's save: every object sorted, nothing dropped.
  auto reloaded = admin::config::AdminConfigLoaderService({path}).Load();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(admin::config::unknownMemberPaths(*reloaded),
            admin::config::unknownMemberPaths(*loaded));
  reloaded->Deployments->at(0).Name = "production";
  ASSERT_TRUE(admin::config::AdminConfigCreatorService({path}, &*reloaded).Create());
  // Parsed trees are compared here and not texts, because the expected value comes from the record
  // form, whose member order differs from the sorted one. The renamed deployment is the single
  // intended difference.
  util::Json sorted = util::Json::parse(readText(path));
  util::Json expected = util::Json::parse(kWithUnknownMembersRecordForm);
  expected["deployments"][0]["name"] = "production";
  EXPECT_EQ(sorted, expected);
  // The value of "trailer" is null. The check makes sure that a null member is kept as a member
  // and not treated like an absent one.
  EXPECT_TRUE(sorted.contains("trailer"));

  // And back to the record form from the sorted one: the same members.
  auto again = admin::config::AdminConfigLoaderService({path}).Load();
  ASSERT_TRUE(again);
  EXPECT_EQ(util::Json::parse(admin::config::recordAdminConfigText(*again)), expected);

  // A secret under a name gorv does not know is masked in print as well.
  writeText(path, R"({"backup_password": "bk-secret", "deployments": []})");
  auto withSecret = admin::config::AdminConfigLoaderService({path}).Load();
  ASSERT_TRUE(withSecret);
  auto shown = admin::config::maskedAdminConfigText(*withSecret);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, "{\n  \"backup_password\": \"***\",\n  \"deployments\": []\n}");
  // The list of secrets must contain it as well, since failure notices are masked with that list
  // and would otherwise show the value.
  EXPECT_EQ(admin::config::adminConfigSecrets(*withSecret), std::vector<std::string>{"bk-secret"});
}

// A hand edit written while a save is under way, after the saver last looked
// at the file: the edit stays, the save fails, and its version is kept beside.
TEST(AdminConfigServices, AnEditDuringTheSaveIsNeverLost) {
  // The save runs in a child process so that it can be halted in the middle. The parent waits for
  // the first new file in the folder, stops the child, overwrites the configuration and lets the
  // child go on. The save then has to notice the change and give up its place to the edit.
  TempDir dir;
  std::string folder = dir.sub("cli");
  std::string path = folder + "/admin_config.json";
  AdminConfig config = decode(kRecordForm);
  ASSERT_TRUE(admin::config::AdminConfigCreatorService({path}, &config).Create());
  const std::string edit = "{\n  \"deployments\": [],\n  \"note\": \"by hand\"\n}";
  int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch starts after the first Create, so that creation leaves no event in the queue, and
  // before the fork, so the saver's new file cannot be missed however fast the child runs.
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  pid_t saver = ::fork();
  if (saver == 0) {
    // The child reports through its exit status alone: 0 for a save that succeeded, 3 for one that
    // returned an error. It leaves with _exit, which skips the exit handlers and buffered output
    // inherited from the test program.
    auto saved = admin::config::AdminConfigUpdaterService({path}, config).Update();
    ::_exit(saved ? 0 : 3);
  }
  // The moment the saver makes its new file: stop it, edit, let it go on.
  bool edited = false;
  while (!edited) {
    pollfd fd{watch, POLLIN, 0};
    // The wait is limited to ten seconds. A saver that writes in place and makes no new file ends
    // the test with this message and does not hang it.
    ASSERT_EQ(::poll(&fd, 1, 10000), 1) << "the saver made no file";
    alignas(inotify_event) char events[4096];
    ssize_t n = ::read(watch, events, sizeof events);
    // One read can return several events of different lengths. Each takes the fixed header plus
    // len bytes of padded name, so the offset has to move by both to reach the next one.
    for (ssize_t at = 0; at < n && !edited;) {
      auto* event = reinterpret_cast<inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events without a name, or for the configuration file itself, are not the sign waited for.
      // Another name in this folder is the saver's new file, made before the configuration is
      // replaced.
      if (event->len == 0 || std::string(event->name) == "admin_config.json") {
        continue;
      }
      ::kill(saver, SIGSTOP);
      // kill returns before the child has necessarily stopped, so its state is read from /proc
      // until it is "T". Writing the edit earlier could let the child run on during the write.
      for (;;) {
        std::string stat = readText("/proc/" + std::to_string(saver) + "/stat");
        // The line looks like "1234 (name) T 1 ...". The program name may itself contain a
        // parenthesis, so the search goes for the last one; two characters further stands the
        // state letter. If the line cannot be read, the loop ends too and does not spin for ever.
        size_t state = stat.rfind(')');
        if (state == std::string::npos || stat.substr(state + 2, 1) == "T") {
          break;
        }
      }
      // At this moment the saver has created its new file and stands still, so the edit falls
      // inside the save and not before or after it.
      writeText(path, edit);
      ::kill(saver, SIGCONT);
      edited = true;
    }
  }
  ::close(watch);
  int status = 0;
  ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  // Status 3 means that Update returned an error in the ordinary way. A crash, a signal or a save
  // that claims success fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(readText(path), edit);
  std::vector<std::string> kept;
  // Everything in the folder besides the configuration is collected. Exactly one name may remain,
  // so a temporary file left next to the kept version would be noticed too.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != "admin_config.json") {
      kept.push_back(name);
    }
  }
  ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(kept);
  EXPECT_EQ(kept[0].rfind("admin_config.json.unsaved-", 0), 0u) << kept[0];
  // The kept file must hold the complete record the saver meant to write, so that the user can
  // merge the two by hand.
  EXPECT_EQ(readText(folder + "/" + kept[0]), recordFormSorted());
}

// Three kinds of failure: a missing file has the kind NotFound, which lets callers treat a first
// run differently; broken syntax has a fixed message with the path and a final line feed; valid
// JSON of the wrong shape is refused as well.
TEST(AdminConfigServices, LoaderErrors) {
  TempDir dir;
  std::string path = dir.sub("admin_config.json");
  auto missing = admin::config::AdminConfigLoaderService({path}).Load();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));

  writeText(path, "{\"deployments\": [");
  auto invalid = admin::config::AdminConfigLoaderService({path}).Load();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid admin configuration file content (" + path + ")\n");

  writeText(path, "{\"deployments\": \"none\"}");
  EXPECT_FALSE(admin::config::AdminConfigLoaderService({path}).Load());
}

// The parser's reason, for the notice under the load failure: line and column,
// and never the text it last read (a secret of the broken file).
TEST(AdminConfigServices, LoaderTellsWhereTheSyntaxBreaks) {
  TempDir dir;
  std::string path = dir.sub("admin_config.json");
  // The text breaks off inside a string on the third line, so the parser's last token is the
  // secret itself. That is the case in which a parser message quoting its input would give it
  // away.
  writeText(path, "{\n  \"deployments\": [\n    {\"password\": \"hunter-secret");
  auto invalid = admin::config::AdminConfigLoaderService({path}).Load();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "Invalid admin configuration file content (" + path + ")\n");
  // Only the beginning is compared, since the exact column depends on how the parser counts at the
  // end of the input. The library's own "json.exception" prefix must not reach the user either.
  EXPECT_EQ(invalid.error().hint.rfind("parse error at line 3, column ", 0), 0u)
      << invalid.error().hint;
  EXPECT_EQ(invalid.error().hint.find("hunter-secret"), std::string::npos) << invalid.error().hint;
  EXPECT_EQ(invalid.error().hint.find("json.exception"), std::string::npos) << invalid.error().hint;
}

// What the editor's name questions refuse (the question is then asked again).
TEST(AdminEditorNames, BlankMenuWordsAndOtherRecordsNamesAreRefused) {
  // Two deployments share the name "prod" on purpose, which makes it possible to check that an
  // edit exempts the edited record itself and not its name.
  AdminConfig config = decode(R"({"deployments": [
      {"name": "prod", "components": [{"type": "dam",
                                       "servers": [{"hostname": "s1"}, {"hostname": "s2"}]}]},
      {"name": "prod"}, {"name": "test"}]})");
  Deployment& first = config.Deployments->front();
  Component& dam = first.Components.front();
  // Runs the validation of the form's first question on an answer without showing a prompt. An
  // empty result means that the answer is accepted; otherwise it is the message the user would
  // read.
  auto refusal = [](const admin::forms::AdminNameEdit& form, const std::string& answer) {
    auto valid = form.Fields().front().Question.validate(forms::Value{answer});
    return valid ? std::string() : valid.error().message;
  };
  const std::string taken = "Another deployment has this name";
  const std::string hostTaken = "Another server of this component has this hostname";
  struct Case {
    const char* name;
    admin::forms::AdminNameEdit form;
    std::string answer;
    std::string refusal;
  };
  // The empty answer and the blank one are refused by different checks: "" by the required rule, "
  // \t " by the rule against blanks. Words in brackets are refused because the menus use them as
  // entries, so a record of that name could not be told from the entry. Server names are compared
  // within one component only: "prod" is free there.
  for (const auto& c : std::vector<Case>{
           {"new, free", admin::forms::AdminDeploymentCreate(config), "stage", ""},
           {"new, taken", admin::forms::AdminDeploymentCreate(config), "test", taken},
           {"new, blanks", admin::forms::AdminDeploymentCreate(config), " \t ",
            "The name must not be blank"},
           {"new, empty", admin::forms::AdminDeploymentCreate(config), "", "Value is required"},
           {"new, exit", admin::forms::AdminDeploymentCreate(config), "[exit]",
            "[exit] is a menu entry"},
           {"new, back", admin::forms::AdminDeploymentCreate(config), "[back]",
            "[back] is a menu entry"},
           {"new, delete", admin::forms::AdminDeploymentCreate(config), "[delete]",
            "[delete] is a menu entry"},
           {"new, show help", admin::forms::AdminDeploymentCreate(config), "[show help]",
            "[show help] is a menu entry"},
           {"edit, own name", admin::forms::AdminDeploymentEdit(config, config.Deployments->back()),
            "test", ""},
           {"edit, another's",
            admin::forms::AdminDeploymentEdit(config, config.Deployments->back()), "prod", taken},
           // A file that already holds two of a name still loads; the second must be renamed.
           {"edit, duplicate", admin::forms::AdminDeploymentEdit(config, (*config.Deployments)[1]),
            "prod", taken},
           {"server, new", admin::forms::AdminServerCreate(dam), "s3", ""},
           {"server, taken", admin::forms::AdminServerCreate(dam), "s2", hostTaken},
           {"server, menu", admin::forms::AdminServerCreate(dam), "[create]",
            "[create] is a menu entry"},
           {"server, blank", admin::forms::AdminServerCreate(dam), "  ",
            "The name must not be blank"},
           {"server, own", admin::forms::AdminServerEdit(dam, dam.Servers[0]), "s1", ""},
           {"server, another's", admin::forms::AdminServerEdit(dam, dam.Servers[0]), "s2",
            hostTaken},
           // Other components and deployments keep their own host names.
           {"server, other deployment's name", admin::forms::AdminServerCreate(dam), "prod", ""},
       }) {
    EXPECT_EQ(refusal(c.form, c.answer), c.refusal) << c.name;
  }
}

TEST(AdminFailureReason, NoticeMasksTheConfigurationsSecrets) {
  AdminConfig config = decode(R"({"deployments": [{"name": "p", "components": [
      {"type": "dam", "attributes": {"admin_password": "adm-pw", "hostname": "h"},
       "servers": [{"hostname": "s", "ssh_config": {"password": "ssh-pw-long", "key_password": ""},
                    "deployment_attributes": {"redis_password": "ssh-pw"}}]}]}]})");
  // The empty key_password is not in the list. The test sorts the result first, so it does not
  // depend on the order in which the secrets are collected.
  auto secrets = admin::config::adminConfigSecrets(config);
  std::sort(secrets.begin(), secrets.end());
  EXPECT_EQ(secrets, (std::vector<std::string>{"adm-pw", "ssh-pw", "ssh-pw-long"}));

  // The reason gets its full stop only when it lacks one: "refused by ssh-pw" is given one after
  // the masking, while the sentence in the next case keeps its single stop.
  EXPECT_EQ(admin::config::failureReasonNotice("refused by ssh-pw", config, "/g/admin_config.log"),
            "refused by ***. See " + color::HB("/g/admin_config.log") + ".");
  EXPECT_EQ(admin::config::failureReasonNotice("Function X does not exist.", config, "/l"),
            "Function X does not exist. See " + color::HB("/l") + ".");
  // The log stands in the same folder as the configuration, with the extension .json replaced by
  // .log.
  EXPECT_EQ(admin::config::adminLogFilePath("/g/.gorv/cli/admin_config.json"),
            "/g/.gorv/cli/admin_config.log");
}

TEST(AdminConfigServices, PrinterMasksEverySecretAndPrintsNothing) {
  TempDir dir;
  std::string path = dir.sub("admin_config.json");
  writeText(path, kRecordForm);
  AdminConfig config = decode(kRecordForm);
  // Both ways of printing must hide the same values. The capture is made anew in each round and
  // ends with it, so standard output is restored before the next one begins.
  for (bool raw : {false, true}) {
    CapturedOutput out;
    auto text = admin::config::AdminConfigPrinterService({path, raw}, config).Text();
    ASSERT_TRUE(text);
    for (const char* secret : kSecrets) {
      EXPECT_EQ(text->find(secret), std::string::npos) << secret;
    }
    // Without this check an empty text would pass the loop above, since it contains no secret
    // either.
    EXPECT_NE(text->find("\"***\""), std::string::npos);
    // Text returns the result to the caller and leaves the printing to it; the captured standard
    // output must stay empty.
    EXPECT_EQ(out.text(), "");
  }
}

// The components differ in their number of servers: two for "dam", one for "dozozadizi", none for
// "durirezevo". The second "prod" holds the only "elasticsearch", which shows whether a lookup
// goes past the first deployment of a name.
AdminConfig headlessFixture() {
  return decode(R"({"deployments": [
      {"name": "prod", "components": [
        {"type": "dam", "servers": [{"hostname": "d1"}, {"hostname": "d2"}]},
        {"type": "dozozadizi", "servers": [{"hostname": "s1"}]},
        {"type": "durirezevo"}]},
      {"name": "prod", "components": [{"type": "elasticsearch", "servers": [{"hostname": "e"}]}]}
  ]})");
}

// The checks run from deployment to component to server, and the first problem is the one
// reported: a wrong component does not matter while the deployment is missing. Components are
// matched by type, so "Mave Search" is unknown. A server may be left out when the component has
// exactly one, as with s1; with two or none it must be named.
TEST(AdminHeadlessOptions, ChecksInOrder) {
  struct Case {
    cmd::adminHeadlessOptions options;
    std::string error;   // empty: success
    std::string server;  // the chosen server on success
  } cases[] = {
      {{true, "", "", ""}, "Deployment is not provided", ""},
      {{true, "", "nope", "x"}, "Deployment is not provided", ""},
      {{true, "test", "", ""}, "Deployment does not exist", ""},
      {{true, "prod", "", "d1"}, "Component is not provided", ""},
      {{true, "prod", "elasticsearch", ""}, "Component does not exist", ""},
      {{true, "prod", "Mave Search", ""}, "Component does not exist", ""},
      {{true, "prod", "dam", "s1"}, "Server does not exist", ""},
      {{true, "prod", "dam", ""}, "Server is not provided", ""},
      {{true, "prod", "durirezevo", ""}, "Server is not provided", ""},
      {{true, "prod", "dozozadizi", ""}, "", "s1"},
      {{true, "prod", "dam", "d2"}, "", "d2"},
  };
  for (const auto& c : cases) {
    // A fresh configuration for each case, alive until the end of the round, because the result
    // points into it.
    AdminConfig config = headlessFixture();
    auto params = cmd::getHeadlessParams(c.options, config);
    std::string label = c.options.deployment + "/" + c.options.component + "/" + c.options.server;
    if (c.error.empty()) {
      ASSERT_TRUE(params) << label << ": " << params.error().message;
      EXPECT_EQ(params->Server->Hostname, c.server) << label;
      // The addresses are compared, not the names: the result must refer to the caller's own first
      // "prod", so that changes made through it reach the configuration that is saved later.
      EXPECT_EQ(params->Deployment, &config.Deployments->at(0)) << label;
    } else {
      ASSERT_FALSE(params) << label;
      EXPECT_EQ(params.error().message, c.error) << label;
    }
  }
}

// The flags are assigned to the parent alone but given after the name of the child. Parsing them
// there must fill the same options object, which is declared before the command tree and so
// outlives it.
TEST(AdminHeadlessOptions, FlagsAreInheritedBySubcommands) {
  cmd::adminHeadlessOptions options;
  CommandNode root;
  root.use = "deploy";
  cmd::assignHeadlessFlags(root, options);
  auto child = std::make_unique<CommandNode>();
  child->use = "probe";
  // The command itself does nothing and succeeds, so a failure of Execute can only come from
  // finding the subcommand or reading its flags.
  child->run = [](CommandNode&, const Args&) { return ExitStatus(); };
  root.AddCommand(std::move(child));
  ASSERT_TRUE(CommandRunner(root, IOStreams::process())
                  .Execute({"probe", "-r", "-d", "prod", "-c", "dam", "-s", "d1"}));
  EXPECT_TRUE(options.run);
  EXPECT_EQ(options.deployment, "prod");
  EXPECT_EQ(options.component, "dam");
  EXPECT_EQ(options.server, "d1");
}

}  // namespace
}  // namespace gorv
