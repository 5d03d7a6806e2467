// Errors are values: every service returns a Result whose error text is a
// finished message for the user or the log.
#pragma once

#include <fmt/format.h>

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace gorv {

// What kind of failure an error is, for callers that act on it: they match
// the kind, never the message text.
enum class ErrorKind {
  Failure,
  // A time limit ran out (search steps tell it apart).
  Timeout,
  // The file is missing (loaders report it differently).
  NotFound,
  // The text is the server's own reason for refusing a request.
  FromServer,
  // The same for a request whose credentials the server refused (status 401).
  CredentialsRefused,
  // The user stopped it (Ctrl-C). Stopped at a question, whose display has
  // ended its line, the command ends with status 130 and prints nothing more.
  Interrupted,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Failure;
  // A line that helps the user on (a suggestion), printed after the error.
  std::string hint;

  const std::string& what() const { return message; }
  bool is(ErrorKind wanted) const { return kind == wanted; }
};

template <class T = void>
using Result = tl::expected<T, Error>;

// The error of work the user stopped with Ctrl-C.
inline Error interruptedError() {
  return Error{"interrupted", ErrorKind::Interrupted};
}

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
