#pragma once
// The one failure value of our code, given as std::expected<T, Error>.
// `text` is what the page (or the log) is told, made where the failure is
// known; `kind` and `errnum` are what a caller may branch on. A failure that
// nobody branches on is just its text, and a text converts to one.
#include <fmt/format.h>

#include <cerrno>
#include <concepts>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "framework/base/os_error.hpp"

namespace dn {
enum class ErrorKind {
  Failed,       // nothing to branch on: the text says it all
  System,       // a system call failed; `errnum` holds its error number
  Unsupported,  // input of a form this reader does not take (another scheme, say)
  Invalid,      // input of the right form that does not read (a malformed address, a foreign file)
  Refused,      // input that reads but that a rule refuses (a `..` in a path)
  NotFound,     // what the call names is not there
  WrongType,    // a file that must be a regular file is something else
  TooLarge,     // over a size limit
  Corrupted,    // stored data that does not decode
  OutOfMemory,  // the memory the work needs is not there
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string text;
  int errnum = 0;  // System: the error number

  Error() = default;
  Error(std::string text) : text(std::move(text)) {}  // NOLINT: a plain failure is its text
  Error(std::string_view text) : text(text) {}        // NOLINT
  Error(const char* text) : text(text) {}             // NOLINT
  Error(ErrorKind kind, std::string text, int errnum = 0)
      : kind(kind), text(std::move(text)), errnum(errnum) {}

  // A failed system call: its error number and the system's text for it.
  static Error system(int errnum) { return {ErrorKind::System, os_error_text(errnum), errnum}; }
  // The same for the current value of errno.
  static Error last_system() { return system(errno); }

  bool is(ErrorKind k) const { return kind == k; }
  bool is_errno(int e) const { return kind == ErrorKind::System && errnum == e; }
  bool operator==(const Error&) const = default;
  // A text is no Error to compare with: compare `text` itself.
  template <class Text>
  requires std::convertible_to<const Text&, std::string_view>
  bool operator==(const Text&) const = delete;
};

// An Error prints as its text.
inline std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text; }
}  // namespace dn

// An Error formats as its text.
template <>
struct fmt::formatter<dn::Error> : fmt::formatter<std::string_view> {
  auto format(const dn::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text, ctx);
  }
};
