// Error values for every fallible operation in the host.
//
// An Error carries one short message and, optionally, the error it wraps. Its text reads as
// "context: cause: deeper cause", and the kind and operating-system error number of any error in
// the chain stay recognisable, so a caller can still tell a clean end of stream or a time-out
// from everything else after several layers have added their context.
//
// Comments give an operation's error texts in the form of the fmt strings that build them, with
// the fields named: "could not lock host config: {cause}".
#pragma once

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

// Causes that callers need to recognise through any amount of wrapping.
enum class ErrorKind {
  other,
  end_of_stream,   // the stream ended cleanly before the first byte of a read
  unexpected_end,  // the stream ended in the middle of something that had begun
  timeout,         // a read, write or request waited longer than its limit
  cancelled,       // the operation was stopped on request
  closed,          // the connection or socket was closed locally
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other, int sys_errno = 0)
      : message_(std::move(message)), kind_(kind), errno_(sys_errno) {}

  // "context: cause", keeping the cause recognisable.
  static Error Wrap(std::string context, Error cause) {
    Error e(std::move(context));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // The operating system's text for errno `sys_errno`, recognisable through ErrnoValue().
  static Error FromErrno(int sys_errno);

  // This error's own message, without its causes.
  const std::string& Message() const { return message_; }
  // The whole chain: "message: cause: ...".
  std::string Text() const;

  // True when this error or any error it wraps has the kind.
  bool Is(ErrorKind kind) const;
  // The first operating-system error number in the chain, or 0.
  int ErrnoValue() const;
  const Error* Cause() const { return cause_.get(); }

 private:
  std::string message_;
  ErrorKind kind_;
  int errno_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Shorthands for returning failures: `return Fail("bad thing {}", n);`.
template <class... Args>
std::unexpected<Error> Fail(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected(std::move(error));
}

// `return FailWrap(std::move(err), "could not create temp file");` gives
// "could not create temp file: <err>".
template <class... Args>
std::unexpected<Error> FailWrap(Error cause, fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(
      Error::Wrap(fmt::format(format, std::forward<Args>(args)...), std::move(cause)));
}

// The current errno as an error.
inline std::unexpected<Error> FailErrno() {
  return std::unexpected(Error::FromErrno(errno));
}

}  // namespace velmora

template <>
struct fmt::formatter<velmora::Error> : fmt::formatter<fmt::string_view> {
  auto format(const velmora::Error& e, fmt::format_context& ctx) const {
    const std::string text = e.Text();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
  }
};
