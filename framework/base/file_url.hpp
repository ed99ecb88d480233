#pragma once
// File-scheme URLs read as browsers read them: backslashes are separators,
// tabs and line breaks vanish, outer spaces and controls are trimmed, dot
// segments (also written %2e) are resolved and drive letters keep their
// place at the root.
#include <expected>
#include <string>
#include <string_view>

#include "framework/base/error.hpp"

namespace dn {
struct FileUrl {
  std::string host;  // empty for none and for "localhost"
  std::string path;  // the percent-encoded path, always beginning with "/"
};

// The URL, or Unsupported for a text that is no URL of the file scheme (or
// has no scheme at all), or Invalid for a file URL that does not parse.
std::expected<FileUrl, Error> parse_file_url(std::string_view text);
}  // namespace dn
