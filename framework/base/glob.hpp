#pragma once
// Shell-style glob patterns: `*` any run of characters, `?` any one
// character, `[...]` one character of a list or range (`[!...]` one outside
// it). Compiled once; copies share the compiled form.
//
// Two sets of rules:
// - label rules (the default): characters are bytes, "/" and a leading "."
//   are ordinary, a run of stars means the same as one, letters compare
//   exactly;
// - path rules: characters are UTF-8 code points, "/" separates components
//   and is never matched by a wildcard, a component that is "**" matches
//   any number of components (at least one at the end), other runs of stars
//   are refused, and the match may keep a leading "." literal and ignore the
//   case of ASCII letters. A path that is not UTF-8 matches nothing.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn {
enum class GlobRules { Label, Path };

struct GlobMatch {
  bool literal_leading_dot = false;  // path rules: wildcards never match a leading "."
  bool fold_case = false;            // path rules: ASCII letters compare without case
};

class Glob {
 public:
  // The compiled pattern, or "invalid glob pattern: " and the reason.
  static std::expected<Glob, Error> compile(std::string_view text,
                                            GlobRules rules = GlobRules::Label);

  bool matches(std::string_view text, GlobMatch how = {}) const;
  // The pattern as written.
  const std::string& text() const;

 private:
  struct Compiled;
  explicit Glob(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// The text with every glob character taken literally; with `any_case`,
// ASCII letters match either case too ("a" becomes "[aA]").
std::string escape_glob(std::string_view text, bool any_case = false);
}  // namespace dn
