#pragma once
// Absolute URLs read by the URL Standard's rules, as browsers read them, as
// far as the file commands look at them: the scheme, the host and the path.
// Tabs and line breaks vanish and outer spaces and controls are trimmed. The
// special schemes (http, https, ws, wss, ftp and file) take backslashes as
// separators and have domain hosts, mapped to ASCII by the IDNA rules, or
// IPv4 or IPv6 addresses; other schemes have opaque hosts. Dot segments
// (also written %2e) are resolved, and in file URLs drive letters keep
// their place at the root.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn {
struct UrlParts {
  std::string scheme;  // lower case
  // The serialised host; none when the URL has none. Empty in a file URL
  // for none and for "localhost", and in other URLs for an empty host.
  std::optional<std::string> host;
  // Percent-encoded: each segment behind a "/", or the opaque path.
  std::string path;
  bool opaque_path = false;
};

// The URL's parts, or Invalid for a text that is no absolute URL.
std::expected<UrlParts, Error> parse_url_parts(std::string_view text);
}  // namespace dn
