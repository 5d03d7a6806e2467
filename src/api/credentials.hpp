// What a client of a Gorvane instance authenticates with, in plain text.
#pragma once

#include <string>

namespace gorv::api {

struct Credentials {
  // The instance URL as entered (a scheme is optional); empty for clients
  // that only call absolute URLs.
  std::string Instance;
  std::string User;
  // From the server's session call; when set it wins over the API key.
  std::string AccountKey;
  // The plain API key.
  std::string ApiKey;
  // The anti-forgery token of the administration pages.
  std::string CsrfToken;
};

}  // namespace gorv::api
