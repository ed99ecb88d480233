#pragma once
// Shell-style glob patterns for window and web-view labels: `*` any run of
// characters, `?` any one character, `[...]` one character of a list or range
// (`[!...]` one outside it). Case-sensitive; "/" and a leading "." are
// ordinary characters. Compiled once; copies share the compiled form.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace dn::acl {
class GlobPattern {
 public:
  // The compiled pattern, or "invalid glob pattern: " and the reason.
  static std::expected<GlobPattern, std::string> compile(std::string_view text);

  // True when the whole label matches.
  bool matches(std::string_view label) const;
  // The pattern as written.
  const std::string& text() const;

 private:
  struct Compiled;
  explicit GlobPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};
}  // namespace dn::acl
