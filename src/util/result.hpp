// Errors are values: every service returns a Result whose error text is a
// finished message for the user or the log.
#pragma once

#include <fmt/format.h>

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace gorv {

struct Error {
  std::string message;
  // Set when the failure was a time limit (callers such as search steps tell it apart).
  bool timeout = false;
  // Set when the failure was a missing file (loaders report it differently).
  bool notFound = false;
  // Set when the text is the server's own reason for refusing a request.
  bool fromServer = false;
  // A line that helps the user on (a suggestion), printed after the error.
  std::string hint;

  const std::string& what() const { return message; }
};

template <class T = void>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error{std::move(message)});
}

inline tl::unexpected<Error> fail(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

template <class... Args>
tl::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
  return fail(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace gorv

template <>
struct fmt::formatter<gorv::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const gorv::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message, ctx);
  }
};
