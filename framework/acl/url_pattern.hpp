#pragma once
// URL patterns after the URL Pattern standard, for the patterns this program
// compiles: an absolute constructor string ("scheme://host/path?query#hash")
// whose components are fixed text and `*` wildcards. The standard's
// canonicalisation applies (protocol and host in lower case, a special
// scheme's default port dropped, percent-encoding, dot segments of the path)
// and components the string leaves out take the standard's defaults. Named
// groups, regular expressions, groups in braces, modifiers and escapes are
// refused when the pattern is compiled. Compiled once; copies share the
// compiled form.
#include <array>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"
#include "framework/base/url.hpp"

namespace dn::acl {
// The eight components of a compiled pattern, as canonical pattern texts.
struct UrlPatternParts {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
 public:
  // The compiled pattern, or "invalid URL pattern `{}`: " and the reason.
  static std::expected<UrlPattern, Error> compile(std::string_view text);

  // True when every component of the address matches.
  bool matches(const Url& url) const;
  // The pattern as written.
  const std::string& text() const;
  const UrlPatternParts& parts() const;

 private:
  struct Compiled;
  explicit UrlPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};
}  // namespace dn::acl
