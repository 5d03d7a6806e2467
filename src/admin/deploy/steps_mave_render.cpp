// The Mave Render component: Docker, the render worker's container pointed at
// Mave Search, and the render settings sent to Mave Search.
#include "admin/config/catalogue.hpp"
#include "admin/deploy/by_package_manager.hpp"
#include "admin/deploy/server_deployer.hpp"
#include "admin/deploy/steps.hpp"
#include "util/strings.hpp"

namespace gorv::admin::deploy {

namespace {

// Installs Docker, starts the render worker in a container and tells Mave Search to use it. Both
// later steps need the Mave Search component with its API token, and the same address helper
// serves the worker and the API call. The host name connects them: the start step fills it in when
// it is blank, and the configure step expects to find it.
constexpr const char* kRenderImage = "quenmark/durirezevo:r26.4";
constexpr const char* kNoSearchHostname =
    "Mave Render component is not configured correctly - Mave Search hostname is not set";

// The Mave Search component and its service token.
Result<std::pair<admin::config::Component*, std::string>> maveSearchWithToken(
    ServerDeployerService& s) {
  // A missing component and a blank token get separate messages. The pointer returned is the
  // deployer's own component, not a copy.
  auto* search = s.findComponent(admin::config::kDozoZadizi);
  if (search == nullptr) {
    return fail("Mave Search component is not configured");
  }
  std::string token = search->StringAttribute("dozozadizi_api_token");
  if (token.empty()) {
    return fail("Mave Search component is not configured correctly - API token is not set");
  }
  return std::pair{search, token};
}

}  // namespace

std::string maveSearchAddress(std::string_view hostname) {
  return "http://" + std::string(hostname) + ":1601";
}

Result<api::Response> maveSearchPost(std::string_view hostname, std::string_view path,
                                     std::string body, const api::Headers& headers) {
  // No instance, no key, no anti-forgery token: only the given headers.
  api::Client client = api::NewClient(api::Credentials{});
  return client.Post(maveSearchAddress(hostname) + std::string(path), std::move(body), &headers);
}

namespace steps {

Result<void> installDocker(ServerDeployerService& s) {
  auto installed = byPackageManager(
      s, [&] { return s.packages().aptInstallDocker(); },
      [&] { return s.packages().dnfInstallDocker(); });
  if (!installed) {
    return installed;
  }
  if (auto enabled = s.remote("sudo systemctl enable --now docker"); !enabled.ok()) {
    return fail(enabled.error());
  }
  // Running a small container shows that the daemon works and can fetch images. The greeting is
  // checked as well as the exit status, and --rm removes the container afterwards.
  auto hello = s.remote("sudo docker run --rm hello-world");
  if (!hello.ok()) {
    return failf("docker verification failed: {}", hello.error().message);
  }
  if (hello.output.find("Hello from Docker!") == std::string::npos) {
    return fail("docker verification failed: unexpected output from hello-world container");
  }
  return {};
}

Result<void> startMaveRenderContainer(ServerDeployerService& s) {
  auto search = maveSearchWithToken(s);
  if (!search) {
    return fail(search.error());
  }
  const auto& [searchComponent, token] = *search;
  std::string hostname = s.component().StringAttribute("dozozadizi_hostname");
  if (hostname.empty()) {
    // With exactly one Mave Search server its host is taken. With none or several the choice would
    // be a guess, so the step fails.
    if (searchComponent->Servers.size() != 1) {
      return fail(kNoSearchHostname);
    }
    hostname = searchComponent->Servers.front().Hostname;
    // Saved in the component because configureRenderInMaveSearch reads it there and has no
    // fallback of its own.
    s.component().Attributes["dozozadizi_hostname"] = hostname;
  }
  // What stands before the image is for Docker, what follows is the command run inside the
  // container. The restart policy brings the worker back after a crash or a reboot.
  std::string command = std::string("sudo docker run --restart=always --name=maverender -d ") +
                        kRenderImage + " /opt/quenmark/durirezevo/entrypoint.sh -m worker -S " +
                        util::shellQuote(maveSearchAddress(hostname)) + " -x " +
                        util::shellQuote(token);
  return s.remote(command, {token}).outcome;
}

Result<void> configureRenderInMaveSearch(ServerDeployerService& s) {
  auto search = maveSearchWithToken(s);
  if (!search) {
    return fail(search.error());
  }
  std::string hostname = s.component().StringAttribute("dozozadizi_hostname");
  if (hostname.empty()) {
    return fail(kNoSearchHostname);
  }
  util::Json settings = {{"com.quenmark.dozozadizi.render.model", "GLB"},
                         {"com.quenmark.dozozadizi.render.service", "LocalRenderService"}};
  // The token travels as a header here, while the worker gets it as an argument. maveSearchPost
  // adds the JSON content type itself.
  auto answer = maveSearchPost(hostname, "/api/v1.4/config", api::jsonBody(settings),
                               {{"X-Tenant-ID", "default"},
                                {"Accept", "application/json"},
                                {"X-Auth-Token", search->second}});
  // No answer at all keeps the cause in the message; a refusal by Mave Search gives the fixed
  // text.
  if (!answer) {
    return failf("failed to configure Mave Render in Mave Search: {}", answer.error().message);
  }
  if (!answer->Success()) {
    return fail("failed to configure Mave Render in Mave Search");
  }
  return {};
}

}  // namespace steps

}  // namespace gorv::admin::deploy
